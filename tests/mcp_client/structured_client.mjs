// Calls every tool of `orvcli mcp serve` that declares an output schema
// through the official MCP TypeScript SDK client, which validates each
// answer's structured content against that schema (and fails the call when
// it does not fit or is missing). Exits with status 1 on the first failure.
//
//   ORVCLI_BINARY=path/to/orvcli HOME=... ORVIK_CREDENTIALS=... node structured_client.mjs
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { check, serverEnv } from "./support.mjs";

// Arguments that reach a record of the sandbox, per tool that needs any.
// A tool with a schema and required arguments but no row here fails the run.
const samples = {
  orvik_materials_search: { query: "kablo" },
  orvik_materials_get: { code: "KBL-0001" },
  orvik_bom_cost: { materialCode: "HRN-1001" },
  orvik_stock_bulk: { productIds: ["KBL-0001", "HRN-1001"] },
  orvik_sales_orders_get: { orderNo: "SO-2024-0001" },
};
// Answers that are not found or refused must fit the schema too.
const misses = {
  orvik_materials_get: { code: "NO-SUCH-CODE" },
  orvik_bom_cost: { materialCode: "KBL-0001" },
  orvik_sales_orders_get: { orderNo: "SO-0000-0000" },
};

async function main() {
  const env = serverEnv();
  const transport = new StdioClientTransport({ command: process.env.ORVCLI_BINARY, args: ["mcp", "serve"], env, stderr: "pipe" });
  const client = new Client({ name: "orvcli-sdk-structured-test", version: "1.0.0" });
  await client.connect(transport);
  try {
    const { tools } = await client.listTools();
    const shaped = tools.filter((t) => t.outputSchema);
    check(shaped.length >= 10, "at least ten tools declare an output schema", shaped.map((t) => t.name));
    let calls = 0;
    for (const t of shaped) {
      check(t.outputSchema.type === "object", `${t.name}: the schema is an object`, t.outputSchema);
      const required = t.inputSchema.required || [];
      check(required.length === 0 || samples[t.name], `${t.name}: sample arguments`, required);
      for (const args of [samples[t.name] || {}, ...(misses[t.name] ? [misses[t.name]] : [])]) {
        // The SDK throws when the structured content is missing or does not
        // fit the schema.
        const result = await client.callTool({ name: t.name, arguments: args });
        check(!result.isError, `${t.name} ${JSON.stringify(args)} succeeds`, result.content);
        check(result.structuredContent && typeof result.structuredContent === "object", `${t.name}: structured content`);
        check(result.content.length === 1 && result.content[0].type === "text", `${t.name}: the text item is kept`);
        check(JSON.stringify(JSON.parse(result.content[0].text)) ===
              JSON.stringify(Object.values(result.structuredContent)[0]), `${t.name}: the same answer in both`);
        calls++;
      }
    }
    console.log(`structured: ${shaped.length} tools, ${calls} calls, all valid`);
    console.log("all checks passed");
  } finally {
    await client.close();
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
