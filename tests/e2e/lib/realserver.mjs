// The real server for browser tests (the e2e_server program built from the
// server module and the session layer) and a small proxy in front of it that
// can hold a request, hold an answer or drop an answer, and records what
// passes through.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnServer } from './child.mjs';
import { EXT_DIR, ROOT, buildVersion, parseParams } from './endpoint.mjs';
import { runtimeDir } from './runtime.mjs';
import { freePort } from './ports.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts e2e_server on a free port with an install folder whose norvagui
// folder links Ext JS and the built runtime.
export async function startRealServer() {
  const build = process.env.NORVA_BUILD || path.join(ROOT, 'build');
  const bin = path.join(build, 'bin', 'e2e_server');
  if (!fs.existsSync(bin)) throw new Error(bin + ' is missing: build the e2e_server target');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-e2e-'));
  const fw = path.join(tmp, 'install', 'norvagui');
  fs.mkdirSync(fw, { recursive: true });
  fs.mkdirSync(path.join(tmp, 'work'));
  fs.symlinkSync(EXT_DIR, path.join(fw, 'ext-6.7.0'));
  fs.symlinkSync(await runtimeDir(), path.join(fw, 'norva-' + buildVersion()));
  const port = await freePort();
  const server = spawnServer(bin, [String(port), path.join(tmp, 'work'), path.join(tmp, 'install')]);
  const close = async () => {
    await server.stop();
    fs.rmSync(tmp, { recursive: true, force: true });
  };
  if (!(await server.waitOutput(/ready \d+/))) {
    await close();
    throw new Error('e2e_server did not start:\n' + server.output());
  }
  return { port, url: 'http://127.0.0.1:' + port + '/', output: server.output, close };
}

// A proxy to 127.0.0.1:<port>. For each event request, rule(rec) may return
// {holdRequest: ms, holdAnswer: ms, dropAnswer: true}. log holds one record
// per event request: params (get(name)), the server's status, and the
// order numbers at which it reached the server and its answer reached the
// browser.
export async function startProxy(port) {
  const p = { rule: () => ({}), log: [], forwarded: 0, delivered: 0 };
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, 'http://127.0.0.1');
      // The browser asks for an icon the test application does not have.
      if (url.pathname === '/favicon.ico') { res.writeHead(204); res.end(); return; }
      const isEvent = url.pathname.toLowerCase().endsWith('/handleevent');
      let rec = null;
      let rule = {};
      if (isEvent) {
        const params = parseParams([url.search.slice(1), body.toString('utf8')].filter(Boolean).join('&'));
        rec = { params, get: (n) => { const e = params.find((x) => x[0] === n); return e ? e[1] : undefined; } };
        p.log.push(rec);
        rule = p.rule(rec) || {};
      }
      if (rule.holdRequest) await sleep(rule.holdRequest);
      if (rec) rec.forwarded = ++p.forwarded;
      const up = http.request({ host: '127.0.0.1', port, method: req.method, path: req.url, headers: req.headers, agent: false }, (ur) => {
        const parts = [];
        ur.on('data', (c) => parts.push(c));
        ur.on('end', async () => {
          if (rec) rec.status = ur.statusCode;
          if (rule.holdAnswer) await sleep(rule.holdAnswer);
          const headers = { ...ur.headers };
          delete headers['transfer-encoding'];
          res.writeHead(ur.statusCode, headers);
          if (rule.dropAnswer) {
            // The connection breaks after the head of the answer: Chromium
            // repeats a request by itself only when nothing came back.
            res.flushHeaders();
            setTimeout(() => req.socket.destroy(), 20);
            return;
          }
          if (rec) rec.delivered = ++p.delivered;
          res.end(Buffer.concat(parts));
        });
      });
      up.on('error', () => req.socket.destroy());
      up.end(body);
    });
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  p.url = 'http://127.0.0.1:' + server.address().port + '/';
  p.close = async () => {
    for (const s of sockets) s.destroy();
    await new Promise((r) => server.close(r));
  };
  return p;
}

// Sends raw event requests to a new session of the server: the first stalls
// its handler, the next ones arrive while it runs. Resolves to the statuses
// of the requests that were refused at once (a refusal comes back while the
// first request is still running). The stall is long enough for the other
// requests to arrive during it also on a loaded machine.
export async function probePendingLimit(serverUrl, count = 6, stallMs = 4000) {
  const page = await (await fetch(serverUrl)).text();
  const sid = (page.match(/_S_ID="(_S_ID=[^"]+)"/) || [])[1];
  if (!sid) throw new Error('no session identifier in the page');
  const post = (i, extra = '') => fetch(new URL('HandleEvent', serverUrl), {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Requested-With': 'XMLHttpRequest' },
    body: sid + '&IsEvent=1&Obj=T&Evt=run&n=probe' + i + extra + '&_seq_=' + i.toString(16).toUpperCase(),
  }).then((r) => ({ i, status: r.status, at: Date.now() }));
  const start = Date.now();
  const first = post(0, '&stall=' + stallMs);
  await sleep(200);
  const rest = [];
  for (let i = 1; i < count; i++) { rest.push(post(i)); await sleep(50); }
  const all = await Promise.all([first, ...rest]);
  return all.filter((r) => r.status !== 200 && r.at - start < stallMs).map((r) => r.status);
}
