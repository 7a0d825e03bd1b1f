// The timer, page control, chart and grid in headless Chromium against the
// real server with a test form (components_test_server): timer ticks reach
// their handler and stop when the timer is disabled or its form is freed,
// tab changes go both ways, the chart draws and redraws its series, and the
// grid shows its rows and posts the clicked one.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openPage, assertNoPageErrors } from './lib/browser.mjs';
import { startTestServer } from './lib/testserver.mjs';

let server, browser, folder, page;
// Event requests the page sent, by event name.
const sent = {};

const idOf = (name) => page.evaluate((n) => ComponentsForm[n].id, name);
const click = async (name) => page.click('#' + (await idOf(name)));
const text = (name) => page.evaluate((n) => ComponentsForm[n].el.dom.textContent, name);
const waitText = (name, test, what) => page.waitForFunction(([n, src]) => new Function('t', 'return ' + src)(ComponentsForm[n].el.dom.textContent), [name, test])
  .catch(async (e) => { throw new Error(name + ' shows "' + (await text(name)) + '", expected ' + what + ': ' + e.message); });
const waitOut = (expected) => waitText('Out', 't === ' + JSON.stringify(expected), JSON.stringify(expected));
// No page error and no alert (a malformed answer shows one).
const assertClean = (p) => {
  assertNoPageErrors(p);
  assert.deepEqual(p.norvaDialogs || [], []);
};
const ticks = async () => Number((await text('TickOut')).replace('ticks=', ''));

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-components-'));
  server = await startTestServer('components_test_server', folder);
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
    assertClean(page);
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
    assertClean(page);
  });

  it('stops the timer of a freed form: no event for it and no page error', async () => {
    await click('OpenBtn');
    await waitOut('opened');
    await page.waitForFunction(() => window.TimerForm && Object.keys(norvaVars._timers).length === 2);
    await page.waitForTimeout(800);
    await click('FreeBtn');
    await waitText('Out', 't.startsWith("freed after ")', 'the freed line');
    const atFree = Number((await text('Out')).replace('freed after ', ''));
    assert.ok(atFree >= 1, 'the form timer ticked ' + atFree + ' times');
    const formTicksSent = sent.timer;
    await page.waitForTimeout(800);
    // The browser object of the freed form's timer is gone and sends nothing.
    assert.equal(await page.evaluate(() => Object.keys(norvaVars._timers).length), 1);
    assert.ok(sent.timer - formTicksSent <= 1, 'timer requests after the free: ' + (sent.timer - formTicksSent));
    assertClean(page);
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
    assertClean(page);
  });

  // The texts of the series and cells that must arrive as they are.
  const NASTY = 'q"\'\\</script>\u2028';

  // What the chart shows: store records, points drawn per series, series titles.
  const chartState = (p) => p.evaluate(() => {
    const c = ComponentsForm.Rates;
    return {
      drawn: !!c.el.dom.querySelector('svg, canvas'),
      records: c.getStore().getCount(),
      // The series array has a "map" member of its own.
      points: Array.from(c.getSeries()).map((s) => { const sp = s.getSprites()[0]; return sp && sp.attr.dataY ? sp.attr.dataY.length : 0; }),
      titles: Array.from(c.getSeries()).map((s) => s.getTitle()),
      labels: c.getStore().collect('x'),
    };
  });
  const waitPoints = (p, n) => p.waitForFunction((count) => {
    const c = window.ComponentsForm && ComponentsForm.Rates;
    return !!c && c.getStore().getCount() === count &&
      Array.from(c.getSeries()).every((s) => { const sp = s.getSprites()[0]; return sp && sp.attr.dataY && sp.attr.dataY.length === count; });
  }, n);

  it('draws the chart of a page that carries the charts package and redraws it after loadData', async () => {
    assert.ok(await page.evaluate(() => !!document.querySelector('script[src$="/build/packages/charts/classic/charts.js"]')));
    assert.ok(await page.evaluate(() => !!document.querySelector('link[href$="/charts/classic/classic/resources/charts-all.css"]')));
    await waitPoints(page, 1);
    const first = await chartState(page);
    assert.deepEqual(first, { drawn: true, records: 1, points: [1, 1], titles: ['Requests', NASTY], labels: ['p0'] });
    await click('PointBtn');
    await waitOut('points=3');
    await waitPoints(page, 3);
    await click('PointBtn');
    await click('PointBtn');
    await waitOut('points=5');
    await waitPoints(page, 5);
    // At most 5 points: the oldest went.
    assert.deepEqual((await chartState(page)).labels, ['q1', 'p3', 'q3', 'p5', 'q5']);
    assertClean(page);
  });

  it('shows the grid rows as text and posts the clicked and selected rows', async () => {
    const cell = (row, col) => page.evaluate(([r, c]) =>
      ComponentsForm.Live.getView().getNode(r).querySelectorAll('.x-grid-cell-inner')[c].textContent, [row, col]);
    await click('RowsBtn');
    await waitOut('rows round 1');
    await page.waitForFunction(() => ComponentsForm.Live.getStore().getCount() === 3);
    assert.equal(await cell(1, 0), NASTY);
    assert.equal(await cell(2, 1), '30');
    await page.click('#' + (await page.evaluate(() => ComponentsForm.Live.getView().getNode(1).id)));
    await waitOut('click row=1 intact');
    await page.keyboard.press('ArrowDown');
    await waitOut('select row=2');
    // New rows keep the server's row selected and report no selection back.
    const selections = sent.selectionchange;
    await click('RowsBtn');
    await waitOut('rows round 2');
    await page.waitForFunction(() => ComponentsForm.Live.getView().getNode(0).textContent.includes('2'));
    assert.equal(await page.evaluate(() => {
      const g = ComponentsForm.Live;
      return g.getStore().indexOf(g.getSelectionModel().getSelection()[0]);
    }), 2);
    await page.waitForTimeout(300);
    assert.equal(sent.selectionchange, selections);
    assertClean(page);
  });

  it('loads the charts package into a page built without it', async () => {
    const late = await openPage(browser);
    try {
      await late.goto(server.url + '?late=1');
      await late.waitForFunction(() => window.ComponentsForm && ComponentsForm.ChartBtn && ComponentsForm.ChartBtn.rendered);
      assert.equal(await late.evaluate(() => !!(Ext.chart && Ext.chart.CartesianChart)), false);
      await late.click('#' + (await late.evaluate(() => ComponentsForm.ChartBtn.id)));
      await late.waitForFunction(() => ComponentsForm.Out.el.dom.textContent === 'chart made')
        .catch((e) => { throw new Error(e.message + '\n' + late.norvaErrors.join('\n')); });
      await waitPoints(late, 1);
      const state = await chartState(late);
      assert.equal(state.drawn, true);
      assert.deepEqual(state.titles, ['Requests', NASTY]);
      assertClean(late);
    } finally {
      await late.context().close();
    }
  });
});
