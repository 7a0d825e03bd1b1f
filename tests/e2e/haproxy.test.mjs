// Scale-out for real: deploy/haproxy/run.sh starts three norvaprint nodes and
// HAProxy in front of them (TLS at HAProxy); headless Chromium opens the
// print-service page through the front. Sessions spread over the nodes, a
// killed node restarts only its own pages, and a drained node keeps serving
// its sessions while it takes no new ones.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { ROOT } from './lib/endpoint.mjs';
import { launchBrowser } from './lib/browser.mjs';
import { freePort } from './lib/ports.mjs';

const BUILD = process.env.NORVA_BUILD || path.join(ROOT, 'build');
const RUN_SH = path.join(ROOT, 'deploy/haproxy/run.sh');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function haproxyMissing() {
  try {
    execFileSync('haproxy', ['-v'], { stdio: 'ignore' });
    return false;
  } catch {
    return 'haproxy is not installed';
  }
}

// run.sh with three nodes; resolves once it printed its ready line.
async function startFront() {
  const bin = path.join(BUILD, 'bin', 'norvaprint');
  if (!fs.existsSync(bin)) throw new Error(bin + ' is missing: build the norvaprint and norvagui_files targets');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-ha-'));
  fs.mkdirSync(path.join(tmp, 'bin'));
  fs.copyFileSync(bin, path.join(tmp, 'bin', 'norvaprint'));
  fs.chmodSync(path.join(tmp, 'bin', 'norvaprint'), 0o755);
  fs.symlinkSync(path.join(BUILD, 'norvagui'), path.join(tmp, 'norvagui'));
  const nodePorts = [await freePort(), await freePort(), await freePort()];
  const port = await freePort();
  const runDir = path.join(tmp, 'run');
  const child = spawn(RUN_SH, ['--program', path.join(tmp, 'bin', 'norvaprint'), '--nodes', '3',
    '--node-ports', nodePorts.join(','), '--port', String(port), '--dir', runDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((r) => child.on('exit', r));
  const killOnExit = () => {
    child.kill('SIGKILL');
    for (const n of nodes()) try { process.kill(n.pid, 'SIGKILL'); } catch { /* gone */ }
  };
  process.on('exit', killOnExit);
  const nodes = () => (fs.existsSync(path.join(runDir, 'nodes.txt')) ? fs.readFileSync(path.join(runDir, 'nodes.txt'), 'utf8') : '')
    .trim().split('\n').filter(Boolean).map((l) => { const [k, p, pid] = l.split(' ').map(Number); return { k, port: p, pid }; });
  const deadline = Date.now() + 30000;
  while (!/^ready /m.test(output)) {
    if (child.exitCode !== null || Date.now() > deadline) {
      killOnExit();
      throw new Error('run.sh did not start:\n' + output);
    }
    await sleep(50);
  }
  return {
    url: `https://127.0.0.1:${port}/`,
    nodes,
    output: () => output,
    logLines: (k) => {
      const dir = path.join(tmp, 'bin', 'log', 'norvaprint', 'n' + k);
      return fs.readdirSync(dir).flatMap((f) => fs.readFileSync(path.join(dir, f), 'utf8').split(/\r?\n/));
    },
    // The node's control command, sent to its loopback port as an operator does.
    control: async (k, command) => (await fetch(`http://127.0.0.1:${nodes()[k - 1].port}/${command}`)).text(),
    // One command of HAProxy's runtime API.
    runtime: (command) => new Promise((resolve, reject) => {
      const c = net.connect(path.join(runDir, 'haproxy.sock'));
      let answer = '';
      c.on('connect', () => c.end(command + '\n'));
      c.on('data', (d) => { answer += d; });
      c.on('end', () => resolve(answer));
      c.on('error', reject);
    }),
    async stop() {
      child.kill('SIGTERM');
      const done = await Promise.race([exited.then(() => true), sleep(15000).then(() => false)]);
      if (!done) killOnExit();
      process.off('exit', killOnExit);
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

// HAProxy's view of node k ("UP", "DOWN", "DRAIN", ...), from its statistics.
async function nodeStatus(front, k) {
  const [header, ...rows] = (await front.runtime('show stat')).trim().split('\n');
  const cols = header.replace(/^# /, '').split(',');
  const row = rows.map((r) => r.split(',')).find((r) => r[0] === 'be_nodes' && r[1] === 'node' + k);
  return row[cols.indexOf('status')];
}

async function waitStatus(front, k, pattern) {
  const deadline = Date.now() + 10000;
  let status;
  while (!pattern.test(status = await nodeStatus(front, k))) {
    if (Date.now() > deadline) throw new Error(`node ${k} is ${status}, expected ${pattern}`);
    await sleep(100);
  }
}

const nodeOf = (page) => page.evaluate(() => Number(/^_S_ID=(\d+)_/.exec(window._S_ID)[1]));
const sessionOf = (page) => page.evaluate(() => window._S_ID);

describe('HAProxy in front of three nodes', { timeout: 180000, skip: haproxyMissing() }, () => {
  let front;
  let browser;
  const pages = [];
  before(async () => {
    [front, browser] = await Promise.all([startFront(), launchBrowser()]);
  });
  after(async () => {
    await browser?.close().catch(() => {});
    await front?.stop();
  });

  async function openMainPage() {
    const context = await browser.newContext({ ignoreHTTPSErrors: true });
    const page = await context.newPage();
    page.setDefaultTimeout(15000);
    await page.goto(front.url);
    await page.waitForFunction(() => window.MainForm && MainForm.NorvaMemo1 && MainForm.NorvaMemo1.rendered);
    return page;
  }

  // The memo's change event makes the server copy the memo's lines into the
  // combo box: the combo's items show that the event was answered by the
  // session that holds the memo.
  async function setPrinters(page, names) {
    await page.evaluate((t) => MainForm.NorvaMemo1.setValue(t), names.join('\n'));
    await page.waitForFunction((n) => JSON.stringify(MainForm.NorvaComboBox1.getStore().getRange().map((r) => r.get('val'))) === n,
      JSON.stringify(names));
  }
  const comboItems = (page) => page.evaluate(() => MainForm.NorvaComboBox1.getStore().getRange().map((r) => r.get('val')));

  it('spreads new sessions over the nodes, answers their events there, and sets the forwarded facts', async () => {
    for (let i = 0; i < 6; i++) pages.push(await openMainPage());
    const onNodes = new Set();
    for (const [i, page] of pages.entries()) {
      onNodes.add(await nodeOf(page));
      await setPrinters(page, [`p${i}a`, `p${i}b`]);
    }
    assert.deepEqual([...onNodes].sort(), [1, 2, 3], 'every node holds sessions');
  });

  it('forwards host, scheme and client address from HAProxy, never from the client', async () => {
    // An unknown session on node 1: its invalid-session page links the
    // restart URL built from the forwarded host and scheme; the refusal is
    // logged under the forwarded client address.
    const ctx = await browser.newContext({ ignoreHTTPSErrors: true });
    const res = await ctx.request.get(front.url + 'HandleEvent?_S_ID=1_forwardedFacts', {
      headers: { 'Norva-Host': 'evil.example', 'Norva-SSL': 'false', 'Norva-remoteip': '10.9.9.9' },
    });
    const body = await res.text();
    await ctx.close();
    assert.match(body, /Session not found: 1_forwardedFacts/);
    assert.ok(body.includes(`href=\\"${front.url}\\"`), body);
    assert.ok(!body.includes('evil.example'));
    const lines = front.logLines(1).filter((l) => l.includes('1_forwardedFacts'));
    assert.equal(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], /\[127\.0\.0\.1\]/);
  });

  it('refuses control commands from outside', async () => {
    const ctx = await browser.newContext({ ignoreHTTPSErrors: true });
    for (const doc of ['terminate_node', 'READ_STATUS@3', 'ping', 'node_info', 'read%5Fstatus']) {
      const res = await ctx.request.get(front.url + doc);
      assert.equal(res.status(), 403, doc);
    }
    await ctx.close();
    for (const n of front.nodes()) assert.equal(await front.control(n.k, 'ping'), 'OK');
  });

  it('a killed node restarts only its own pages; the others keep their sessions and state', async () => {
    const victim = await nodeOf(pages[0]);
    const before = await Promise.all(pages.map(async (p) => ({ node: await nodeOf(p), sid: await sessionOf(p) })));
    process.kill(front.nodes()[victim - 1].pid, 'SIGKILL');
    // The health check ("ping") takes it out.
    await waitStatus(front, victim, /^DOWN/);
    for (const [i, page] of pages.entries()) {
      if (before[i].node === victim) {
        // The next event reaches a live node that does not know the session:
        // its reload script starts a new session there.
        await page.evaluate(() => MainForm.NorvaMemo1.setValue('after the crash'));
        const deadline = Date.now() + 20000;
        for (;;) {
          const sid = await sessionOf(page).catch(() => '');
          if (sid && sid !== before[i].sid) break;
          if (Date.now() > deadline) throw new Error('the page of the killed node did not restart');
          await sleep(100);
        }
        await page.waitForFunction(() => window.MainForm && MainForm.NorvaMemo1 && MainForm.NorvaMemo1.rendered);
        assert.notEqual(await nodeOf(page), victim);
        assert.deepEqual(await comboItems(page), ['ceshi1', 'ceshi2', 'time3'], 'a new session with the stored state');
      } else {
        assert.deepEqual(await comboItems(page), [`p${i}a`, `p${i}b`]);
        await setPrinters(page, [`q${i}`]);
        assert.equal(await sessionOf(page), before[i].sid, 'same session');
      }
    }
    assert.ok(before.some((b) => b.node !== victim), 'some pages were on other nodes');
  });

  it('a drained node keeps its sessions, takes no new ones, and ends once they are gone', async () => {
    const alive = new Set();
    for (const p of pages) alive.add(await nodeOf(p));
    const drained = [...alive][0];
    const own = [];
    for (const p of pages) if ((await nodeOf(p)) === drained) own.push(p);
    assert.ok(own.length > 0);
    assert.equal(await front.runtime(`set server be_nodes/node${drained} state drain`), '\n');
    assert.equal(await nodeStatus(front, drained), 'DRAIN');

    const fresh = [];
    for (let i = 0; i < 3; i++) fresh.push(await openMainPage());
    for (const p of fresh) assert.notEqual(await nodeOf(p), drained, 'no new session on the drained node');
    for (const [i, p] of own.entries()) {
      const sid = await sessionOf(p);
      await setPrinters(p, [`d${i}`]);
      assert.equal(await sessionOf(p), sid, 'the drained node still answers its session');
    }
    // The operator waits until the node's sessions are gone (here the pages
    // close), purges it and ends it.
    assert.match(await front.control(drained, 'read_status'), new RegExp(`^count=${own.length};purged=false;`));
    for (const p of own) await p.goto('about:blank');
    const deadline = Date.now() + 30000;
    while (!/^count=0;/.test(await front.control(drained, 'read_status'))) {
      if (Date.now() > deadline) throw new Error('the drained node kept its sessions');
      await sleep(250);
    }
    assert.match(await front.control(drained, 'read_status@3'), /^count=0;purged=true;/);
    const pid = front.nodes()[drained - 1].pid;
    assert.equal(await front.control(drained, 'terminate_node'), 'OK');
    const ended = Date.now() + 15000;
    while ((() => { try { process.kill(pid, 0); return true; } catch { return false; } })()) {
      if (Date.now() > ended) throw new Error('the drained node did not end');
      await sleep(100);
    }
    await waitStatus(front, drained, /^(DOWN|MAINT)/);
    // The sessions elsewhere are untouched.
    for (const [i, p] of fresh.entries()) await setPrinters(p, [`f${i}`]);
  });
});
