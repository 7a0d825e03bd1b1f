// Runtime calls of generated script on the shipped Ext JS: every Ext JS
// member that generated script uses, the additions to Ext JS 6.2, element
// and layout calls, masks, key handling and the object registry.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, postedValues } from './lib/harness.mjs';
import { MAIN_FORM_SCRIPT } from './lib/mainform.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

const open = (onEvent = () => '') => h.open({ initialScript: MAIN_FORM_SCRIPT, onEvent });
const byEvt = (evt) => h.ep.requests.filter((r) => r.get('Evt') === evt);

// Every Ext JS method and global that generated script calls.
const MEMBERS = {
  'Ext.window.Window': ['show', 'close', 'maximize', 'add', 'setAlwaysOnTop', 'on', 'un', 'getEl', 'destroy', 'setTitle', 'center', 'setElProp'],
  'Ext.window.MessageBox': ['show', 'setAlwaysOnTop'],
  'Ext.form.Panel': ['render', 'destroy', 'add', 'addDocked', 'setBodyStyle', 'setIconCls', 'setIcon', 'update', 'setTitle',
    'collapse', 'expand', 'getWidth', 'getHeight', 'setScrollable', 'setBodyProp', 'showMask', 'hideMask'],
  'Ext.panel.Panel': ['setBodyProp', 'setBodyStyle', 'setTitle', 'collapse', 'expand', 'update', 'addDocked'],
  'Ext.container.Container': ['add', 'addDocked', 'setScrollable', 'setElProp'],
  'Ext.container.Viewport': ['on', 'add'],
  'Ext.Component': ['show', 'hide', 'setDisabled', 'setElProp', 'addToTab', 'showMask', 'hideMask', 'setMargin',
    'initDraggable', 'updateLayout', 'addCls', 'setSize', 'setPosition', 'setPagePosition', 'focus', 'mask', 'unmask'],
  'Ext.button.Button': ['setText', 'setScale', 'setIconCls', 'setIcon'],
  'Ext.form.Label': ['setText'],
  'Ext.form.field.Checkbox': ['setBoxLabel', 'setValue', 'getValue', 'setFieldStyle', 'setReadOnly', 'setFieldLabel', 'setLabelAlign'],
  'Ext.form.field.Text': ['setFieldStyle', 'setEmptyText', 'setFieldLabel', 'setLabelAlign', 'setLabelWidth', 'setReadOnly',
    'setInputType', 'getValue', 'setValue'],
  'Ext.form.field.TextArea': ['setFieldStyle', 'setEmptyText', 'setFieldLabel', 'setLabelAlign', 'setReadOnly', 'getValue', 'setValue'],
  'Ext.form.field.ComboBox': ['setEditable', 'getPickerTrigger', 'onTriggerClick', 'setFieldStyle', 'addCls', 'setLabelAlign'],
  'Ext.form.FieldSet': ['setTitle', 'add'],
  'Ext.data.Store': ['removeAll', 'add', 'insert', 'getAt', 'removeAt', 'setData', 'loadRawData'],
  'Ext.data.Model': ['set', 'get'],
  'Ext.util.TaskRunner': ['start', 'stopAll'],
  'Ext.util.MixedCollection': ['add', 'clear'],
  'Ext.event.Event': ['getCharCode', 'getKey'],
  'Ext.dom.Element': ['fadeOut', 'remove', 'setStyle', 'down', 'query'],
};
const GLOBALS = ['Ext.application', 'Ext.get', 'Ext.getBody', 'Ext.DomHelper.append', 'Ext.util.TextMetrics', 'Ext.Ajax.setTimeout',
  'Ext.Loader.setConfig', 'Ext.Loader.loadScript', 'Ext.require', 'Ext.syncRequire', 'Ext.defer', 'Ext.create', 'Ext.toast',
  'Ext.emptyFn', 'Ext.util.Format', 'Ext.Msg', 'Ext.MessageBox.YES', 'Ext.MessageBox.NO', 'Ext.MessageBox.OK', 'Ext.MessageBox.CANCEL',
  'Ext.Msg.WARNING', 'Ext.Msg.ERROR', 'Ext.Msg.INFO', 'Ext.Msg.QUESTION', 'Ext.Component.DIRECTION_TOP', 'Ext.Component.DIRECTION_LEFT',
  'Ext.Component.DIRECTION_RIGHT', 'Ext.Component.DIRECTION_BOTTOM', 'Ext.ux.field.plugin.Clearable', 'Ext.xR', 'Ext.xReq',
  'ajaxRequest', 'ajaxRequestNoParams', 'norvaDelete', '_pd_', '_cdo_', '_coe_', '_coxe_', '_gv_', '_sfv_', '_rsov_', '_xl_', '_gkp_',
  '_gkc_', '_pss_', '_asst_', '_gci_', '_saf_', '_sdf_', '_shmask_', '_hdmask_', '_axy_', '_cwk_', '_dko_', '_sps_', '_ssz_',
  'addLoginResizeEvent', 'showBrowserWarning', 'AjaxSuccess', 'AjaxFailure', 'retfalse', '_clat_', '_ifrm_', '_cunld_',
  'showMask', 'hideMask', 'setElProp', 'norvaVars._timers', 'norvaSyncObj'];

