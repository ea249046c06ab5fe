// Drives `orvcli mcp serve --http --dynamic-toolsets` with the official MCP
// TypeScript SDK's streamable HTTP client: each client gets a session, a
// toolset enabled in one session is announced on that session's event
// stream and the client refreshes its list, the other session's list stays
// as it was, a tool of the enabled toolset answers from the backend, and an
// ended session is refused. Exits with status 1 on the first failed check.
//
//   ORVCLI_BINARY=path/to/orvcli HOME=... ORVIK_CREDENTIALS=... node dynamic_http_client.mjs
import { randomBytes } from "node:crypto";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { check, within, startHttpServer } from "./support.mjs";

// The client opens its session's event stream on its own after initialising;
// a notice sent before it is open would go nowhere.
async function waitForStreams(base, auth, count) {
  for (let i = 0; i < 200; i++) {
    const r = await fetch(`${base}/metrics`, { headers: { Authorization: auth } });
    const text = await r.text();
    const m = /^orvcli_http_streams_open (\d+)$/m.exec(text);
    if (m && Number(m[1]) >= count) return;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error(`fewer than ${count} event streams opened`);
}

async function main() {
  const binary = process.env.ORVCLI_BINARY;
  check(binary, "ORVCLI_BINARY is set");
  const secret = randomBytes(16).toString("hex");
  const auth = `Bearer ${secret}`;
  const { server, base, stderr } = await startHttpServer(binary, ["--dynamic-toolsets"], { ORVIK_MCP_SECRET: secret });
  const url = new URL(`${base}/mcp`);
  const transportOf = () => new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: auth } } });
  try {
    let refreshed;
    const changed = new Promise((resolve) => { refreshed = resolve; });
    const client = new Client({ name: "orvcli-http-dynamic", version: "1.0.0" }, {
      listChanged: { tools: { debounceMs: 0, onChanged: (error, tools) => refreshed({ error, tools }) } },
    });
    const transport = transportOf();
    await client.connect(transport);
    // A second client, whose session is left as it starts.
    let otherChanged = false;
    const other = new Client({ name: "orvcli-http-dynamic-other", version: "1.0.0" }, {
      listChanged: { tools: { debounceMs: 0, onChanged: () => { otherChanged = true; } } },
    });
    const otherTransport = transportOf();
    await other.connect(otherTransport);
    try {
      check(/^[\x21-\x7e]{16,}$/.test(transport.sessionId ?? ""), "the server gave a session id", transport.sessionId);
      check(otherTransport.sessionId && otherTransport.sessionId !== transport.sessionId, "each client has its own session");
      const caps = client.getServerCapabilities();
      check(caps?.tools?.listChanged === true, "server declares tools.listChanged", caps);
      const start = await client.listTools();
      check(start.tools.some((t) => t.name === "orvik_enable_toolset"), "the enable tool is offered");
      check(!start.tools.some((t) => t.name === "orvik_materials_get"), "materials are not offered yet");
      await waitForStreams(base, auth, 2);

      const enabled = await client.callTool({ name: "orvik_enable_toolset", arguments: { toolset: "materials" } });
      check(!enabled.isError, "enabling succeeds", enabled);
      const { error, tools } = await within(changed, 10000, "no list_changed within 10 s");
      check(!error, "the refresh succeeds", String(error));
      check(tools.some((t) => t.name === "orvik_materials_get"), "the refreshed list has the materials tools");

      const got = await client.callTool({ name: "orvik_materials_get", arguments: { code: "KBL-0001" } });
      check(!got.isError, "a tool of the enabled toolset answers", got);
      const material = JSON.parse(got.content[0].text);
      check(material.code === "KBL-0001", "the material", material);

      const otherList = await other.listTools();
      check(!otherList.tools.some((t) => t.name === "orvik_materials_get"), "the other session's list is unchanged");
      check(!otherChanged, "the other session heard of no change");

      // An ended session is refused; the SDK reports the 404.
      const ended = otherTransport.sessionId;
      await otherTransport.terminateSession();
      const stale = await fetch(url, {
        method: "POST",
        headers: { Authorization: auth, "Content-Type": "application/json", Accept: "application/json, text/event-stream", "Mcp-Session-Id": ended },
        body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "tools/list" }),
      });
      check(stale.status === 404, "an ended session is not found", stale.status);
    } finally {
      await client.close();
      await other.close();
    }
  } finally {
    server.kill("SIGTERM");
  }
  check(!stderr().includes("recovered from panic"), "no failure on the server", stderr());
  check(!stderr().includes(secret), "no secret on standard error", stderr());
  console.log("mcp http dynamic toolsets sdk client: all checks passed");
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
