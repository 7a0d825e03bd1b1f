// The bootstrap page from the real server in headless Chromium: GET / loads
// Ext JS, the theme, jQuery and the runtime, runs the initial script of the
// main form (a test form that shows an Ext JS window) and nothing is missing
// or fails on the page.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openPage, assertNoPageErrors } from './lib/browser.mjs';
import { startTestServer } from './lib/testserver.mjs';

let server, browser, folder;
before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-pages-'));
  server = await startTestServer('pages_test_server', folder);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close().catch(() => {});
  if (server) await server.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

describe('bootstrap page', { timeout: 120000 }, () => {
  it('loads Ext JS, jQuery and the runtime and runs the initial script without errors', async () => {
    const page = await openPage(browser);
    const failed = [];
    page.on('response', (r) => { if (r.status() >= 400) failed.push(r.status() + ' ' + r.url()); });
    page.on('requestfailed', (r) => failed.push('failed ' + r.url()));
    const response = await page.goto(server.url);
    assert.equal(response.status(), 200);
    const id = response.headers()['session_id'];
    assert.match(id, /^[A-Za-z0-9]{10}[0-9a-f]+$/);

    await page.waitForFunction(() => window.Ext && Ext.getCmp('pagesTestWin') && Ext.getCmp('pagesTestWin').isVisible());
    // The loading mask goes away once the application has launched.
    await page.waitForFunction(() => !document.getElementById('loading'));
    const seen = await page.evaluate(() => ({
      ext: Ext.getVersion().version,
      jquery: window.jQuery && jQuery.fn.jquery,
      sid: window._S_ID,
      appUri: Ext.appUri,
      title: document.title,
      window: Ext.getCmp('pagesTestWin').getTitle(),
      text: Ext.getCmp('pagesTestWin').body.dom.textContent,
      frame: !!document.querySelector('iframe.x-hidden'),
      themeSheet: [...document.styleSheets].some((s) => /theme-classic-all\.css$/.test(s.href || '')),
    }));
    assert.equal(seen.ext.slice(0, 3), '6.2');
    assert.equal(seen.jquery, '1.11.2');
    assert.equal(seen.sid, '_S_ID=' + id);
    assert.equal(seen.appUri, '/HandleEvent');
    assert.equal(seen.title, 'New Application');
    assert.equal(seen.window, 'Pages test');
    assert.equal(seen.text, 'Session ' + id);
    assert.ok(seen.frame, 'download frame');
    // The stored theme "blue" is not shipped with Ext JS 6.2: the page falls back to classic.
    assert.ok(seen.themeSheet, 'classic theme sheet');
    assertNoPageErrors(page);
    assert.deepEqual(failed, []);
    await page.context().close();
  });
});
