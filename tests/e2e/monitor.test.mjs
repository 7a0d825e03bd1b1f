// The server monitor (document "server") of the real program: norvaprint on a
// free port, headless Chromium on the monitor page and, beside it, a small
// load and application pages. NORVA_SCREENSHOT=<file> saves the monitor while
// the load runs.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, assertNoPageErrors } from './lib/browser.mjs';
import { canConnect, startPrintServer } from './lib/printserver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Requests the browser makes while the listener is paused fail; Chromium
// logs each of them.
const PAUSE_ERRORS = [/^console\.error: Failed to load resource: net::ERR_CONNECTION_REFUSED/,
  /^console\.error: Failed to load resource: the server responded with a status of 503/];

let server;
let browser;

// New application sessions and file requests, one every 50 ms, until stopped.
function startLoad(url) {
  let running = true;
  const done = (async () => {
    for (let i = 0; running; ++i) {
      const target = i % 2 ? url : url + 'norva-x/none.js';
      await fetch(target).then((r) => r.arrayBuffer()).catch(() => {});
      await sleep(50);
    }
  })();
  return async () => { running = false; await done; };
}

async function openMonitor() {
  const page = await openPage(browser);
  await page.goto(server.url + 'server');
  await page.waitForFunction(() => window.ServerControlPanelForm && document.getElementById('mon-requests'));
  return page;
}

const figure = (page, id) => page.evaluate((i) => Number(document.getElementById(i).textContent), id);

// Waits until the page's timer has brought a figure past a value.
async function waitForFigureAbove(page, id, value) {
  await page.waitForFunction(({ i, v }) => Number(document.getElementById(i).textContent) > v, { i: id, v: value },
    { timeout: 20000 });
}

// Presses "Yes" in the confirmation message box.
async function confirm(page) {
  const yes = page.locator('.x-message-box .x-btn', { hasText: 'Yes' });
  await yes.waitFor();
  await yes.click();
}

before(async () => {
  server = await startPrintServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close().catch(() => {});
  await server?.stop();
});

describe('server monitor', { timeout: 180000 }, () => {
  it('renders without page errors and its figures follow a load that runs beside it', async () => {
    const page = await openMonitor();
    assert.match(await page.title(), / - NorvaGUI Server$/);
    const tabs = await page.locator('.x-tab').allTextContents();
    assert.deepEqual(tabs.slice(0, 3).map((t) => t.trim()), ['Status', 'Resources', 'Thread Pool']);
    const requests = await figure(page, 'mon-requests');
    const sessions = await figure(page, 'mon-sessions');
    const stop = startLoad(server.url);
    try {
      await waitForFigureAbove(page, 'mon-requests', requests + 10);
      await waitForFigureAbove(page, 'mon-sessions', sessions);
      if (process.env.NORVA_SCREENSHOT) {
        await sleep(25000);  // a few samples of the charts under load
        await page.screenshot({ path: process.env.NORVA_SCREENSHOT });
      }
    } finally {
      await stop();
    }
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('draws the charts of sessions and requests per second from the history', async () => {
    const page = await openMonitor();
    // A sample is taken every 5 seconds; the charts show them all.
    await page.waitForFunction(() => ['ChartSessions', 'ChartRequests'].every((n) =>
      ServerControlPanelForm[n].getStore().getCount() >= 2), null, { timeout: 30000 });
    const charts = await page.evaluate(() => ['ChartSessions', 'ChartRequests'].map((n) => {
      const c = ServerControlPanelForm[n];
      const series = [].concat(c.getSeries()).map((s) => [].concat(s.getTitle())).flat();
      return { series, canvases: c.el.dom.querySelectorAll('canvas').length,
        width: c.getWidth() };
    }));
    assert.deepEqual(charts.map((c) => c.series), [['Sessions'], ['Requests/s', 'Events/s']]);
    for (const c of charts) {
      assert.ok(c.canvases > 0, 'the chart draws on a canvas');
      assert.ok(c.width > 100);
    }
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('ends an application session: its page gets the termination page on its next request', async () => {
    const app = await openPage(browser);
    await app.goto(server.url);
    await app.waitForFunction(() => window.MainForm && MainForm.NorvaButton4 && MainForm.NorvaButton4.rendered);
    const id = (await app.evaluate(() => _S_ID)).replace(/^_S_ID=/, '');
    const short = id.slice(0, 6) + '...';

    const page = await openMonitor();
    await page.locator('.x-tab', { hasText: 'Sessions' }).click();
    const row = page.locator('.x-grid-item', { hasText: short });
    await row.waitFor({ timeout: 20000 });
    await row.click();
    await page.locator('.x-btn', { hasText: 'End selected session' }).click();
    await confirm(page);
    await page.locator('.x-grid-item', { hasText: short }).filter({ hasText: 'ending' }).waitFor({ timeout: 20000 });

    await app.getByText('获取打印机列表').click();
    await app.waitForFunction(() => document.body && document.body.innerText.includes('Web session terminated.'));
    assertNoPageErrors(page);
    await page.context().close();
    await app.context().close();
  });

  it('pauses the listener, which refuses connections, and resumes serving by itself', async () => {
    const page = await openMonitor();
    await page.evaluate(() => { ServerControlPanelForm.EditPauseSeconds.setValue('3'); });
    await page.locator('.x-btn', { hasText: 'Pause listener' }).click();
    await confirm(page);
    const refused = Date.now() + 10000;
    while (await canConnect(server.port)) {
      assert.ok(Date.now() < refused, 'the listener never stopped');
      await sleep(50);
    }
    const served = Date.now() + 20000;
    let status = 0;
    while (status !== 200) {
      assert.ok(Date.now() < served, 'the listener never came back');
      await sleep(200);
      status = await fetch(server.url + 'server').then((r) => r.status).catch(() => 0);
    }
    // The monitor page itself carries on once the listener is back.
    await page.waitForFunction(() => document.getElementById('mon-listener').textContent === 'listening',
      null, { timeout: 20000 });
    assertNoPageErrors(page, PAUSE_ERRORS);
    await page.context().close();
  });
});
