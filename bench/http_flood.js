// Holds thousands of misbehaving connections open against an MCP HTTP server
// and times /health and an authorised tools/call meanwhile (bench/http_flood.sh).
//
//   node bench/http_flood.js HOST PORT SECRET SERVER_PID SLOW IDLE STREAMS SAMPLES
'use strict';
const net = require('net');
const fs = require('fs');

const [host, portText, secret, pidText, slowText, idleText, streamText, sampleText] =
  process.argv.slice(2);
const port = Number(portText);
const want = { slow: Number(slowText), idle: Number(idleText), stream: Number(streamText) };
const samples = Number(sampleText);
const open = { slow: 0, idle: 0, stream: 0 };
let stopping = false;

// Reconnects each kind as the server ends it, as an attacker would.
function keep(kind, start) {
  const s = net.connect(port, host);
  let counted = false;
  let timer = null;
  s.on('connect', () => start(s, () => {
    if (!counted) { counted = true; open[kind]++; }
  }, (t) => { timer = t; }));
  s.on('data', () => {});
  s.on('error', () => {});
  s.on('close', () => {
    if (timer) clearInterval(timer);
    if (counted) open[kind]--;
    if (!stopping) setTimeout(() => keep(kind, start), 50);
  });
}

// A head sent a line every few seconds, never finished.
function slowHead(s, up, setTimer) {
  s.write('POST /mcp HTTP/1.1\r\nHost: ' + host + '\r\n');
  up();
  let n = 0;
  setTimer(setInterval(() => s.write('X-Line-' + (n++) + ': 1\r\n'), 3000));
}

// One request answered, then the connection kept and never used again.
function idle(s, up) {
  s.write('GET /health HTTP/1.1\r\nHost: ' + host + '\r\n\r\n');
  s.once('data', up);
}

function stream(s, up) {
  s.write('GET /mcp HTTP/1.1\r\nHost: ' + host + '\r\nAuthorization: Bearer ' + secret +
          '\r\nAccept: text/event-stream\r\n\r\n');
  s.once('data', (d) => { if (d.toString().startsWith('HTTP/1.1 200')) up(); });
}

// One request on a new connection; its time in milliseconds, or -1.
function timed(request) {
  return new Promise((resolve) => {
    const t0 = process.hrtime.bigint();
    const s = net.connect(port, host, () => s.write(request));
    let got = '';
    s.setTimeout(10000, () => { s.destroy(); resolve(-1); });
    s.on('data', (d) => { got += d; });
    s.on('error', () => resolve(-1));
    s.on('close', () => {
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      resolve(got.startsWith('HTTP/1.1 200') ? ms : -1);
    });
  });
}

function percentile(xs, p) {
  const sorted = xs.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

function status(pid) {
  const text = fs.readFileSync('/proc/' + pid + '/status', 'utf8');
  const field = (name) => Number((text.match(new RegExp('^' + name + ':\\s+(\\d+)', 'm')) || [])[1]);
  return { threads: field('Threads'), rssKb: field('VmRSS') };
}

async function main() {
  for (let i = 0; i < want.slow; i++) { keep('slow', slowHead); if (i % 200 === 0) await pause(20); }
  for (let i = 0; i < want.idle; i++) { keep('idle', idle); if (i % 200 === 0) await pause(20); }
  for (let i = 0; i < want.stream; i++) keep('stream', stream);
  for (let i = 0; i < 300 && (open.slow < want.slow || open.idle < want.idle ||
                              open.stream < want.stream); i++) await pause(100);
  const call = JSON.stringify({ jsonrpc: '2.0', id: 2, method: 'tools/call',
    params: { name: 'orvik_materials_get', arguments: { code: 'KBL-0001' } } });
  const health = [];
  const calls = [];
  let failed = 0;
  for (let i = 0; i < samples; i++) {
    const h = await timed('GET /health HTTP/1.1\r\nHost: ' + host + '\r\nConnection: close\r\n\r\n');
    const c = await timed('POST /mcp HTTP/1.1\r\nHost: ' + host + '\r\nAuthorization: Bearer ' +
      secret + '\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: ' +
      Buffer.byteLength(call) + '\r\n\r\n' + call);
    if (h < 0 || c < 0) failed++;
    if (h >= 0) health.push(h);
    if (c >= 0) calls.push(c);
  }
  const st = status(pidText);
  console.log(`held at once: ${open.slow} slow heads, ${open.idle} idle keep-alive, ` +
              `${open.stream} event streams`);
  console.log(`/health          p50 ${percentile(health, 0.5).toFixed(1)} ms  ` +
              `p99 ${percentile(health, 0.99).toFixed(1)} ms  (${health.length} answered)`);
  console.log(`tools/call       p50 ${percentile(calls, 0.5).toFixed(1)} ms  ` +
              `p99 ${percentile(calls, 0.99).toFixed(1)} ms  (${calls.length} answered)`);
  console.log(`failed samples   ${failed} of ${samples}`);
  console.log(`server threads   ${st.threads}`);
  console.log(`server RSS       ${(st.rssKb / 1024).toFixed(1)} MB`);
  stopping = true;
  process.exit(failed === 0 ? 0 : 1);
}

function pause(ms) { return new Promise((r) => setTimeout(r, ms)); }

main();
