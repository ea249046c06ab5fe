// Drives `orvcli mcp serve --http` with the official MCP TypeScript SDK's
// streamable HTTP client: once with a bearer secret, once through the SDK's
// own OAuth client-credentials support (discovering the authorisation server
// from the 401), then runs the scripted authorisation-code flow with curl
// (oauth_code_flow.sh). Exits with status 1 on the first failed check.
//
//   ORVCLI_BINARY=path/to/orvcli HOME=... ORVIK_CREDENTIALS=... node http_client.mjs
//
// HOME must hold a configuration logged in to a running sandbox.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { ClientCredentialsProvider } from "@modelcontextprotocol/sdk/client/auth-extensions.js";
import { check, startHttpServer } from "./support.mjs";

// initialise, list, call: what every assistant does first.
async function exercise(transport, label) {
  const client = new Client({ name: `orvcli-http-${label}`, version: "1.0.0" });
  await client.connect(transport);
  try {
    check(client.getServerVersion()?.name === "orvik", `${label}: server name`, client.getServerVersion());
    const { tools } = await client.listTools();
    check(tools.some((t) => t.name === "orvik_materials_get"), `${label}: tools listed`, tools.length);
    const got = await client.callTool({ name: "orvik_materials_get", arguments: { code: "KBL-0001" } });
    check(!got.isError, `${label}: call succeeds`, got);
    const material = JSON.parse(got.content[0].text);
    check(material.code === "KBL-0001", `${label}: the material`, material);
  } finally {
    await client.close();
  }
}

async function main() {
  const binary = process.env.ORVCLI_BINARY;
  check(binary, "ORVCLI_BINARY is set");
  const secret = randomBytes(16).toString("hex");
  const clientId = "sdk-test-client";
  const clientSecret = randomBytes(16).toString("hex");
  const redirect = "http://127.0.0.1:9/callback";
  const { server, port, base, stderr } = await startHttpServer(binary, [], {
    ORVIK_MCP_SECRET: secret,
    ORVIK_MCP_OAUTH_CLIENT_ID: clientId,
    ORVIK_MCP_OAUTH_CLIENT_SECRET: clientSecret,
    ORVIK_MCP_OAUTH_REDIRECT_URIS: redirect,
  });
  try {
    const url = new URL(`${base}/mcp`);

    await exercise(new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: `Bearer ${secret}` } } }), "bearer");

    let refused = null;
    try {
      await exercise(new StreamableHTTPClientTransport(url, { requestInit: { headers: { Authorization: "Bearer wrong" } } }), "wrong");
    } catch (e) {
      refused = e;
    }
    check(refused && /401|Unauthorized/.test(String(refused)), "a wrong secret is refused", String(refused));

    const provider = new ClientCredentialsProvider({ clientId, clientSecret, expectedIssuer: base });
    await exercise(new StreamableHTTPClientTransport(url, { authProvider: provider }), "oauth");
    check(provider.tokens()?.access_token?.length === 64, "the SDK holds a token from the server", provider.tokens());

    const badProvider = new ClientCredentialsProvider({ clientId, clientSecret: "nope", expectedIssuer: base });
    let badOAuth = null;
    try {
      await exercise(new StreamableHTTPClientTransport(url, { authProvider: badProvider }), "bad-oauth");
    } catch (e) {
      badOAuth = e;
    }
    check(badOAuth && /invalid_?client|401|Unauthorized/i.test(`${badOAuth?.name} ${badOAuth?.message}`), "a wrong client secret gets no token", String(badOAuth));

    const here = path.dirname(fileURLToPath(import.meta.url));
    const out = execFileSync("bash", [path.join(here, "oauth_code_flow.sh"), base, clientId, redirect], {
      env: { PATH: process.env.PATH, OAUTH_CLIENT_SECRET: clientSecret },
      encoding: "utf8",
    });
    check(out.includes("authorization code flow: ok"), "the curl authorisation-code flow", out);
  } finally {
    server.kill("SIGTERM");
  }
  check(stderr().includes(`MCP HTTP server listening on 127.0.0.1:${port}\nAuth: Bearer token required (--secret or an OAuth token)\nOAuth: enabled (client_id=${clientId})\n`), "banner", stderr());
  for (const s of [secret, clientSecret]) check(!stderr().includes(s), "no secret on standard error", stderr());
  console.log("mcp http sdk client: all checks passed");
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
