// What the SDK client scripts share: a failed check ends the script with the
// reason, a free loopback port for a server, and waiting for it to answer.
import { spawn } from "node:child_process";
import net from "node:net";

export function check(cond, what, detail) {
  if (!cond) {
    const extra = detail === undefined ? "" : `: ${typeof detail === "string" ? detail : JSON.stringify(detail)}`;
    throw new Error(`check failed: ${what}${extra}`);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Until the server answers /health; fails at once when it has exited.
export async function waitForHealth(base, server) {
  for (let i = 0; i < 200; i++) {
    if (server.exitCode !== null) throw new Error(`server exited with ${server.exitCode}`);
    try {
      const r = await fetch(`${base}/health`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("server did not come up");
}

// The promise's value, or a failure naming what did not happen in time. The
// timer does not keep the process alive once everything else is done.
export function within(promise, ms, what) {
  const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error(what)), ms).unref());
  return Promise.race([promise, timeout]);
}

// The environment a server under test gets: this process's HOME,
// credentials, PATH and TZ, and VARS (secrets go by environment, not by
// arguments other users can read).
export function serverEnv(vars = {}) {
  const env = {};
  for (const k of ["HOME", "ORVIK_CREDENTIALS", "PATH", "TZ"]) if (process.env[k] !== undefined) env[k] = process.env[k];
  return Object.assign(env, vars);
}

// Starts `orvcli mcp serve --http` with ARGS on a free loopback port, in
// serverEnv(VARS), and waits until it answers. stderr() gives what the
// server has written so far.
export async function startHttpServer(binary, args, vars) {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const server = spawn(binary, ["mcp", "serve", "--http", `127.0.0.1:${port}`, ...args], { env: serverEnv(vars), stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  server.stderr.on("data", (c) => { stderr += c; });
  try {
    await waitForHealth(base, server);
  } catch (e) {
    server.kill("SIGTERM");
    throw new Error(`${e.message}\n${stderr}`);
  }
  return { server, port, base, stderr: () => stderr };
}
