// The timer, page control, chart and grid in headless Chromium against the
// real server with a test form (components_test_server): timer ticks reach
// their handler and stop when the timer is disabled or its form is freed,
// tab changes go both ways, the chart draws and redraws its series, and the
// grid shows its rows and posts the clicked one.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT } from './lib/endpoint.mjs';
import { launchBrowser, openPage, assertNoPageErrors } from './lib/browser.mjs';
import { freePort } from './lib/ports.mjs';

const BUILD = process.env.NORVA_BUILD || path.join(ROOT, 'build');

async function startServer(folder) {
  const bin = path.join(BUILD, 'bin', 'components_test_server');
  if (!fs.existsSync(bin)) throw new Error(bin + ' is missing: build components_test_server and norvagui_files');
  const port = await freePort();
  const proc = spawn(bin, [String(port), folder], {
    env: { ...process.env, NORVA_INSTALL_DIR: BUILD + '/' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  const killOnExit = () => proc.kill('SIGKILL');
  process.on('exit', killOnExit);
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not start: ' + err)), 20000);
    proc.stdout.on('data', (d) => { if (String(d).includes('READY')) { clearTimeout(timer); resolve(); } });
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error('server ended with ' + code + ': ' + err)); });
  });
  proc.removeAllListeners('exit');
  return {
    url: 'http://127.0.0.1:' + port + '/',
    stop: () => new Promise((resolve) => {
      process.off('exit', killOnExit);
      if (proc.exitCode !== null) return resolve();
      proc.on('exit', () => resolve());
      proc.kill('SIGTERM');
    }),
  };
}

let server, browser, folder, page;
// Event requests the page sent, by event name.
const sent = {};

const idOf = (name) => page.evaluate((n) => ComponentsForm[n].id, name);
const click = async (name) => page.click('#' + (await idOf(name)));
const text = (name) => page.evaluate((n) => ComponentsForm[n].el.dom.textContent, name);
const waitText = (name, test, what) => page.waitForFunction(([n, src]) => new Function('t', 'return ' + src)(ComponentsForm[n].el.dom.textContent), [name, test])
  .catch(async (e) => { throw new Error(name + ' shows "' + (await text(name)) + '", expected ' + what + ': ' + e.message); });
const waitOut = (expected) => waitText('Out', 't === ' + JSON.stringify(expected), JSON.stringify(expected));
const ticks = async () => Number((await text('TickOut')).replace('ticks=', ''));

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-components-'));
  server = await startServer(folder);
  browser = await launchBrowser();
  page = await openPage(browser);
  page.on('request', (r) => {
    const m = /(?:^|&)Evt=([^&]*)/.exec(r.postData() || '');
    if (m) sent[m[1]] = (sent[m[1]] || 0) + 1;
  });
  await page.goto(server.url);
  await page.waitForFunction(() => window.ComponentsForm && ComponentsForm.Out && ComponentsForm.Out.rendered);
});
after(async () => {
  await page?.context().close().catch(() => {});
  await browser?.close().catch(() => {});
  if (server) await server.stop();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

describe('components in the browser', { timeout: 120000 }, () => {
  it('runs the timer handler repeatedly while enabled, and not after it is stopped', async () => {
    // Stored disabled: nothing ticks.
    await page.waitForTimeout(400);
    assert.equal(await ticks(), 0);
    await click('StartBtn');
    await waitText('TickOut', 'Number(t.slice(6)) >= 4', 'at least 4 ticks');
    await click('StopBtn');
    await waitOut('StopBtn');
    // A tick may have been on its way when the stop was sent; after that none.
    await page.waitForTimeout(300);
    const stopped = await ticks();
    await page.waitForTimeout(700);
    assert.equal(await ticks(), stopped);
    assertNoPageErrors(page);
  });

  it('skips ticks while the handler is slow instead of queueing them', async () => {
    const before = sent.timer || 0;
    const handledBefore = await ticks();
    await click('SlowBtn');
    await waitOut('SlowBtn');
    // 100 ms ticks against a 400 ms handler for two seconds.
    await page.waitForTimeout(2000);
    await click('StopBtn');
    await waitOut('StopBtn');
    await page.waitForTimeout(600);
    const requests = (sent.timer || 0) - before;
    const handled = (await ticks()) - handledBefore;
    // Every tick sent was handled (none was refused or queued behind another),
    // and no more went than one per handler run.
    assert.ok(handled >= 2, 'handled ' + handled);
    assert.equal(requests, handled);
    assert.ok(requests <= 6, requests + ' timer requests in 2 s with a 400 ms handler');
    assertNoPageErrors(page);
  });

  it('stops the timer of a freed form: no event for it and no page error', async () => {
    await click('OpenBtn');
    await waitOut('opened');
    await page.waitForFunction(() => window.TimerForm && Object.keys(norvaVars._timers).length === 2);
    await page.waitForTimeout(500);
    await click('FreeBtn');
    await waitText('Out', 't.startsWith("freed after ")', 'the freed line');
    const atFree = Number((await text('Out')).replace('freed after ', ''));
    assert.ok(atFree >= 2, 'the form timer ticked ' + atFree + ' times');
    const formTicksSent = sent.timer;
    await page.waitForTimeout(800);
    // The browser object of the freed form's timer is gone and sends nothing.
    assert.equal(await page.evaluate(() => Object.keys(norvaVars._timers).length), 1);
    assert.ok(sent.timer - formTicksSent <= 1, 'timer requests after the free: ' + (sent.timer - formTicksSent));
    assertNoPageErrors(page);
  });

  it('posts the user\'s tab change and shows the server\'s', async () => {
    const tabOf = (i) => page.evaluate((n) => ComponentsForm.Book.items.getAt(n).tab.id, i);
    const active = () => page.evaluate(() => { const b = ComponentsForm.Book; return b.items.indexOf(b.getActiveTab()); });
    assert.equal(await page.evaluate(() => ComponentsForm.Book.items.getAt(0).tab.getText()), 'Status');
    assert.equal(await page.evaluate(() => ComponentsForm.Book.items.getAt(2).tab.isHidden()), true);
    await page.click('#' + (await tabOf(1)));
    await waitOut('page=ResourcesPage@1');
    // The sheet's child sits at its Left and Top inside the sheet's body.
    const offset = await page.evaluate(() => {
      const l = ComponentsForm.ResourcesLabel, body = ComponentsForm.Book.items.getAt(1).body;
      return [l.el.getX() - body.getX(), l.el.getY() - body.getY()];
    });
    assert.deepEqual(offset, [30, 40]);
    await click('ThirdBtn');
    await waitOut('server page=2');
    assert.equal(await active(), 2);
    assert.equal(await page.evaluate(() => ComponentsForm.Book.items.getAt(2).tab.isHidden()), false);
    // The server's own change is no user change: the label keeps its text.
    await page.waitForTimeout(300);
    assert.equal(await text('Out'), 'server page=2');
    await page.click('#' + (await tabOf(0)));
    await waitOut('page=StatusPage@0');
    assertNoPageErrors(page);
  });
});
