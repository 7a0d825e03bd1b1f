// Forms in headless Chromium against the real server in blocking mode
// (forms_test_server): panel and group box captions, OnReady, ActiveControl,
// viewport resizes and new-control announcements, a message box whose
// button comes back to its callback, a blocking ShowModal that returns the
// modal result while the page goes on answering, a monitored key that
// reaches the form's key handler, a reload in the same
// session that makes fresh forms, and the page's close ending its session,
// also while a blocking ShowModal waits (the server then stops promptly).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openPage, assertNoPageErrors } from './lib/browser.mjs';
import { startTestServer } from './lib/testserver.mjs';

// The text of every log file the server wrote into its folder.
function logText(folder) {
  const out = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.log')) out.push(fs.readFileSync(p, 'utf8'));
    }
  };
  walk(folder);
  return out.join('\n');
}

async function waitLog(folder, text, ms = 15000) {
  const end = Date.now() + ms;
  while (!logText(folder).includes(text)) {
    if (Date.now() > end) throw new Error('log line missing: ' + text + '\n' + logText(folder));
    await new Promise((r) => setTimeout(r, 100));
  }
}

const out = (page) => page.evaluate(() => FormsForm.Out.el.dom.textContent);
const waitOut = (page, expected) =>
  page.waitForFunction((e) => FormsForm.Out.el.dom.textContent === e, expected).catch(async (e) => {
    throw new Error('Out is "' + (await out(page)) + '", expected "' + expected + '": ' + e.message);
  });
const click = async (page, name) => page.click('#' + (await page.evaluate((n) => FormsForm[n].id, name)));
const sessionId = (page) => page.evaluate(() => _S_ID.slice('_S_ID='.length));

async function openForms(browser, url, init) {
  const page = await openPage(browser);
  if (init) await page.addInitScript(init);
  await page.goto(url);
  await page.waitForFunction(() => window.FormsForm && FormsForm.Out && FormsForm.Out.rendered);
  return page;
}

// Opens the blocking modal form and waits until it shows.
async function openModal(page) {
  await click(page, 'ModalBtn');
  await page.waitForFunction(() => window.BlockingForm && BlockingForm.YesBtn && BlockingForm.YesBtn.isVisible());
  await waitOut(page, 'modal open');
}

let server, browser, folder;
before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-forms-'));
  server = await startTestServer('forms_test_server', folder);
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close().catch(() => {});
  if (server) await server.stop();
  fs.rmSync(folder, { recursive: true, force: true });
});

