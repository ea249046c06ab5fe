// Drives `orvcli mcp serve` with the official MCP TypeScript SDK client:
// initialise, list tools and prompts, call several tools and a prompt, and
// check the answers. Exits with status 1 on the first failed check.
//
//   ORVCLI_BINARY=path/to/orvcli HOME=... ORVIK_CREDENTIALS=... node client.mjs
//
// HOME must hold a configuration logged in to a running sandbox.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ListRootsRequestSchema, McpError } from "@modelcontextprotocol/sdk/types.js";
import { createHash } from "node:crypto";
import { check, serverEnv } from "./support.mjs";

function onlyText(result, what) {
  check(Array.isArray(result.content) && result.content.length === 1, `${what}: one content item`, result);
  check(result.content[0].type === "text", `${what}: a text item`, result);
  return result.content[0].text;
}

async function main() {
  const binary = process.env.ORVCLI_BINARY;
  check(binary, "ORVCLI_BINARY is set");
  const env = serverEnv();

  let stderr = "";
  const transport = new StdioClientTransport({ command: binary, args: ["mcp", "serve"], env, stderr: "pipe" });
  transport.stderr?.on("data", (chunk) => { stderr += chunk; });
  // A client that offers roots sends a notification when they change; the
  // server must stay silent about it (any reply would be reported here).
  const client = new Client({ name: "orvcli-sdk-test", version: "1.0.0" },
                            { capabilities: { roots: { listChanged: true } } });
  client.setRequestHandler(ListRootsRequestSchema, async () => ({ roots: [] }));
  const clientErrors = [];
  client.onerror = (e) => clientErrors.push(String(e));
  await client.connect(transport);

  try {
    // initialize: the SDK asks for its newest revision and refuses any it does not know.
    const server = client.getServerVersion();
    check(server && server.name === "orvik", "server name is orvik", server);
    const caps = client.getServerCapabilities();
    check(caps && caps.tools && caps.prompts, "server offers tools and prompts", caps);

    await client.sendRootsListChanged();
    await client.ping();

    const { tools } = await client.listTools();
    check(tools.length >= 34, "at least 34 tools", tools.length);
    check(tools[0].name === "orvik_manufacturing_plan", "catalogue starts with the manufacturing plan", tools[0].name);
    check(tools[6].name === "orvik_materials_get", "orvik_materials_get at position 6", tools[6].name);
    const names = new Set(tools.map((t) => t.name));
    check(names.size === tools.length, "tool names are unique");
    for (const t of tools) {
      check(t.inputSchema && t.inputSchema.type === "object", `${t.name}: object schema`, t.inputSchema);
      check(typeof t.description === "string" && t.description.length > 20, `${t.name}: a description`);
    }
    const get = tools.find((t) => t.name === "orvik_materials_get");
    check(JSON.stringify(get.inputSchema.required) === '["code"]', "orvik_materials_get requires code", get.inputSchema);

    const material = JSON.parse(onlyText(await client.callTool({ name: "orvik_materials_get", arguments: { code: "KBL-0001" } }), "materials_get"));
    check(material.code === "KBL-0001" && material.unit === "m", "materials_get answers the material", material);

    const search = await client.callTool({ name: "orvik_materials_search", arguments: { query: "terminal" } });
    check(!search.isError, "materials_search succeeds", search);
    const found = JSON.parse(onlyText(search, "materials_search")).map((m) => m.code).sort();
    check(JSON.stringify(found) === '["TRM-0101","TRM-0102"]', "materials_search finds the terminals", found);

    const bulk = await client.callTool({ name: "orvik_recipes_bulk", arguments: { codes: ["HRN-1001"] } });
    const recipes = JSON.parse(onlyText(bulk, "recipes_bulk"));
    check(recipes["HRN-1001"] && recipes["HRN-1001"].components.length === 5, "recipes_bulk answers the recipe", recipes);

    const refused = await client.callTool({ name: "orvik_bom_cost_bulk", arguments: { materialCodes: "HRN-1001" } });
    check(refused.isError === true && onlyText(refused, "bom_cost_bulk") === "materialCodes required", "bom_cost_bulk refuses a text", refused);

    const unknown = await client.callTool({ name: "orvik_no_such_tool", arguments: {} });
    check(unknown.isError === true && onlyText(unknown, "unknown") === "unknown tool: orvik_no_such_tool", "unknown tool", unknown);

    const ping = await client.callTool({ name: "orvik_ping", arguments: {} });
    check(onlyText(ping, "orvik_ping").startsWith("## Orvik Health Check\n\n**Status: All systems operational**"), "orvik_ping", ping);

    // A drawing too large to embed comes as a link; resources/read returns it
    // whole. Its digest is printed for the test to compare with the file.
    const drawing = await client.callTool({ name: "orvik_files_download", arguments: { path: "/Drawings/HRN-1003 montaj çizimi.pdf" } });
    const link = drawing.content.find((c) => c.type === "resource_link");
    check(link && link.mimeType === "application/pdf" && link.size > 3000000, "a resource link for the large drawing", drawing);
    const { resourceTemplates } = await client.listResourceTemplates();
    check(resourceTemplates.length === 1 && resourceTemplates[0].uriTemplate === "orvik-files:///{+path}", "the file uri template", resourceTemplates);
    const read = await client.readResource({ uri: link.uri });
    check(read.contents.length === 1 && read.contents[0].uri === link.uri && typeof read.contents[0].blob === "string", "one blob", read.contents.map((c) => c.uri));
    const bytes = Buffer.from(read.contents[0].blob, "base64");
    check(bytes.length === link.size, "the blob has the linked size", bytes.length);
    console.log(`drawing: ${bytes.length} bytes sha256=${createHash("sha256").update(bytes).digest("hex")}`);

    const { prompts } = await client.listPrompts();
    check(JSON.stringify(prompts.map((p) => p.name)) === '["wire-harness-rfq","price-collection","lead-generation","manufacturing-planning"]', "four prompts in order", prompts);
    const prompt = await client.getPrompt({ name: "manufacturing-planning" });
    check(prompt.description === "Analyze what can be manufactured from current stock against open sales orders", "prompt description", prompt);
    for (const { name } of prompts) {
      const p = await client.getPrompt({ name });
      check(p.messages.length === 1 && p.messages[0].role === "user" && p.messages[0].content.type === "text" &&
            p.messages[0].content.text.includes("orvik_"), `prompt ${name} is one user message naming tools`, p);
    }

    let refusedPrompt = null;
    try {
      await client.getPrompt({ name: "no-such-prompt" });
    } catch (e) {
      refusedPrompt = e;
    }
    check(refusedPrompt instanceof McpError && refusedPrompt.code === -32602, "unknown prompt is -32602", String(refusedPrompt));
    check(String(refusedPrompt.message).includes("prompt not found: no-such-prompt"), "unknown prompt message", String(refusedPrompt));
    await client.sendRootsListChanged();
    await client.ping();  // the server has read the notification by the time this answers
    check(clientErrors.length === 0, "no error reported by the client", clientErrors);
  } finally {
    await client.close();
  }
  check(stderr.startsWith("orvcli mcp serve starting\n"), "the server announced itself on stderr", stderr);
  console.log("mcp sdk client: all checks passed");
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
