// Drives `orvcli mcp serve --dynamic-toolsets` with the official MCP
// TypeScript SDK client: the small starting list, a toolset enabled by a
// call, the client refreshing its list on the server's notification, and a
// call of a tool of the enabled toolset. Exits with status 1 on the first
// failed check.
//
//   ORVCLI_BINARY=path/to/orvcli HOME=... ORVIK_CREDENTIALS=... node dynamic_client.mjs
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { check, serverEnv, within } from "./support.mjs";

async function main() {
  const binary = process.env.ORVCLI_BINARY;
  check(binary, "ORVCLI_BINARY is set");
  const env = serverEnv();

  let stderr = "";
  const transport = new StdioClientTransport({ command: binary, args: ["mcp", "serve", "--dynamic-toolsets"], env, stderr: "pipe" });
  transport.stderr?.on("data", (chunk) => { stderr += chunk; });

  // The SDK refreshes its tool list itself when the server says it changed.
  let refreshed;
  const changed = new Promise((resolve) => { refreshed = resolve; });
  const client = new Client({ name: "orvcli-sdk-dynamic-test", version: "1.0.0" }, {
    listChanged: { tools: { debounceMs: 0, onChanged: (error, tools) => refreshed({ error, tools }) } },
  });
  await client.connect(transport);
  try {
    const caps = client.getServerCapabilities();
    check(caps && caps.tools && caps.tools.listChanged === true, "server declares tools.listChanged", caps);

    const start = await client.listTools();
    const startBytes = JSON.stringify(start).length;
    check(startBytes < 8000, "the starting list is under 8 kB", startBytes);
    check(start.tools.some((t) => t.name === "orvik_enable_toolset"), "the enable tool is offered");
    check(!start.tools.some((t) => t.name === "orvik_materials_get"), "materials are not offered yet");

    const enabled = await client.callTool({ name: "orvik_enable_toolset", arguments: { toolset: "materials" } });
    check(!enabled.isError, "enabling succeeds", enabled);

    const { error, tools } = await within(changed, 10000, "no list_changed within 10 s");
    check(!error, "the refresh succeeds", String(error));
    check(tools.some((t) => t.name === "orvik_materials_get"), "the refreshed list has the materials tools");
    const afterBytes = JSON.stringify({ tools }).length;

    const got = await client.callTool({ name: "orvik_materials_get", arguments: { code: "KBL-0001" } });
    check(!got.isError, "a tool of the enabled toolset answers", got);
    const material = JSON.parse(got.content[0].text);
    check(material.code === "KBL-0001", "the material", material);
    console.log(`tools/list bytes: ${startBytes} at start, ${afterBytes} with materials (${tools.length} tools)`);
    console.log("all checks passed");
  } finally {
    await client.close();
  }
  if (stderr.includes("recovered from panic")) throw new Error(`server recovered from a failure: ${stderr}`);
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
