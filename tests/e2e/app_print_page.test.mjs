// The print-service client page end to end: the application's own server
// (norvaprint) on a free port, the print-service stand-in, and headless
// Chromium clicking the page's buttons. What the service receives is read
// from the stand-in's record, what the server logged from its log folder.
// NORVA_SCREENSHOT=<file> saves the page after the printer list is filled.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, openPage, assertNoPageErrors } from './lib/browser.mjs';
import { startPrintServer } from './lib/printserver.mjs';
import { startStandIn } from './lib/standin.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const stops = [];

async function startApp() {
  const app = await startPrintServer();
  stops.push(() => app.stop());
  return app;
}

// The stand-in's POST requests so far are what the page sent to the service.
async function startService(args) {
  const s = await startStandIn(args, { maxSeconds: 300 });
  stops.push(() => s.stop());
  return { ...s, posts: async () => (await s.records()).filter((r) => r.method === 'POST') };
}

// The page's state as the browser shows it.
const pageState = (page) => page.evaluate(() => ({
  ip: MainForm.NorvaEdit_ip.getValue(),
  port: MainForm.NorvaEdit_port.getValue(),
  memo: MainForm.NorvaMemo1.getValue(),
  comboText: MainForm.NorvaComboBox1.getRawValue(),
  comboItems: MainForm.NorvaComboBox1.getStore().getRange().map((r) => r.get('val')),
  preview: MainForm.NorvaCheckBox_Preview.getValue(),
}));

