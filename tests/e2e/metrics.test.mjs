// The metrics page of a real norvaprint: enabled by the operator's settings
// file, scraped before and after a small load of pages, events, a repeated
// event, files, control commands and refused sessions and connections; each
// scrape must pass `promtool check metrics`, and only allowed addresses get it.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { freePort } from './lib/ports.mjs';
import { startPrintServer } from './lib/printserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MAX_PER_IP = 12;

const promtoolMissing = spawnSync('promtool', ['--version']).error ? 'promtool is not installed' : false;

// GET over a connection of its own from the given local address.
function get(port, urlPath, localAddress = '127.0.0.1') {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: urlPath, localAddress, agent: false }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
  });
}

// Samples of a scrape: 'name{labels}' -> value.
function samples(text) {
  const m = new Map();
  for (const line of text.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const i = line.lastIndexOf(' ');
    m.set(line.slice(0, i), Number(line.slice(i + 1)));
  }
  return m;
}

function promtool(text) {
  const r = spawnSync('promtool', ['check', 'metrics'], { input: text, encoding: 'utf8' });
  assert.equal(r.status, 0, 'promtool check metrics:\n' + r.stdout + r.stderr);
}

describe('metrics page', { timeout: 120000, skip: promtoolMissing }, () => {
  let app;
  before(async () => {
    const metricsPort = await freePort();
    const server = await startPrintServer({
      // Node mode: control commands are answered, and /max_sessions=2 lets the
      // third session be refused.
      args: ['/mode=node', '/node_id=4', '/max_sessions=2'],
      settings: [
        'object NorvaServerModule: TNorvaServerModule',
        '  MetricsOptions.Enabled = True',
        `  MetricsOptions.Port = ${metricsPort}`,
        "  MetricsOptions.AllowedAddresses.Strings = ('127.0.0.1')",
        `  ServerLimits.MaxConnectionsPerIP = ${MAX_PER_IP}`,
        'end', ''].join('\n'),
      ready: async (port) => {
        try {
          return (await get(port, '/ping')).body === 'OK' && (await get(metricsPort, '/metrics')).status === 200;
        } catch {
          return false;  // not yet
        }
      },
    });
    app = {
      port: server.port, metricsPort,
      scrape: async () => {
        const r = await get(metricsPort, '/metrics');
        assert.equal(r.status, 200);
        assert.equal(r.headers['content-type'], 'text/plain; version=0.0.4; charset=utf-8');
        promtool(r.body);
        return samples(r.body);
      },
      stop: server.stop,
    };
  });
  after(async () => { await app?.stop(); });

  it('counts pages, events, retries, files, control commands and refusals', async () => {
    const before = await app.scrape();
    const v = (m, k) => m.get(k) ?? 0;
    assert.equal(v(before, 'norva_sessions_alive'), 0);

    const page = await get(app.port, '/');
    const sid = /_S_ID="_S_ID=([^"]+)"/.exec(page.body)[1];
    assert.match(sid, /^4_/);
    const event = (seq, extra = '') => fetch(`http://127.0.0.1:${app.port}/HandleEvent`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'X-Requested-With': 'XMLHttpRequest' },
      body: `_S_ID=${sid}&IsEvent=1&Obj=O0&Evt=cinfo&ci=x&_seq_=${seq}${extra}`,
    }).then((r) => r.status);
    assert.equal(await event(0), 200);
    assert.equal(await event(1), 200);
    // The browser runtime repeats an attempt whose answer it lost.
    assert.equal(await event(1, '&_f_=1&_fs_=0'), 200);
    assert.equal((await get(app.port, '/no-such-file.js')).status, 404);
    assert.equal((await get(app.port, '/read_status')).status, 200);
    await get(app.port, '/');  // the second session
    assert.match((await get(app.port, '/')).body, /Can not create more sessions/);
    // More connections from one address than MaxConnectionsPerIP: the last
    // ones are refused.
    const sockets = [];
    for (let i = 0; i < MAX_PER_IP + 3; i++) {
      const s = net.connect(app.port, '127.0.0.1');
      s.on('error', () => {});
      sockets.push(s);
      await new Promise((r) => s.once('connect', r));
    }
    await sleep(300);
    const during = await app.scrape();
    for (const s of sockets) s.destroy();

    const d = (k) => v(during, k) - v(before, k);
    assert.equal(d('norva_sessions_created_total'), 2);
    assert.equal(v(during, 'norva_sessions_alive'), 2);
    assert.equal(d('norva_http_requests_total{kind="page",code="200"}'), 3, 'two new pages and the refusal page');
    assert.equal(d('norva_http_requests_total{kind="event",code="200"}'), 3);
    assert.equal(d('norva_http_requests_total{kind="file",code="404"}'), 1);
    assert.equal(d('norva_http_requests_total{kind="control",code="200"}'), 1);
    assert.equal(d('norva_event_duration_seconds_count'), 3);
    assert.equal(d('norva_event_duration_seconds_bucket{le="+Inf"}'), 3);
    assert.ok(d('norva_event_duration_seconds_sum') > 0);
    assert.equal(d('norva_event_retries_total'), 1);
    assert.equal(d('norva_event_cached_answers_total'), 1, 'the repeat came from the answer cache');
    assert.equal(d('norva_limit_refusals_total{limit="max_sessions"}'), 1);
    assert.ok(d('norva_connections_refused_total') >= 3, 'refused connections counted');
    assert.ok(v(during, 'norva_connections_open') >= MAX_PER_IP);
    assert.ok(d('norva_http_received_bytes_total') > 0);
    assert.ok(d('norva_http_sent_bytes_total') > page.body.length);

    // The page closes: the runtime's "bclose" of the main form ends the
    // session at the next purge pass (every 5 s).
    const mainForm = /_mFrm_=(\w+)/.exec(page.body)[1];
    const closed = await fetch(`http://127.0.0.1:${app.port}/HandleEvent`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: `_S_ID=${sid}&IsEvent=1&Obj=${mainForm}&Evt=bclose&Ajax=1`,
    });
    assert.equal(closed.status, 200);
    const deadline = Date.now() + 20000;
    let after;
    do {
      await sleep(250);
      after = await app.scrape();
    } while (v(after, 'norva_sessions_alive') !== 1 && Date.now() < deadline);
    assert.equal(v(after, 'norva_sessions_alive'), 1);
    assert.equal(v(after, 'norva_sessions_ended_total{reason="browser_closed"}'), 1);
  });

  it('answers only allowed addresses and only its path', async () => {
    const other = await get(app.metricsPort, '/metrics', '127.0.0.2');
    assert.equal(other.status, 403);
    assert.doesNotMatch(other.body, /norva_/);
    assert.equal((await get(app.metricsPort, '/other')).status, 404);
    // The application's own port does not serve it.
    assert.doesNotMatch((await get(app.port, '/metrics')).body, /norva_sessions_alive/);
  });
});