describe('forms in the browser', { timeout: 180000 }, () => {
  it('shows the captions of a panel and a group box', async () => {
    const page = await openForms(browser, server.url);
    const seen = await page.evaluate(() => ({
      panel: FormsForm.Panel1.body.dom.textContent,
      panelVisible: FormsForm.Panel1.isVisible(),
      legend: FormsForm.Group1.el.dom.querySelector('legend').textContent,
      groupVisible: FormsForm.Group1.isVisible(),
    }));
    assert.deepEqual(seen, { panel: 'Panel caption', panelVisible: true, legend: 'Group caption', groupVisible: true });
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('runs OnReady once after the form shows, focuses and follows its ActiveControl, reports viewport resizes and announces new controls', async () => {
    const page = await openForms(browser, server.url);
    const text = (name) => page.evaluate((n) => FormsForm[n].el.dom.textContent, name);
    await page.waitForFunction(() => FormsForm.ReadyOut.el.dom.textContent === 'ready');
    await page.waitForFunction(() => FormsForm.Name1.inputEl && document.activeElement === FormsForm.Name1.inputEl.dom);
    // The main module's OnNewComponent set the caption before the label was rendered.
    assert.equal(await text('Born'), 'announced');
    await page.setViewportSize({ width: 900, height: 700 });
    await page.waitForFunction(() => FormsForm.ScreenOut.el.dom.textContent === '900x700');
    // Another event later: OnReady has not run again.
    await click(page, 'PingBtn');
    await waitOut(page, ' ping');
    assert.equal(await text('ReadyOut'), 'ready');
    // The click moved the focus to the button; the browser posted it.
    assert.equal(await text('ActiveOut'), 'PingBtn');
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('sends the pressed button of a message box back to its callback', async () => {
    const page = await openForms(browser, server.url);
    await click(page, 'MsgBtn');
    await page.waitForFunction(() => Ext.Msg.isVisible() && /Proceed\?/.test(Ext.Msg.el.dom.textContent));
    await page.evaluate(() => Ext.Msg.msgButtons.no.el.dom.click());
    await waitOut(page, 'message result 7');
    assertNoPageErrors(page);
    await page.context().close();
  });

  it("sends a monitored key pressed in the page to the form's key handler, and no other key", async () => {
    const page = await openForms(browser, server.url);
    await page.keyboard.press('F3');
    await page.keyboard.press('F2');
    await waitOut(page, '[113/0]');
    await page.keyboard.press('Shift+F2');
    await waitOut(page, '[113/0][113/1]');
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('returns the modal result of a blocking ShowModal while the page goes on answering', async () => {
    const page = await openForms(browser, server.url);
    await openModal(page);
    const modalWindow = await page.evaluate(() => BlockingForm.YesBtn.up('window').id);
    // Another event of the page is answered while the handler still waits
    // (the modal mask covers the button: the click is fired on the component).
    await page.evaluate(() => FormsForm.PingBtn.fireEvent('click', FormsForm.PingBtn));
    await waitOut(page, 'modal open ping');
    await page.click('#' + (await page.evaluate(() => BlockingForm.YesBtn.id)));
    await waitOut(page, 'modal result 6');
    // The closed form was freed: its window is gone from the page.
    await page.waitForFunction((id) => !Ext.getCmp(id), modalWindow);
    // The page still answers, and a second modal form works the same way.
    await openModal(page);
    await page.click('#' + (await page.evaluate(() => BlockingForm.YesBtn.id)));
    await waitOut(page, 'modal result 6');
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('makes fresh forms when the page is loaded again in the same session', async () => {
    const page = await openForms(browser, server.url);
    const id = await sessionId(page);
    await click(page, 'PingBtn');
    await waitOut(page, ' ping');
    const before = await page.evaluate(() => ({ out: FormsForm.Out.nm, panel: FormsForm.Panel1.nm }));
    await page.goto(server.url + '?_S_ID=' + id);
    await page.waitForFunction(() => window.FormsForm && FormsForm.Out && FormsForm.Out.rendered);
    assert.equal(await sessionId(page), id);
    const after = await page.evaluate(() => ({ out: FormsForm.Out.nm, panel: FormsForm.Panel1.nm }));
    assert.notEqual(after.out, before.out);
    assert.notEqual(after.panel, before.panel);
    assert.equal(await out(page), '');
    // The new forms answer events.
    await click(page, 'PingBtn');
    await waitOut(page, ' ping');
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('ends the session when the page is left, reporting it with a beacon', async () => {
    // Beacons sent while a page unloads do not reliably show as requests of
    // the page: the page notes them in its origin's storage instead.
    const page = await openForms(browser, server.url, () => {
      const send = navigator.sendBeacon.bind(navigator);
      navigator.sendBeacon = (url, data) => {
        const sent = send(url, data);
        localStorage.setItem('beacon', url + ' ' + sent);
        return sent;
      };
    });
    const id = await sessionId(page);
    assertNoPageErrors(page);
    // Leaving the page runs its unload hook as closing it does.
    await page.goto('about:blank');
    await waitLog(folder, 'Session <' + id + '> Terminated. Reason: Browser Window Closed.');
    assertNoPageErrors(page);
    await page.goto(server.url + 'no-such-file.txt');
    assert.equal(await page.evaluate(() => localStorage.getItem('beacon')), '/HandleEvent true');
    await page.context().close();
  });

  it('releases a blocking ShowModal whose page was closed, so the server stops promptly', async () => {
    const page = await openForms(browser, server.url);
    const id = await sessionId(page);
    await openModal(page);
    assertNoPageErrors(page);
    await page.close({ runBeforeUnload: true });
    await waitLog(folder, 'Session <' + id + '> Terminated. Reason: Browser Window Closed.');
    const ms = await server.stop();
    server = null;
    assert.ok(ms < 5000, 'the server took ' + ms + ' ms to stop');
  });
});
