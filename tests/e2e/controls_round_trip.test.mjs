// The six controls in headless Chromium against the real server with a test
// form (controls_test_server): values typed in the browser reach the
// handlers, values set by handlers are shown, item changes reach the combo's
// drop-down list, and a button with a modal result closes its modal form.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openPage, assertNoPageErrors, typeOver } from './lib/browser.mjs';
import { startTestServer } from './lib/testserver.mjs';

let server, browser, folder, page;

// The DOM id of a control of the test form.
const idOf = (name) => page.evaluate((n) => ControlsForm[n].id, name);
const click = async (name) => page.click('#' + (await idOf(name)));
const out = () => page.evaluate(() => ControlsForm.Out.el.dom.textContent);
const waitOut = (expected) => page.waitForFunction((e) => ControlsForm.Out.el.dom.textContent === e, expected)
  .catch(async (e) => { throw new Error('label shows "' + (await out()) + '", expected "' + expected + '": ' + e.message); });
// Types text over the whole content of a field, as a user does.
const typeInto = async (name, text) => typeOver(page, '#' + (await idOf(name)) + '-inputEl', text);
const value = (name) => page.evaluate((n) => ControlsForm[n].getValue(), name);
const waitValue = (name, expected) => page.waitForFunction(([n, e]) => ControlsForm[n].getValue() === e, [name, expected])
  .catch(async (e) => { throw new Error(name + ' holds ' + JSON.stringify(await value(name)) + ': ' + e.message); });
// The combo's store records and the texts its opened drop-down list shows.
const comboItems = () => page.evaluate(() => {
  const combo = ControlsForm.Combo1;
  combo.expand();
  const shown = combo.getPicker().getNodes().map((n) => n.textContent);
  combo.collapse();
  return { store: combo.getStore().getRange().map((r) => r.get('val')), shown };
});

