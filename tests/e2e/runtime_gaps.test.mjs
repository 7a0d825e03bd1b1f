// What the runtime adds to the shipped Ext JS 6.2 for generated script:
// mouse events of every component, "enddrag", element listeners written
// before a control is drawn, closeAction "close", addDocked on plain
// containers, input masks, combo icons, key preview, locked panel sizes and
// the "uresize" report.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './lib/harness.mjs';
import { MAIN_FORM_SCRIPT } from './lib/mainform.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

const open = async () => {
  const page = await h.open({ initialScript: MAIN_FORM_SCRIPT, onEvent: () => '' });
  await h.waitRequests(2);
  // The page's loading mask would take the first mouse events.
  await page.waitForSelector('#loading-mask', { state: 'detached' });
  return page;
};
const byEvt = (evt) => h.ep.requests.filter((r) => r.get('Evt') === evt);
const box = (page, sel) => page.locator(sel).boundingBox();

describe('runtime on Ext JS 6.2', { timeout: 180000 }, () => {
  it('relays mouse events of components that do not fire them, once, with position and button', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__ev = [];
      const rec = (tag) => function (c, x, y, b) { window.__ev.push([tag, c.nm, x, y, b]); };
      for (const [evt, tag] of [['click', 'click'], ['mousedown', 'down'], ['mouseup', 'up'], ['mouseover', 'over'], ['mouseout', 'out']]) {
        OB.on(evt, rec(tag));
      }
      O9.on('dblclick', rec('dbl'));
      O3.on('mousedown', rec('button down'));
      window.__buttonClicks = 0;
      O3.on('click', () => window.__buttonClicks++);
      // A listener as generated script writes it for OnMouseDown.
      OB.on('mousedown', function (P0, P1, P2, P3) { return Ext.xR('This=' + P0.nm + '&X=' + P1 + '&Y=' + P2 + '&B=' + P3, OB, 'mousedown'); });
    });
    const lb = await box(page, '#OB_id');
    await page.mouse.move(lb.x + 3, lb.y + 4);
    await page.mouse.down();
    await page.mouse.up();
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await page.mouse.move(lb.x - 20, lb.y - 20);
    await page.dblclick('#O9_id input');
    await page.click('#O3_id');
    await page.waitForFunction(() => window.__buttonClicks === 1);
    const ev = await page.evaluate(() => window.__ev);
    assert.deepEqual(ev.filter((e) => e[1] === 'OB'), [
      ['over', 'OB', 3, 4, 0], ['down', 'OB', 3, 4, 0], ['up', 'OB', 3, 4, 0], ['click', 'OB', 3, 4, 0],
      ['down', 'OB', 3, 4, 2], ['up', 'OB', 3, 4, 2], ['out', 'OB', -20, -20, 0],
    ]);
    assert.equal(ev.filter((e) => e[0] === 'dbl' && e[1] === 'O9').length, 1);
    assert.equal(ev.filter((e) => e[0] === 'button down').length, 1);
    await h.waitRequests(4);
    assert.deepEqual(byEvt('mousedown').map((r) => [r.get('This'), r.get('X'), r.get('Y'), r.get('B')]),
      [['OB', '3', '4', '0'], ['OB', '3', '4', '2']]);
    await h.finish(page);
  });

  it('fires enddrag with the new position when a drag of a component or a window ends', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__drag = [];
      window.D = O1.add({ xtype: 'component', html: 'drag', x: 10, y: 150, width: 60, height: 30, draggable: true, style: 'background:#ccc', id: 'D_id' });
      D.on('enddrag', (c, x, y) => window.__drag.push(['component', x, y]));
      O0.on('enddrag', (c, x, y) => window.__drag.push(['window', x, y]));
    });
    const drag = async (x, y, dx, dy) => {
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(x + dx * i / 5, y + dy * i / 5);
      await page.mouse.up();
    };
    const d = await box(page, '#D_id');
    await drag(d.x + 30, d.y + 15, 40, 20);
    const w = await page.evaluate(() => { const r = O0.header.el.dom.getBoundingClientRect(); const p = O0.getPosition(); return { x: r.x, y: r.y, px: p[0], py: p[1] }; });
    await drag(w.x + 100, w.y + 8, 30, 25);
    await page.waitForFunction(() => window.__drag.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__drag), [['component', 50, 170], ['window', w.px + 30, w.py + 25]]);
    await h.finish(page);
  });

  it('defers element listeners written before a control is drawn, and only for the script that created it', async () => {
    // As the page's initial script and as an answer's script write them.
    const create = (n, y) => 'O' + n + '=new Ext.form.field.Text({name:"O' + n + '",x:10,y:' + y + ',width:100,id:"O' + n + '_id"});O' + n + '.nm="O' + n + '";' +
      '_cdo_("NorvaEdit' + n + '",O' + n + ',null,"MainForm");' +
      'O' + n + '.inputEl.on("click",function(){window.__hits.push("O' + n + ' inputEl")});' +
      'O' + n + '.el.on("dblclick",function(){window.__hits.push("O' + n + ' el")});';
    const page = await h.open({
      initialScript: 'window.__hits=[];' + MAIN_FORM_SCRIPT + create(30, 190) + 'O1.add(O30);',
      onEvent: (r) => (r.get('Evt') === 'more' ? create(35, 220) + 'O1.add(O35);' : ''),
    });
    await h.waitRequests(2);
    await page.waitForSelector('#loading-mask', { state: 'detached' });
    await page.evaluate(() => Ext.xR('', O3, 'more'));
    await page.waitForFunction(() => window.O35 && O35.rendered);
    for (const id of ['O30', 'O35']) {
      await page.click('#' + id + '_id input');
      await page.dblclick('#' + id + '_id input');
    }
    await page.waitForFunction(() => window.__hits.includes('O35 el'));
    assert.deepEqual(await page.evaluate(() => window.__hits.filter((x, i, a) => a.indexOf(x) === i)),
      ['O30 inputEl', 'O30 el', 'O35 inputEl', 'O35 el']);
    // Ext JS reading the members of a control that is not drawn yet, in the
    // same script and after it, sees them missing.
    const during = await page.evaluate(() => {
      O31 = new Ext.form.field.Text({ name: 'O31', value: 'v' }); O31.nm = 'O31';
      _cdo_('NorvaEdit31', O31, null, 'MainForm');
      O31.inputEl.on('click', function () {});
      return O31.getRawValue();
    });
    assert.equal(during, 'v');
    assert.deepEqual(await page.evaluate(() => { O31.setValue('w'); return [O31.inputEl, O31.el, O31.getValue()]; }), [undefined, undefined, 'w']);
    await h.finish(page);
  });

  it('destroys windows and panels whose closeAction is "close" and docks items on plain containers', async () => {
    const page = await open();
    const seen = await page.evaluate(() => {
      const w = new Ext.window.Window({ closeAction: 'close', width: 200, height: 100, title: 'w' });
      w.show();
      w.close();
      const p = new Ext.panel.Panel({ closeAction: 'close', closable: true, renderTo: document.body, width: 100, height: 50, title: 'p' });
      p.close();
      const item = (name, dock) => ({ xtype: 'component', html: name, itemId: name, dock });
      const c = new Ext.container.Container({ renderTo: document.body, items: [item('mid')] });
      c.addDocked(item('top', 'top'));
      c.addDocked([item('bottom', 'bottom'), item('left', 'left')]);
      c.addDocked(item('bottom2', 'bottom'));
      return {
        window: w.destroyed, panel: p.destroyed,
        items: c.items.getRange().map((i) => i.itemId),
        dom: [...c.el.dom.querySelectorAll('.x-component')].map((e) => e.textContent),
      };
    });
    const order = ['top', 'left', 'mid', 'bottom2', 'bottom'];
    assert.deepEqual(seen, { window: true, panel: true, items: order, dom: order });
    await h.finish(page);
  });

  it('edits through input masks and sets masked values', async () => {
    const page = await open();
    await page.evaluate(() => {
      O32 = new Ext.form.field.Text({ name: 'O32', x: 10, y: 190, width: 140, id: 'O32_id', norvaInpMaskObj: { mask: '(999) 999-9999' } }); O32.nm = 'O32';
      O33 = new Ext.form.field.Text({ name: 'O33', x: 160, y: 190, width: 80, id: 'O33_id', norvaInpMaskObj: { mask: 'aa-99', placeholder: '#' } }); O33.nm = 'O33';
      O1.add([O32, O33]);
    });
    const shown = (id) => page.evaluate((i) => [window[i].inputEl.dom.value, window[i].getValue()], id);
    await page.click('#O32_id input');
    assert.deepEqual(await shown('O32'), ['(___) ___-____', ''], 'focused and empty: the mask shows, the value is empty');
    await page.keyboard.type('55a51234');
    assert.deepEqual(await shown('O32'), ['(555) 123-4___', '(555) 123-4___']);
    await page.keyboard.press('Backspace');
    assert.deepEqual(await shown('O32'), ['(555) 123-____', '(555) 123-____']);
    await page.evaluate(() => _sfv_(O32, 0, '5550001111'));
    assert.deepEqual(await shown('O32'), ['(555) 000-1111', '(555) 000-1111']);
    await page.click('#O33_id input');
    await page.keyboard.type('x1y23');
    assert.deepEqual(await shown('O33'), ['xy-23', 'xy-23']);
    // The whole text selected, then deleted: the selection is made and checked
    // directly, since a select-all key that the loaded CI machine once lost
    // is not what this test is about.
    await page.evaluate(() => O33.inputEl.dom.setSelectionRange(0, O33.inputEl.dom.value.length));
    await page.waitForFunction(() => { const d = O33.inputEl.dom; return d.selectionStart === 0 && d.selectionEnd === d.value.length; });
    await page.keyboard.press('Delete');
    await page.click('#O9_id input');
    assert.deepEqual(await shown('O33'), ['', ''], 'a mask with no slot filled is left empty');
    await h.finish(page);
  });

  it('shows the icon of the selected combo item', async () => {
    const page = await open();
    const gif = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
    const seen = await page.evaluate((url) => {
      const s = new Ext.data.Store({ fields: ['id', 'val', 'icon'], data: [['0', 'Printer', { iconStr: 'icon-printer' }], ['1', 'Fax', { iconUrl: url }], ['2', 'Plain']] });
      window.C = O1.add({ xtype: 'combo', store: s, displayField: 'val', valueField: 'val', queryMode: 'local', hasIcon: { width: '16px', height: '12px' }, x: 10, y: 190, width: 150 });
      // The same setting given inside the list configuration.
      const L = O1.add({ xtype: 'combo', store: s, displayField: 'val', valueField: 'val', queryMode: 'local', listConfig: { hasIcon: { width: '20px', height: '20px' } }, x: 200, y: 190, width: 150, value: 'Printer' });
      const state = () => {
        const el = C.norvaIconEl;
        return { cls: el.dom.className, bg: el.dom.style.backgroundImage, shown: el.isVisible(), w: el.getWidth(), h: el.getHeight() };
      };
      const out = [];
      C.setValue('Printer'); out.push(state());
      C.setValue('Fax'); out.push(state());
      C.setValue('Plain'); out.push(state().shown);
      out.push(C.inputEl.getStyle('padding-left'));
      out.push([L.norvaIconEl.dom.className, L.norvaIconEl.getWidth()]);
      return out;
    }, gif);
    assert.deepEqual(seen, [
      { cls: 'x-norva-combo-icon icon-printer', bg: '', shown: true, w: 16, h: 12 },
      { cls: 'x-norva-combo-icon', bg: 'url("' + gif + '")', shown: true, w: 16, h: 12 },
      false, '22px', ['x-norva-combo-icon icon-printer', 20],
    ]);
    await h.finish(page);
  });

  it('lets a form with key preview see key events before its controls', async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__keys = [];
      O1.keyprv = true;
      O1.on('keydown', (p, e) => window.__keys.push(['form', p.nm, e.getKey()]));
      O9.on('keydown', (f, e) => window.__keys.push(['field', f.nm, e.getKey()]));
    });
    await page.click('#O9_id input');
    await page.keyboard.press('a');
    await page.evaluate(() => { O1.keyprv = false; });
    await page.keyboard.press('b');
    assert.deepEqual(await page.evaluate(() => window.__keys), [['form', 'O1', 65], ['field', 'O9', 65], ['field', 'O9', 66]]);
    await h.finish(page);
  });

  it('keeps a size sent for a panel while its size is locked and applies it when the panel is expanded', async () => {
    const page = await open();
    const size = () => page.evaluate(() => [P.getWidth(), P.collapsed ? 'collapsed' : P.getHeight()]);
    await page.evaluate(() => {
      window.P = new Ext.panel.Panel({ title: 'P', collapsible: true, animCollapse: false, renderTo: document.body, width: 120, height: 80 });
      P.sizeLocked = true;
      P.collapse();
    });
    await page.waitForFunction(() => P.collapsed && P.getHeight() < 80);
    await page.evaluate(() => { _ssz_(P, 200, 150); P.sizeLocked = false; });
    await page.waitForTimeout(200);
    assert.deepEqual(await size(), [120, 'collapsed'], 'the size waits while the panel is collapsed');
    await page.evaluate(() => P.expand());
    await page.waitForFunction(() => !P.collapsed && P.getWidth() === 200 && P.getHeight() === 150);
    await page.evaluate(() => _ssz_(P, 180, 90));
    assert.deepEqual(await size(), [180, 90], 'without the lock a size applies at once');
    await h.finish(page);
  });

  it('reports a resized browser window to the main form as "uresize" once the size settles', async () => {
    const page = await open();
    await page.setViewportSize({ width: 900, height: 600 });
    await page.setViewportSize({ width: 1000, height: 640 });
    await h.waitRequests(3);
    await page.waitForTimeout(500);
    assert.deepEqual(byEvt('uresize').map((r) => [r.get('Obj'), r.get('w'), r.get('h')]), [['O1', '1000', '640']]);
    await h.finish(page);
  });
});
