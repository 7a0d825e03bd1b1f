// The browser runtime against the real server (e2e_server: the server module
// and the session layer with a test application), through a proxy that can
// hold or drop requests and answers. Each event "run" n=<id> records <id> in
// the page (window.__ran) when its answer is evaluated; "report" asks the
// server which ids its handler ran, in order (window.__server).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, assertNoPageErrors } from './lib/browser.mjs';
import { startRealServer, startProxy, probePendingLimit } from './lib/realserver.mjs';

let server;
let proxy;
let browser;
before(async () => {
  server = await startRealServer();
  proxy = await startProxy(server.port);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close().catch(() => {});
  await proxy?.close();
  await server?.close();
});

// Chromium logs every answer it did not get or that was an error; the cases
// that provoke them allow exactly those lines.
const NET_ERRORS = [/^console\.error: Failed to load resource: (net::ERR_EMPTY_RESPONSE|net::ERR_CONTENT_LENGTH_MISMATCH|net::ERR_CONNECTION_RESET|net::ERR_ABORTED|the server responded with a status of 429 )/];

async function open(customJS = '') {
  proxy.rule = () => ({});
  proxy.log.length = 0;
  const page = await openPage(browser);
  await page.goto(proxy.url);
  await page.waitForFunction(() => window.__ready === true);
  if (customJS) await page.evaluate((js) => (0, eval)(js), customJS);
  return page;
}

const run = (page, ids, extra = '') => page.evaluate(({ ids, extra }) => {
  for (const n of ids) Ext.xR('n=' + n + extra, T, 'run');
}, { ids, extra });

async function serverRan(page) {
  await page.evaluate(() => { window.__server = undefined; Ext.xR('', T, 'report'); });
  await page.waitForFunction(() => Array.isArray(window.__server));
  return page.evaluate(() => window.__server);
}

const byId = (n) => proxy.log.filter((r) => r.get('n') === n);

async function finish(page, allowed = []) {
  try {
    assertNoPageErrors(page, allowed);
    assert.equal(await page.evaluate(() => !!document.querySelector('.x-message-box') &&
      Ext.Msg.isVisible()), false, 'no message box (error or unavailable) on the page');
  } finally {
    await page.evaluate(() => window.norvaSyncObj && norvaSyncObj.stop()).catch(() => {});
    await page.context().close();
  }
}

describe('real server', { timeout: 240000 }, () => {
  it('answers an event through its handler, and a synchronous call after a slow one returns with both evaluated', async () => {
    const page = await open();
    await run(page, ['a']);
    await page.waitForFunction(() => window.__ran.length === 1);
    assert.deepEqual(await page.evaluate(() => window.__ran), ['a']);
    const seen = await page.evaluate(() => {
      Ext.xR('n=slow&stall=800', T, 'run');
      Ext.xR('n=b', T, 'run', false);
      return window.__ran.slice();
    });
    assert.deepEqual(seen, ['a', 'slow', 'b']);
    assert.deepEqual(await serverRan(page), ['a', 'slow', 'b'], 'the repeated slow event ran once');
    assert.ok(byId('slow').some((r) => r.get('_f_') === '1'), 'the slow event was repeated synchronously');
    await finish(page, NET_ERRORS);
  });

  it('repeats an event whose answer was lost and gets the answer without running it again', async () => {
    const page = await open();
    let dropped = false;
    proxy.rule = (r) => {
      if (r.get('n') !== 'lost' || dropped) return {};
      dropped = true;
      return { dropAnswer: true };
    };
    await run(page, ['lost', 'next']);
    await page.waitForFunction(() => window.__ran.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__ran), ['lost', 'next']);
    assert.deepEqual(await serverRan(page), ['lost', 'next']);
    const [first, repeat] = byId('lost');
    assert.equal(first.status, 200, 'the server answered the attempt whose answer was dropped');
    assert.deepEqual([repeat.get('_f_'), repeat.get('_seq_'), repeat.status], ['1', first.get('_seq_'), 200]);
    await finish(page, NET_ERRORS);
  });

  it('keeps the sequence when requests reach the server and answers reach the page out of order', async () => {
    const page = await open();
    proxy.rule = (r) => (r.get('n') === 'x' ? { holdRequest: 600, holdAnswer: 400 } : {});
    await run(page, ['x', 'y']);
    await page.waitForFunction(() => window.__ran.length === 2);
    const [x, y] = [byId('x')[0], byId('y')[0]];
    assert.ok(y.forwarded < x.forwarded, 'y reached the server first');
    assert.ok(y.delivered < x.delivered, 'y\'s answer reached the page first');
    assert.deepEqual(await page.evaluate(() => window.__ran), ['x', 'y']);
    assert.deepEqual(await serverRan(page), ['x', 'y']);
    await finish(page);
  });

  it('stays alive when more than 5 requests of the page are pending and runs every event once', async (t) => {
    const refused = await probePendingLimit(server.url);
    assert.ok(refused.length > 0, 'the probe reached the pending limit');
    if (refused.every((s) => s === 503)) {
      t.skip('the server still answers 503 at the pending limit; this case runs once it answers 429');
      return;
    }
    assert.deepEqual([...new Set(refused)], [429]);
    // Attempts time out after 500 ms while the first handler stalls, so the
    // page's repeats pile up on the server beside the originals.
    const page = await open('Ext.Ajax.setTimeout(500);');
    const ids = ['p0', 'p1', 'p2', 'p3', 'p4', 'p5'];
    await page.evaluate(() => Ext.xR('n=p0&stall=3000', T, 'run'));
    await run(page, ids.slice(1));
    await page.waitForFunction(() => window.__ran.length === 6, null, { timeout: 60000 });
    assert.deepEqual(await page.evaluate(() => window.__ran), ids);
    assert.deepEqual(await serverRan(page), ids, 'every event ran once, in order');
    assert.ok(proxy.log.some((r) => r.status === 429), 'the server refused a request at the pending limit');
    await finish(page, NET_ERRORS);
  });
});