before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-controls-'));
  server = await startTestServer('controls_test_server', folder);
  browser = await launchBrowser();
  page = await openPage(browser);
  await page.goto(server.url);
  await page.waitForFunction(() => window.ControlsForm && ControlsForm.Out && ControlsForm.Out.rendered);
});
after(async () => {
  await page?.context().close().catch(() => {});
  await browser?.close().catch(() => {});
  if (server) await server.stop();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

describe('controls in the browser', { timeout: 120000 }, () => {
  it('renders the stored values', async () => {
    assert.equal(await value('Edit1'), 'initial');
    assert.equal(await value('Memo1'), 'first\n');
    assert.equal(await value('Check1'), false);
    assert.equal(await page.evaluate(() => ControlsForm.Check1.boxLabel), 'Check');
    assert.deepEqual(await comboItems(), { store: ['one', 'two', 'three'], shown: ['one', 'two', 'three'] });
    assertNoPageErrors(page);
  });

  it('runs the check box OnClick before OnChange with the new state', async () => {
    await page.click('#' + (await idOf('Check1')) + ' input');
    await waitOut('click:true,change:true');
    await page.click('#' + (await idOf('Check1')) + ' input');
    await waitOut('click:false,change:false');
    assertNoPageErrors(page);
  });

  it('hands typed values to the handlers, upper-cased where asked', async () => {
    await typeInto('Edit1', 'typed text');
    await typeInto('EditUpper', 'abc');
    // The field shows its text in upper case.
    const transform = await page.evaluate(() => getComputedStyle(ControlsForm.EditUpper.inputEl.dom).textTransform);
    assert.equal(transform, 'uppercase');
    // The field's value, which the page posts, is upper case as well.
    assert.equal(await value('EditUpper'), 'ABC');
    await typeInto('Memo1', 'm1\nm2\nm3');
    assert.equal(await value('Memo1'), 'm1\nm2\nm3');
    await click('ReadBtn');
    await waitOut('edit=typed text;upper=ABC;combo=@-1;check=0;memo=3');
    assertNoPageErrors(page);
  });

  it('shows values set by a handler', async () => {
    await click('SetBtn');
    await waitValue('Edit1', 'from server');
    await waitValue('EditUpper', 'LOWER TEXT');
    await waitValue('Check1', true);
    await waitValue('Combo1', 'two');
    // The values are the server's now: reading them back gives the same.
    await click('ReadBtn');
    await waitOut('edit=from server;upper=LOWER TEXT;combo=two@1;check=1;memo=3');
    assertNoPageErrors(page);
  });

  it('appends lines to the memo and then replaces its whole value', async () => {
    await click('AppendBtn');
    // The typed text ended inside its last line: the appended lines start on a line of their own.
    await waitValue('Memo1', 'm1\nm2\nm3\nline A\nline B\n');
    await click('FullBtn');
    await waitValue('Memo1', 'full\nvalue\n');
    assertNoPageErrors(page);
  });

  it('mirrors every item operation in the drop-down list', async () => {
    const steps = [
      ['AddBtn', ['one', 'two', 'three', 'added']],
      ['InsertBtn', ['inserted', 'one', 'two', 'three', 'added']],
      ['DeleteBtn', ['inserted', 'one', 'two', 'three']],
      ['ExchangeBtn', ['three', 'one', 'two', 'inserted']],
      ['ClearBtn', []],
      ['AssignBtn', ['full', 'value']],
    ];
    for (const [button, expected] of steps) {
      await click(button);
      await page.waitForFunction((e) => JSON.stringify(ControlsForm.Combo1.getStore().getRange().map((r) => r.get('val'))) === e,
        JSON.stringify(expected)).catch(async (e) => { throw new Error(button + ': ' + JSON.stringify(await comboItems()) + ' ' + e.message); });
      assert.deepEqual(await comboItems(), { store: expected, shown: expected }, button);
    }
    assertNoPageErrors(page);
  });

  it('sends a picked item to the server', async () => {
    const combo = await idOf('Combo1');
    await page.click('#' + combo + '-trigger-picker');
    await page.click('.x-boundlist-item:has-text("value")');
    await waitOut('selected=value@1');
    assert.equal(await value('Combo1'), 'value');
    assertNoPageErrors(page);
  });

  it('shows stored fonts and a font changed by a handler', async () => {
    const style = (name, inner) => page.evaluate(([n, sel]) => {
      const c = ControlsForm[n];
      const el = sel ? c.el.dom.querySelector(sel) : c.el.dom;
      const s = getComputedStyle(el);
      return { family: s.fontFamily, size: s.fontSize, weight: s.fontWeight, style: s.fontStyle, color: s.color };
    }, [name, inner]);
    const label = await style('FontLabel');
    assert.match(label.family, /Courier New/);
    assert.equal(label.size, '16px'); // 12pt
    assert.equal(label.weight, '700');
    assert.equal(label.color, 'rgb(255, 0, 0)');
    const button = await style('FontBtn', '.x-btn-inner');
    assert.equal(button.style, 'italic');
    assert.equal(button.size, '13.3333px'); // 10pt on the caption element
    await click('FontBtn');
    await page.waitForFunction(() => getComputedStyle(ControlsForm.FontLabel.el.dom).fontStyle === 'italic');
    const bigger = await style('FontLabel');
    assert.equal(bigger.size, '26.6667px'); // 20pt
    assert.equal(bigger.weight, '400');
    assertNoPageErrors(page);
  });

  it('sends a key with its shift state to the key handler', async () => {
    const input = '#' + (await idOf('KeyEdit')) + '-inputEl';
    await page.click(input);
    await page.keyboard.down('Shift');
    await page.keyboard.press('KeyA');
    await page.keyboard.up('Shift');
    await waitOut('key=65 shift=1');
    await page.keyboard.press('Control+ArrowDown');
    await waitOut('key=40 shift=4');
    assertNoPageErrors(page);
  });

  it('sends a click on a custom trigger to the trigger handler', async () => {
    const combo = await idOf('TrigCombo');
    // The custom trigger replaces the default picker trigger.
    assert.equal(await page.evaluate(() => ControlsForm.TrigCombo.getPickerTrigger().isVisible()), false);
    await page.click('#' + combo + '-trigger-t1');
    await waitOut('trigger=5 from TrigCombo');
    assertNoPageErrors(page);
  });

  it('draws the icons of icon items in the list and in the field', async () => {
    await page.click('#' + (await idOf('IconCombo')) + '-trigger-picker');
    const rows = await page.evaluate(() => ControlsForm.IconCombo.getPicker().getNodes().map((n) => {
      const icon = n.querySelector('.x-norva-combo-list-icon');
      return { text: n.textContent, cls: icon && icon.className, image: icon && icon.style.backgroundImage, width: icon && icon.style.width };
    }));
    assert.deepEqual(rows, [
      { text: 'Styled', cls: 'x-norva-combo-list-icon test-icon-a', image: '', width: '20px' },
      { text: 'Pictured', cls: 'x-norva-combo-list-icon ', image: 'url("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=")', width: '20px' },
    ]);
    await page.click('.x-boundlist-item:has-text("Pictured")');
    await waitOut('icon item Pictured@1');
    // The field shows the picked item's icon beside its text.
    assert.match(await page.evaluate(() => ControlsForm.IconCombo.norvaIconEl.dom.style.backgroundImage), /^url\("data:image\/png/);
    assertNoPageErrors(page);
  });

  it('closes a modal form through its button\'s modal result', async () => {
    await click('ModalBtn');
    await page.waitForFunction(() => window.ModalForm && ModalForm.OkBtn && ModalForm.OkBtn.isVisible());
    await page.click('#' + (await page.evaluate(() => ModalForm.OkBtn.id)));
    await waitOut('modal result 1');
    const open = await page.evaluate(() => Ext.ComponentQuery.query('window[title=Modal]').filter((w) => w.isVisible()).length);
    assert.equal(open, 0);
    assertNoPageErrors(page);
  });
});