describe('runtime calls', { timeout: 180000 }, () => {
  it('provides every Ext JS member and runtime function that generated script calls', async () => {
    const page = await open();
    const missing = await page.evaluate(({ members, globals }) => {
      const out = [];
      for (const [cls, ms] of Object.entries(members)) {
        const C = Ext.ClassManager.get(cls);
        if (!C) { out.push(cls); continue; }
        for (const m of ms) if (typeof C.prototype[m] !== 'function') out.push(cls + '.' + m);
      }
      for (const g of globals) {
        const v = g.split('.').reduce((o, k) => (o == null ? undefined : o[k]), window);
        if (v === undefined || v === null) out.push(g);
      }
      return out;
    }, { members: MEMBERS, globals: GLOBALS });
    assert.deepEqual(missing, []);
    await h.finish(page);
  });

  it('gives the Ext JS 6.2 additions their later behaviour', async () => {
    const page = await open((r) => (r.get('Evt') === 'beforeclose' ? '' : ''));
    await h.waitRequests(2);
    const seen = await page.evaluate(() => {
      const rect = (el) => el.dom.getBoundingClientRect();
      O9.setFieldLabel('IP');
      O9.setLabelAlign('top');
      const top = rect(O9.labelEl).bottom <= rect(O9.inputEl).top + 1;
      O9.setLabelAlign('right');
      O9.setLabelWidth(40);
      const right = O9.labelEl.hasCls(O9.rightLabelCls) && Math.round(rect(O9.labelEl).width) === 45 &&
        rect(O9.labelEl).right <= rect(O9.inputEl).left + 1;
      OA.setInputType('password');
      O5.getPickerTrigger().hide();
      O5.getPickerTrigger().hideOnReadOnly = false;
      O5.setEditable(false);
      const c = new Ext.Component({ beforeinit: function (cfg) { window.__bi = this; cfg.html = 'set before init'; }, renderTo: Ext.getBody() });
      return {
        top, right, type: OA.inputEl.dom.type, pickerHidden: !O5.getPickerTrigger().isVisible(),
        readonly: O5.inputEl.dom.readOnly, beforeinit: window.__bi === c && c.el.dom.textContent === 'set before init',
      };
    });
    assert.deepEqual(seen, { top: true, right: true, type: 'password', pickerHidden: true, readonly: true, beforeinit: true });
    // The clear button empties the field and reports the change.
    await page.evaluate(() => {
      O30 = new Ext.form.field.Text({ value: 'abc', x: 10, y: 200, width: 120, name: 'O30',
        plugins: [Ext.create('Ext.ux.field.plugin.Clearable', {})] });
      O30.on('change', function (f, v) { window.__cleared = v; });
      O1.add(O30);
    });
    await page.click('.x-norva-clear-btn');
    assert.deepEqual(await page.evaluate(() => [O30.getValue(), window.__cleared,
      getComputedStyle(document.querySelector('.x-norva-clear-btn')).display]), ['', '', 'none']);
    // Client-side case conversion and text drops.
    await page.evaluate(() => { O9.norvaCase = 'up'; O9.setValue(''); });
    await page.click('#O9_id input');
    await page.keyboard.type('abc');
    const drops = await page.evaluate(() => {
      const drop = (f) => { const e = new Event('drop', { bubbles: true, cancelable: true }); f.inputEl.dom.dispatchEvent(e); return e.defaultPrevented; };
      O31 = new Ext.form.field.Text({ allowTextDrop: true, renderTo: Ext.getBody() });
      return [drop(O9), drop(O31)];
    });
    assert.equal(await page.evaluate(() => O9.getValue()), 'ABC');
    assert.deepEqual(drops, [true, false]);
    // While retfalse.beforeclose is set, closing only reports to the server.
    await page.click('#O0_id .x-tool-close');
    await page.waitForFunction(() => window.__x === undefined && true);
    const bc = async () => { for (let i = 0; i < 100 && !byEvt('beforeclose').length; i++) await page.waitForTimeout(20); return byEvt('beforeclose').length; };
    assert.equal(await bc(), 1);
    assert.equal(await page.evaluate(() => !O0.destroyed && O0.isVisible()), true);
    await page.evaluate(() => { O0.retfalse.beforeclose = 0; O0.close(); });
    assert.equal(await page.evaluate(() => O0.destroyed || !O0.isVisible()), true);
    await h.finish(page);
  });

  it('sets element styles and attributes for every kind code', async () => {
    const page = await open();
    const cases = [
      { call: 'O3.setElProp("background-color","#FF0000",0)', read: 'getComputedStyle(O3.el.dom).backgroundColor', want: 'rgb(255, 0, 0)' },
      { call: 'O3.setElProp({"color":"#00FF00","font-weight":"bold"},null,0)', read: '[getComputedStyle(O3.el.dom).color,getComputedStyle(O3.el.dom).fontWeight]', want: ['rgb(0, 255, 0)', '700'] },
      { call: 'O3.setElProp("title","Print the list",2)', read: 'O3.el.dom.title', want: 'Print the list' },
      { call: 'O3.setElProp({"font-style":"italic"},null,1,".x-btn-inner")', read: 'getComputedStyle(O3.el.down(".x-btn-inner",true)).fontStyle', want: 'italic' },
      { call: 'O3.setElProp("text-align","center",1,".x-btn-inner")', read: 'O3.el.down(".x-btn-inner",true).style.textAlign', want: 'center' },
      { call: 'O9.setElProp("border","none",1,".x-form-text-wrap")', read: 'getComputedStyle(O9.el.down(".x-form-text-wrap",true)).borderTopStyle', want: 'none' },
      { call: 'O9.setElProp("background-color","#0000FF",1,"inputEl")', read: 'getComputedStyle(O9.inputEl.dom).backgroundColor', want: 'rgb(0, 0, 255)' },
      { call: 'O9.setElProp("cursor","pointer",3,null,false,"inputEl")', read: 'getComputedStyle(O9.inputEl.dom).cursor', want: 'pointer' },
      { call: 'O9.setElProp("direction","rtl",3,null,false,"bodyEl")', read: 'getComputedStyle(O9.bodyEl.dom).direction', want: 'rtl' },
      { call: 'O9.setElProp("maxLength","5",2,null,false,"inputEl")', read: 'O9.inputEl.dom.maxLength', want: 5 },
      { call: 'OB.setElProp("textAlign","right",3)', read: 'getComputedStyle(OB.el.dom).textAlign', want: 'right' },
      { call: 'O9.setElProp("border","thin solid gray",4)', read: 'getComputedStyle((O9.triggerWrap||O9.inputWrap).dom).borderTopStyle', want: 'solid' },
      { call: 'O1.setBodyProp("background-color","#FFFF00")', read: 'getComputedStyle(O1.body.dom).backgroundColor', want: 'rgb(255, 255, 0)' },
      { call: 'O32=new Ext.button.Button({text:"x"});O32.setElProp("title","later",2);O1.add(O32)', read: 'O32.el.dom.title', want: 'later' },
      { call: 'O0.setElProp("cursor","move",3,null,false,"header")', read: 'getComputedStyle(O0.header.el.dom).cursor', want: 'move' },
    ];
    for (const c of cases) {
      const got = await page.evaluate((x) => { (0, eval)(x.call); return (0, eval)(x.read); }, c);
      assert.deepEqual(got, c.want, c.call);
    }
    const pos = await page.evaluate(() => {
      _sps_(O9, 70, null, false, null);
      _ssz_(O9, 150, undefined);
      const a = [O9.getLocalXY()[0], O9.getLocalXY()[1], O9.getWidth()];
      _sps_(OA, null, 120, false, null);
      return a.concat(OA.getLocalXY());
    });
    assert.deepEqual(pos, [70, 56, 150, 64, 120]);
    await h.finish(page);
  });

  it('masks a control while its request runs, masks the page behind a modal form and keeps windows on screen', async () => {
    const page = await open((r) => (r.get('Evt') === 'click' ? { body: 'window.__done=1;', delay: 500 } : ''));
    await h.waitRequests(2);
    await page.evaluate(() => { O3.norvaMask = { ldMask: true, maskMsg: 'Working', maskUseMsg: true, maskAttribs: { color: '#000000', opacity: 0.3 } }; });
    await page.click('#O3_id');
    const during = await page.evaluate(() => {
      const m = O3.el.down('.x-mask', true);
      return m && { visible: m.offsetParent !== null, text: O3.el.dom.textContent.includes('Working'), color: m.style.backgroundColor, opacity: m.style.opacity };
    });
    assert.deepEqual(during, { visible: true, text: true, color: 'rgb(0, 0, 0)', opacity: '0.3' });
    await page.waitForFunction(() => window.__done === 1);
    assert.equal(await page.evaluate(() => { const m = O3.el.down('.x-mask', true); return !m || m.offsetParent === null; }), true);
    const masks = await page.evaluate(() => {
      O33 = new Ext.window.Window({ title: 'Dialog', width: 200, height: 100, x: 2000, y: 2000 });
      O33.show('');
      _axy_(O33);
      const xy = O33.getXY();
      _shmask_(O33, false, true);
      const m = document.querySelector('.x-norva-page-mask');
      const shown = [getComputedStyle(m).display, parseInt(m.style.zIndex, 10) === parseInt(O33.el.getStyle('z-index'), 10) - 1];
      _hdmask_(O33, true);
      return { inside: xy[0] + 200 <= Ext.Element.getViewportWidth() && xy[1] + 100 <= Ext.Element.getViewportHeight() && xy[0] >= 0,
        shown, gone: document.querySelector('.x-norva-page-mask') === null };
    });
    assert.deepEqual(masks, { inside: true, shown: ['block', true], gone: true });
    await h.finish(page);
  });

  it('handles document keys as _dko_ and the navigation and monitored keys say', async () => {
    const page = await open((r) => '');
    await h.waitRequests(2);
    const keys = await page.evaluate(() => {
      const press = (opts, init, target, type) => {
        _dko_(opts);
        const e = new KeyboardEvent(type || 'keydown', Object.assign({ bubbles: true, cancelable: true }, init));
        (target || document.body).dispatchEvent(e);
        return e.defaultPrevented;
      };
      const input = O9.inputEl.dom;
      const r = {
        bsOutside: press({ BS: true }, { keyCode: 8 }), bsInInput: press({ BS: true }, { keyCode: 8 }, input),
        bsOff: press({}, { keyCode: 8 }), f5: press({ F5: true }, { keyCode: 116 }), ctrlR: press({ F5: true }, { keyCode: 82, ctrlKey: true }),
        esc: press({ ESC: true }, { keyCode: 27 }), tab: press({ tab: true }, { keyCode: 9 }), all: press({ all: true }, { keyCode: 27 }),
      };
      _dko_({ rClick: true });
      const cm = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.body.dispatchEvent(cm);
      r.rClick = cm.defaultPrevented;
      _cwk_();
      r.cleared = press(null, { keyCode: 116 }) === false;
      return r;
    });
    assert.deepEqual(keys, { bsOutside: true, bsInInput: false, bsOff: false, f5: true, ctrlR: true, esc: true, tab: true, all: true, rClick: true, cleared: true });
    // Navigation: Enter moves on in tab order, Tab cycles, Ctrl+Enter submits with the field values.
    await page.evaluate(() => {
      _dko_({});
      O1.gNavigate = { e: true, t: true, c: true, gn: { k: 13, h: false, s: 0 }, gs: { k: 13, h: false, s: 4 } };
    });
    await page.click('#O9_id input');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => OA.hasFocus), true, 'Enter moves to the next field');
    await page.evaluate(() => O10.focus());
    await page.waitForFunction(() => O10.hasFocus);
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => O3.hasFocus), true, 'Tab cycles to the first control');
    await page.click('#O9_id input');
    await page.keyboard.type('9');
    await page.keyboard.press('Control+Enter');
    for (let i = 0; i < 100 && !byEvt('submit').length; i++) await page.waitForTimeout(20);
    assert.deepEqual(postedValues(byEvt('submit')[0]), { O9: '\u00021\u0002\u0002127.0.0.19' });
    assert.equal(byEvt('submit')[0].get('Obj'), 'O1');
    // Monitored keys go to the active form as "keydown".
    await page.evaluate(() => { O1.gNavigate = {}; norvaVars.mKeys = { e: true, a: [{ ks: 112, ke: 123 }] }; });
    await page.keyboard.press('Shift+F2');
    for (let i = 0; i < 100 && !byEvt('keydown').length; i++) await page.waitForTimeout(20);
    const kd = byEvt('keydown')[0];
    assert.deepEqual([kd.get('Obj'), kd.get('key'), kd.get('ss')], ['O1', '113', '1']);
    await h.finish(page);
  });

  it('registers objects, client events and runtime events, and destroys objects', async () => {
    const page = await open();
    await h.waitRequests(2);
    const seen = await page.evaluate(() => {
      _coe_(MainForm, 'NorvaEdit_x', null, 'focus', function () { window.__focused = this.nm; });
      _coxe_(MainForm, 'NorvaButton4', null, 'beforeajax', function (o, evt) { window.__asked = evt; return false; });
      O34 = new Ext.form.field.Text({ name: 'O34', x: 10, y: 170 });
      O34.nm = 'O34';
      _cdo_('NorvaEdit_x', O34, null, 'MainForm', function (o, f) { window.__after = [this === o, f === MainForm]; });
      O1.add(O34);
      O34.focus();
      return { reg: MainForm.NorvaEdit_x === O34, after: window.__after };
    });
    assert.deepEqual(seen, { reg: true, after: [true, true] });
    await page.waitForFunction(() => window.__focused === 'O34');
    const n = h.ep.requests.length;
    await page.click('#O3_id');
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__asked), 'click');
    assert.equal(h.ep.requests.filter((r) => r.get('Evt') === 'click').length, 0, 'beforeajax returning false cancels the request');
    assert.ok(h.ep.requests.length >= n);
    const gone = await page.evaluate(() => {
      norvaDelete(O34);
      norvaDelete('O6');
      const p = new Ext.panel.Panel({ renderTo: Ext.getBody(), items: [{ xtype: 'component', manualDestroy: true, itemId: 'kept' }] });
      const kept = p.down('#kept');
      p.destroy();
      const alive = !kept.destroyed;
      kept.manualDestroy = false;
      kept.destroy();
      return { edit: window.O34 === undefined && MainForm.NorvaEdit_x === undefined, store: window.O6 === undefined,
        storeReg: norvaObj(MainForm, 'NorvaComboBox1', 'store') === null, alive, destroyed: kept.destroyed === true };
    });
    assert.deepEqual(gone, { edit: true, store: true, storeReg: true, alive: true, destroyed: true });
    await h.finish(page);
  });

  it('converts values, dates and key events to parameter text', async () => {
    const page = await open();
    const v = await page.evaluate(() => {
      const key = (code, ch, mods) => Object.assign({ getKey: () => code, getCharCode: () => ch }, mods);
      const d = _pd_('20190909122112');
      return {
        date: [d.getFullYear(), d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()],
        badDate: _pd_('2019'),
        xl: [_xl_(true), _xl_(false), _xl_(null), _xl_('a&b c'), _xl_(12.5), _xl_(['x', 'y']), decodeURIComponent(_xl_(d))],
        keys: [_gkc_(O9, key(13, 0)), _gkp_(O9, key(0, 0x4E2D)), _pss_(O9, key(0, 0, { shiftKey: true, ctrlKey: true })), _pss_(O9, key(0, 0, { altKey: true }))],
        asst: (O9.inputEl.dom.setSelectionRange(2, 5), _asst_(O9)),
        ci: _gci_().split(';').map((p) => p.split('=')[0]),
        frames: [document.querySelector('iframe[name="FRM_ABCDEFGHIJ18F3A"]') !== null, Download.tagName],
      };
    });
    assert.deepEqual(v, {
      date: [2019, 9, 9, 12, 21, 12], badDate: null,
      xl: ['true', 'false', '', 'a%26b%20c', '12.5', 'x%2Cy', '\u0003d\u000320190909122112'],
      keys: ['13', '%E4%B8%AD', '5', '2'],
      asst: '&selStart=2&selEnd=5',
      ci: ['br', 'os', 'bv', 'ww', 'wh'],
      frames: [true, 'IFRAME'],
    });
    const warn = await page.evaluate(() => {
      showBrowserWarning('Your browser is not supported.<br />You may experience compatibility issues.');
      const w = new Ext.window.Window({ title: 'Login', width: 300, height: 150 });
      w.show('');
      addLoginResizeEvent(w);
      return { text: document.querySelector('.x-norva-browser-warning').textContent, login: norvaVars._loginFrm === w };
    });
    assert.deepEqual(warn, { text: 'Your browser is not supported.You may experience compatibility issues.×', login: true });
    await page.setViewportSize({ width: 900, height: 500 });
    await page.waitForFunction(() => { const w = norvaVars._loginFrm; const xy = w.getXY(); return Math.abs(xy[0] - (900 - w.getWidth()) / 2) <= 1; });
    await h.finish(page);
  });
});
