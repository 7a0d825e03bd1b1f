// The print-service main form, generated as the server writes it, running on
// the shipped Ext JS with the built runtime: what the user sees and what the
// runtime sends for clicks, changes, server-set values and message boxes.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startHarness, pairs, postedValues } from './lib/harness.mjs';
import { MAIN_FORM_SCRIPT, IDS } from './lib/mainform.mjs';
import { typeOver } from './lib/browser.mjs';

const SID = '_S_ID=ABCDEFGHIJ18F3A';
let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

// Startup sends "cinfo" (0) and the window's "activate" (1); later requests
// continue from 2.
async function openMainForm(onEvent = () => '') {
  const page = await h.open({ initialScript: MAIN_FORM_SCRIPT, onEvent });
  await h.waitRequests(2);
  return page;
}

// Replaces a field's text the way a user does: select all, type.
const typeInto = typeOver;

describe('main form', { timeout: 180000 }, () => {
  it('renders every control with its stored content and registers it under its name', async () => {
    const page = await openMainForm();
    const seen = await page.evaluate(() => ({
      title: O0.getTitle(),
      ip: document.querySelector('#O9_id input').value,
      port: document.querySelector('#OA_id input').value,
      memo: document.querySelector('#O7_id textarea').value,
      memoWrap: document.querySelector('#O7_id textarea').getAttribute('wrap'),
      combo: O5.getRawValue(),
      items: O6.getRange().map((r) => r.get('id') + ':' + r.get('val')),
      checked: O10.getValue(),
      labels: [OB, OC, OD].map((l) => l.el.dom.textContent),
      buttons: [O3, OE].map((b) => b.el.down('.x-btn-inner').dom.textContent),
      names: Object.fromEntries(['NorvaButton4', 'NorvaComboBox1', 'NorvaMemo1', 'NorvaEdit_ip', 'NorvaEdit_port',
        'NorvaLabel1', 'NorvaLabel2', 'NorvaLabel3', 'NorvaButton8', 'NorvaCheckBox_Preview']
        .map((n) => [n, MainForm[n] && MainForm[n].nm])),
      storeOf: norvaObj('MainForm', 'NorvaComboBox1', 'store') === O6,
      formObjects: [norvaObj(MainForm, null, 'window') === O0, norvaObj(MainForm, null, 'form') === O1],
      mainPanel: norvaVars._mFrm_ === O1 && norvaVars._vport === O2,
      active: norvaVars._actFrm_ === O1 && O1.uActive === true,
      tabOrder: norvaTabList(O1).map((c) => c.nm),
      visible: [O0, O3, O5, O7, O9, O10].every((c) => c.isVisible(true)),
    }));
    assert.deepEqual(seen, {
      title: 'MainForm', ip: '127.0.0.1', port: '12345', memo: 'NorvaMemo1\n', memoWrap: 'SOFT', combo: '',
      items: ['0:ceshi1', '1:ceshi2', '2:time3'], checked: false,
      labels: ['IP', '端口', '打印机列表'], buttons: ['获取打印机列表', '打印示例报表'],
      names: {
        NorvaButton4: 'O3', NorvaComboBox1: 'O5', NorvaMemo1: 'O7', NorvaEdit_ip: 'O9', NorvaEdit_port: 'OA',
        NorvaLabel1: 'OB', NorvaLabel2: 'OC', NorvaLabel3: 'OD', NorvaButton8: 'OE', NorvaCheckBox_Preview: 'O10',
      },
      storeOf: true, formObjects: [true, true], mainPanel: true, active: true,
      tabOrder: ['O3', 'O5', 'O7', 'O9', 'OA', 'OE', 'O10'], visible: true,
    });
    const [cinfo, activate] = h.ep.requests;
    const ci = cinfo.get('ci');
    assert.match(ci, /^br=\d+;os=[124];bv=\d+;ww=\d+;wh=\d+$/);
    assert.deepEqual(pairs(cinfo), [['_S_ID', SID.slice(6)], ['IsEvent', '1'], ['Obj', 'O0'], ['Evt', 'cinfo'], ['ci', ci], ['_seq_', '0']]);
    assert.deepEqual(pairs(activate), [['_S_ID', SID.slice(6)], ['IsEvent', '1'], ['Obj', 'O0'], ['Evt', 'activate'], ['this', 'O0'], ['_seq_', '1']]);
    assert.equal(cinfo.headers['x-requested-with'], 'XMLHttpRequest');
    assert.equal(cinfo.method, 'POST');
    await h.finish(page);
  });

  // Records, from the page's first script on, the animation frames drawn and
  // the frame count at each request sent; at the first frame that has the
  // main window drawn, whether anything (the loading mask) covers the centre
  // of each of its components.
  const START_WATCH = `(() => {
    const s = window.__start = { frames: 0, sends: [], formFrame: null, uncovered: null };
    const send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.send = function () { s.sends.push(s.frames); return send.apply(this, arguments); };
    const frame = () => {
      s.frames++;
      if (window.O0 && O0.rendered) {
        s.formFrame = s.frames;
        s.uncovered = O0.query('button,field,label').map((c) => {
          const r = c.el.dom.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return !!hit && c.el.dom.contains(hit);
        });
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  })();`;

  it('draws the form in its first frame under the page\'s own loading mask and sends the start requests after that frame', async () => {
    const page = await h.open({ initialScript: MAIN_FORM_SCRIPT, init: START_WATCH });
    await h.waitRequests(2);
    const start = await page.evaluate(() => window.__start);
    assert.equal(start.uncovered.length, 10);
    // The page's script removes its mask 250 ms after the launch; the runtime leaves it to it.
    assert.deepEqual(start.uncovered, Array(10).fill(false), 'the loading mask went before the page removed it');
    assert.ok(start.sends.length >= 2 && start.sends.every((f) => f >= start.formFrame),
      'requests sent before the form was drawn: ' + JSON.stringify(start));
    assert.deepEqual(h.ep.requests.slice(0, 2).map((r) => [r.get('Evt'), r.get('_seq_')]), [['cinfo', '0'], ['activate', '1']]);
    // Once the start is over, a request goes out within the call, and the
    // post frame exists.
    const later = await page.evaluate(() => {
      const n = __start.sends.length;
      ajaxRequest(O0, 'probe', {});
      return { sent: __start.sends.length - n, frame: !!document.querySelector('iframe[name="FRM_ABCDEFGHIJ18F3A"]') };
    });
    assert.deepEqual(later, { sent: 1, frame: true });
    // Once the page has removed its mask, the form is uncovered.
    await page.waitForSelector('#loading-mask', { state: 'detached' });
    await page.waitForFunction(() => O0.query('button,field,label').every((c) => {
      const r = c.el.dom.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!hit && c.el.dom.contains(hit);
    }));
    await h.finish(page);
  });

  it('posts changed fields with value ids on a click and stops once the server acknowledged them', async () => {
    const answers = [
      '_rsov_(O9,1);_rsov_(O10,1);_sfv_(O7,0,"");O6.removeAll(false);_sfv_(O5,0,"");',
      '',
    ];
    const page = await openMainForm((r) => (r.get('Evt') === 'click' ? answers.shift() : ''));
    await typeInto(page, '#O9_id input', '192.168.1.5');
    await page.click('#O10_id input');
    await page.click('#O3_id');
    const [click] = (await h.waitRequests(3)).slice(2);
    assert.deepEqual(click.names(), ['_S_ID', 'IsEvent', 'Obj', 'Evt', 'this', '_fp_', '_seq_']);
    assert.deepEqual(pairs(click).filter(([n]) => n !== '_fp_'),
      [['_S_ID', SID.slice(6)], ['IsEvent', '1'], ['Obj', 'O3'], ['Evt', 'click'], ['this', 'O3'], ['_seq_', '2']]);
    assert.deepEqual(postedValues(click), { O9: '\u00021\u0002\u0002192.168.1.5', O10: '\u00021\u0002\u0002true' });
    await page.waitForFunction(() => O6.getCount() === 0);
    assert.equal(await page.evaluate(() => document.querySelector('#O7_id textarea').value), '');
    await page.click('#OE_id');
    const [second] = (await h.waitRequests(4)).slice(3);
    assert.deepEqual(second.names(), ['_S_ID', 'IsEvent', 'Obj', 'Evt', 'this', '_seq_'], 'nothing changed since the acknowledgement');
    // A further change gets the next value id.
    await typeInto(page, '#O9_id input', '192.168.1.6');
    await page.click('#OE_id');
    const [third] = (await h.waitRequests(5)).slice(4);
    assert.deepEqual(postedValues(third), { O9: '\u00022\u0002\u0002192.168.1.6' });
    assert.equal(third.get('_seq_'), '4');
    await h.finish(page);
  });

  it('shows values set by the server (_sfv_ with and without a value) without sending them back', async () => {
    const page = await openMainForm((r) => (r.get('Obj') === 'O3' ? '_sfv_(O9,0,"10.0.0.7");_sfv_(O10,0,true);' +
      'var _d=O7.inputEl.dom;_d.value+="P1\\rP2\\r";_d.scrollTop=_d.scrollHeight;_sfv_(O7,0);' +
      '_sfv_(O5,0,"ceshi2");' : ''));
    await page.click('#O3_id');
    await page.waitForFunction(() => O9.getValue() === '10.0.0.7');
    const seen = await page.evaluate(() => ({
      ip: document.querySelector('#O9_id input').value,
      checked: O10.getValue(),
      memo: O7.getValue(),
      combo: document.querySelector('#O5_id input').value,
    }));
    assert.deepEqual(seen, { ip: '10.0.0.7', checked: true, memo: 'NorvaMemo1\nP1\nP2\n', combo: 'ceshi2' });
    await page.click('#OE_id');
    const reqs = await h.waitRequests(4);
    assert.equal(reqs.length, 4, 'no change events were sent for server-set values');
    assert.equal(reqs[3].get('_fp_'), undefined);
    await page.click('#O7_id textarea');
    // The end of the whole text: plain End only reaches the end of the line
    // the click landed on, which depends on the textarea's height.
    await page.keyboard.press('Control+End');
    await page.keyboard.type('x');
    await page.click('#OE_id');
    const last = (await h.waitRequests(5))[4];
    assert.deepEqual(postedValues(last), { O7: '\u00021\u0002\u0002NorvaMemo1\nP1\nP2\nx' });
    await h.finish(page);
  });

  it('sends the memo change of page script with its value, and the answer refills the combo box', async () => {
    const page = await openMainForm((r) => (r.get('Evt') === 'change'
      ? '_rsov_(O7,1);O6.removeAll(false);O6.add({id:"3",val:"NorvaMemo1"});O6.add({id:"4",val:"PrinterA"});_sfv_(O5,0,"NorvaMemo1");'
      : ''));
    await page.evaluate(() => MainForm.NorvaMemo1.setValue(MainForm.NorvaMemo1.getValue() + 'PrinterA' + '\n'));
    const change = (await h.waitRequests(3))[2];
    assert.deepEqual(pairs(change).filter(([n]) => n !== '_fp_'), [
      ['_S_ID', SID.slice(6)], ['IsEvent', '1'], ['Obj', 'O7'], ['Evt', 'change'], ['This', 'O7'],
      ['newValue', 'NorvaMemo1\nPrinterA\n'], ['oldValue', 'NorvaMemo1\n'], ['_seq_', '2']]);
    assert.deepEqual(postedValues(change), { O7: '\u00021\u0002\u0002NorvaMemo1\nPrinterA\n' });
    await page.waitForFunction(() => O6.getCount() === 2);
    await page.click('#O5_id .x-form-trigger');
    await page.waitForSelector('.x-boundlist-item');
    const shown = await page.evaluate(() => ({
      text: document.querySelector('#O5_id input').value,
      list: [...document.querySelectorAll('.x-boundlist-item')].filter((e) => e.offsetParent).map((e) => e.textContent),
    }));
    assert.deepEqual(shown, { text: 'NorvaMemo1', list: ['NorvaMemo1', 'PrinterA'] });
    await h.finish(page);
  });

  it('runs the printer-list script of the first button against a local print service', async () => {
    const seenByService = [];
    const service = http.createServer((req, res) => {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => {
        seenByService.push([req.method, req.url.replace(/\d+$/, 'T'), body.replace(/\s+/g, '')]);
        res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
        res.end(req.method === 'GET' ? '{}' : JSON.stringify({ status: 'ok', data: [{ name: 'PrinterA' }, { name: 'PrinterB' }] }));
      });
    });
    await new Promise((r) => service.listen(0, '127.0.0.1', r));
    const port = service.address().port;
    const msg = '{' + ' '.repeat(52) + '\t\t\t\t"method":"getprinterlist"' + ' '.repeat(16) + '\t\t\t\t,"token":"zq"' +
      ' '.repeat(28) + '\t\t\t\t,"taskId":"3442911"' + ' '.repeat(22) + '\t\t\t\t}';
    const answer = 'O6.removeAll(false);var ip = MainForm.NorvaEdit_ip.getValue();var port = MainForm.NorvaEdit_port.getValue();' +
      "var msg = '" + msg + "';jQuery.support.cors = true;" +
      '$.get( "http://"+ip+":"+port+\'/?time=\'+new Date().getTime(), function (data, status, jqxhr) { alert(\'链接成功\'); jQuery.support.cors = true; ' +
      '$.ajax({ async : false, url : "http://"+ip+":"+port+"/", type : "POST", contentType: "application/x-www-form-urlencoded", dataType : "json", ' +
      'xhrFields: {withCredentials: false}, crossDomain: true, data : msg, beforeSend: function (XMLHttpRequest) { \t\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0}, ' +
      'success: function(data){ console.log(JSON.stringify(data)); if(data.status=="ok"){ alert("打印成功:"+data.data); for(var o in data.data){ ' +
      'var printname = data.data[o].name; MainForm.NorvaMemo1.setValue(MainForm.NorvaMemo1.getValue()+printname+"\\n"); } }else{ alert("打印失败:"+data.data); } }, ' +
      'error: function(data){ console.log(JSON.stringify(data)); alert("连接Quorla失败:"+JSON.stringify(data)); } }); }).fail(function () { alert(\'链接失败\'); ' +
      'window.open(\'Quorla://hello\',"_blank"); });_sfv_(O7,0,"");_sfv_(O5,0,"");';
    try {
      const page = await openMainForm((r) => (r.get('Obj') === 'O3' ? answer : ''));
      await page.evaluate((p) => { OA.setValue(String(p)); }, port);
      await page.click('#O3_id');
      const changes = await (async () => {
        for (let i = 0; i < 250; i++) {
          const c = h.ep.requests.filter((r) => r.get('Evt') === 'change');
          if (c.length === 2) return c;
          await page.waitForTimeout(20);
        }
        throw new Error('two change events expected');
      })();
      assert.deepEqual(seenByService, [['GET', '/?time=T', ''], ['POST', '/', msg.replace(/\s+/g, '')]]);
      assert.deepEqual(page.norvaDialogs, ['链接成功', '打印成功:[object Object],[object Object]']);
      assert.deepEqual(changes.map((r) => r.get('newValue')), ['PrinterA\n', 'PrinterA\nPrinterB\n']);
      assert.deepEqual(changes.map((r) => postedValues(r).O7), ['\u00021\u0002\u0002PrinterA\n', '\u00022\u0002\u0002PrinterA\nPrinterB\n']);
      await h.finish(page);
    } finally {
      await new Promise((r) => service.close(r));
    }
  });

  it('shows message boxes and sends the pressed button back', async () => {
    const boxes = [
      { script: 'Ext.Msg.show({title:"New Application",msg:"Saved<br>twice",buttons:Ext.MessageBox.OK,fn:function(bid){ajaxRequest(MainForm,"callback",{ButtonID:bid})}});',
        text: 'Savedtwice', press: 'OK', expect: [['ButtonID', 'ok']] },
      { script: 'var m=Ext.Msg.show({title:"Confirm",msg:"Delete?",buttons:Ext.MessageBox.YES+Ext.MessageBox.NO,fn:function(bid,t){ajaxRequest(MainForm,"callback",{ButtonID:bid})},icon:Ext.Msg.QUESTION});',
        text: 'Delete?', press: 'No', expect: [['ButtonID', 'no']] },
      { script: 'var m=Ext.Msg.show({title:"Information",msg:"Password",buttons:Ext.MessageBox.OK+Ext.MessageBox.CANCEL,fn:function(bid,t){ajaxRequest(MainForm,"promptcallback",{ButtonID:bid,text:t})},prompt:true,value:"",icon:Ext.Msg.INFO});m.textField.inputEl.dom.type="password";',
        text: 'Password', type: 'se&cret', press: 'OK', expect: [['ButtonID', 'ok'], ['text', 'se&cret']], password: true },
    ];
    for (const box of boxes) {
      const page = await openMainForm();
      await page.evaluate((s) => (0, eval)(s), box.script);
      await page.waitForSelector('.x-message-box', { state: 'visible' });
      const info = await page.evaluate(() => {
        const mb = Ext.Msg;
        return { text: mb.msg.el.dom.textContent, type: mb.textField.inputEl.dom.type, z: mb.alwaysOnTop };
      });
      assert.equal(info.text, box.text);
      assert.equal(info.z, 10000000, 'setAlwaysOnTop took effect');
      if (box.password) assert.equal(info.type, 'password');
      if (box.type) await page.fill('.x-message-box input', box.type);
      await page.click(`.x-message-box .x-btn:has-text("${box.press}")`);
      const evt = box.expect.length > 1 ? 'promptcallback' : 'callback';
      let cb;
      for (let i = 0; i < 100 && !cb; i++) {
        cb = h.ep.requests.find((r) => r.get('Evt') === evt);
        if (!cb) await page.waitForTimeout(20);
      }
      assert.ok(cb, 'callback request sent');
      assert.deepEqual(pairs(cb).slice(0, -1), [['_S_ID', SID.slice(6)], ['IsEvent', '1'], ['Obj', 'O1'], ['Evt', evt], ...box.expect]);
      const seqs = h.ep.requests.map((r) => parseInt(r.get('_seq_'), 16)).sort((a, b) => a - b);
      assert.deepEqual(seqs, seqs.map((_, i) => i), 'every request numbered once, from 0');
      await h.finish(page);
    }
  });

  it('sends idle-timer ticks outside the sequence and stops them with _clat_', async () => {
    const page = await openMainForm();
    await page.evaluate(() => (0, eval)('O20=new Ext.util.TaskRunner({interval:1000});O20.nm="O20";' +
      'O20.start({interval:150,run:function(){ajaxRequest(MainForm,"timer",{idle:1,notSeq:1});}});' +
      'O20.norvaStop=function(){this.stopAll()};norvaVars._timers["O20"]=O20;'));
    const reqs = await h.waitRequests(4);
    const tick = reqs[2];
    assert.deepEqual(pairs(tick), [['_S_ID', SID.slice(6)], ['IsEvent', '1'], ['Obj', 'O1'], ['Evt', 'timer'], ['idle', '1'], ['notSeq', '1']]);
    await page.evaluate(() => _clat_());
    const n = h.ep.requests.length;
    await page.waitForTimeout(500);
    assert.equal(h.ep.requests.length, n, 'no tick after _clat_');
    await page.evaluate(() => ajaxRequest(O3, 'click', {}));
    await page.waitForTimeout(200);
    assert.equal(h.ep.requests.length, n, 'no request after _clat_');
    await h.finish(page);
  });
});