describe('print-service client page', { timeout: 240000 }, () => {
  let app;
  let browser;
  before(async () => {
    [app, browser] = await Promise.all([startApp(), launchBrowser()]);
  });
  after(async () => {
    await browser?.close().catch(() => {});
    await Promise.all(stops.map((s) => s()));
  });

  // A fresh page (a new session) whose port field points at the service;
  // window.open calls are recorded instead of opening anything.
  async function freshPage(servicePort) {
    const page = await openPage(browser);
    await page.addInitScript(() => {
      window.__opened = [];
      window.open = (url, target) => { window.__opened.push([url, target]); return null; };
    });
    // The page links a favicon the application does not ship.
    await page.route('**/favicon.ico', (route) => route.fulfill({ status: 204 }));
    await page.goto(app.url);
    await page.waitForFunction(() => window.MainForm && MainForm.NorvaButton8 && MainForm.NorvaButton8.rendered);
    if (servicePort !== undefined) await page.evaluate((p) => MainForm.NorvaEdit_port.setValue(String(p)), servicePort);
    return page;
  }
  async function waitDialogs(page, n) {
    const deadline = Date.now() + 15000;
    while ((page.norvaDialogs || []).length < n) {
      if (Date.now() > deadline) throw new Error(`expected ${n} alerts, saw ${JSON.stringify(page.norvaDialogs)}`);
      await sleep(50);
    }
    return page.norvaDialogs;
  }
  // Waits until the event requests the page sent have been answered; a
  // field's change event leaves only after its buffer delay, hence twice.
  async function settle(page) {
    for (let i = 0; i < 2; i++) {
      await page.waitForFunction(() => Object.keys(norvaSyncObj.pending).length === 0);
      await sleep(300);
    }
  }
  // Clicks the print button and returns the job the service received.
  async function print(page, service) {
    const before = (await service.posts()).length;
    await page.getByText('打印示例报表').click();
    const deadline = Date.now() + 15000;
    while ((await service.posts()).length === before) {
      if (Date.now() > deadline) throw new Error('no print job arrived');
      await sleep(50);
    }
    await settle(page);
    return (await service.posts()).at(-1);
  }

  async function fillPrinterList(page, count) {
    await page.getByText('获取打印机列表').click();
    await page.waitForFunction((n) => MainForm.NorvaComboBox1.getStore().getCount() === n &&
      MainForm.NorvaComboBox1.getRawValue() !== '', count);
    await settle(page);
  }

  it('shows the stored state on a fresh page', async () => {
    const page = await freshPage();
    assert.deepEqual(await pageState(page), {
      ip: '127.0.0.1', port: '12345', memo: 'NorvaMemo1\n', comboText: '',
      comboItems: ['ceshi1', 'ceshi2', 'time3'], preview: false,
    });
    const captions = await page.evaluate(() => [MainForm.NorvaButton4.getText(), MainForm.NorvaButton8.getText(),
      MainForm.NorvaCheckBox_Preview.boxLabel, MainForm.NorvaLabel1.text, MainForm.NorvaLabel2.text, MainForm.NorvaLabel3.text]);
    assert.deepEqual(captions, ['获取打印机列表', '打印示例报表', '打印预览', 'IP', '端口', '打印机列表']);
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('fills memo and combo box from the printer list, first printer selected', async () => {
    const names = ['HP LaserJet 400', '财务部打印机', 'Zebra ZD420'];
    const service = await startService(['--printers-json', JSON.stringify(names)]);
    const page = await freshPage(service.port);
    await fillPrinterList(page, names.length);
    const state = await pageState(page);
    assert.equal(state.memo, names.map((n) => n + '\n').join(''));
    assert.deepEqual(state.comboItems, names);
    assert.equal(state.comboText, names[0]);
    assert.deepEqual((await waitDialogs(page, 2)).slice(0, 2), ['链接成功', '打印成功:[object Object],[object Object],[object Object]']);
    const posts = await service.posts();
    assert.equal(posts.length, 1);
    assert.equal(posts[0].json.method, 'getprinterlist');
    if (process.env.NORVA_SCREENSHOT) {
      const box = await page.evaluate(() => { const r = MainForm._fo_.window.el.dom.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; });
      await page.screenshot({ path: process.env.NORVA_SCREENSHOT, clip: { x: box[0], y: box[1], width: box[2], height: box[3] } });
    }
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('leaves memo and list empty when the service answers with an error', async () => {
    const service = await startService(['--fail-message', 'no printers here']);
    const page = await freshPage(service.port);
    await page.getByText('获取打印机列表').click();
    assert.deepEqual(await waitDialogs(page, 2), ['链接成功', '打印失败:no printers here']);
    await settle(page);
    const state = await pageState(page);
    assert.equal(state.memo, '');
    assert.deepEqual(state.comboItems, []);
    // The combo keeps showing its last text (here the stored empty one).
    assert.equal(state.comboText, '');
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('reports a stopped service and tries to start it, after emptying memo and list', async () => {
    const service = await startService(['--refuse']);
    const page = await freshPage(service.port);
    await page.getByText('获取打印机列表').click();
    assert.deepEqual(await waitDialogs(page, 1), ['链接失败']);
    await settle(page);
    assert.deepEqual(await page.evaluate(() => window.__opened), [['Quorla://hello', '_blank']]);
    const state = await pageState(page);
    assert.equal(state.memo, '');
    assert.deepEqual(state.comboItems, []);
    assertNoPageErrors(page, [/net::ERR_CONNECTION_REFUSED/]);
    await page.context().close();
  });

  it('sends the print job with the combo text and the preview flag', async () => {
    const service = await startService(['--printers-json', JSON.stringify(['Printer A', 'Printer B'])]);
    const page = await freshPage(service.port);
    await fillPrinterList(page, 2);
    let job = await print(page, service);
    assert.deepEqual([job.json.method, job.json.PrinterName, job.json.Preview], ['printreport', 'Printer A', '0']);
    assert.match(job.body, /^\{"method":"printreport","ReportType":"gridreport",.*"Data": \[(\{[^]*?\},){4}\]\}$/);

    await page.getByText('打印预览').click();
    await page.evaluate(() => MainForm.NorvaComboBox1.setValue('Printer B'));
    job = await print(page, service);
    assert.deepEqual([job.json.PrinterName, job.json.Preview], ['Printer B', '1']);

    await page.evaluate(() => MainForm.NorvaComboBox1.setValue(''));
    job = await print(page, service);
    assert.deepEqual([job.json.PrinterName, job.json.Preview], ['', '1']);
    assert.ok(job.body.includes('"PrinterName":"","PrintOffsetX"'));
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('delivers awkward printer names exactly and runs none of them as script', async () => {
    const names = [
      'say "hi"', "O'Brien's", 'back\\slash\\', '</script><script>window.__pwned=1</script>',
      "'+(window.__pwned=2)+'", '"});window.__pwned=3;//', '打印机 №1 ✓', 'a/*b*/c', '%s %1 \\u0041',
    ];
    const service = await startService(['--printers-json', JSON.stringify(names)]);
    const page = await freshPage(service.port);
    await fillPrinterList(page, names.length);
    assert.deepEqual((await pageState(page)).comboItems, names);
    for (const name of names) {
      await page.evaluate((n) => MainForm.NorvaComboBox1.setValue(n), name);
      const job = await print(page, service);
      assert.equal(job.json.PrinterName, name);
    }
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assertNoPageErrors(page);
    await page.context().close();
  });

  it('writes the result of "mycallback" to the log, and nothing for other names', async () => {
    const page = await freshPage();
    const earlier = app.logLines().length;
    // As a page script reports back: the form object names its panel.
    await page.evaluate(() => {
      ajaxRequest(MainForm, 'mycallback', { RES: 'print job 7 done 打印完成' });
      ajaxRequest(MainForm, 'MyCallback', { RES: 'wrong case' });
      ajaxRequest(MainForm, 'mycallback', { OTHER: 'x' });
      ajaxRequest(MainForm, 'mycallback', { RES: 'after\nbreak' });
    });
    await settle(page);
    const deadline = Date.now() + 10000;
    let lines;
    while (!(lines = app.logLines().slice(earlier).filter((l) => / \[\]:/.test(l))).some((l) => l.includes('after'))) {
      if (Date.now() > deadline) break;
      await sleep(50);
    }
    const messages = lines.map((l) => l.slice(l.indexOf(' []:') + 4));
    assert.equal(messages.length, 3, lines.join('\n'));
    assert.equal(messages[0], 'print job 7 done 打印完成');
    assert.equal(messages[1], '');
    // The log keeps every entry on one line.
    assert.equal(messages[2], 'after break');
    assert.ok(!app.logLines().some((l) => l.includes('wrong case')));
    assertNoPageErrors(page);
    await page.context().close();
  });
});
