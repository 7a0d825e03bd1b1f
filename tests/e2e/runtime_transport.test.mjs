// The request transport against a scripted endpoint: failed attempts and
// their repeats, sequence order of answers, refusals, time-outs, Base64 and
// data answers, synchronous requests and the unload report.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, pairs } from './lib/harness.mjs';
import { MAIN_FORM_SCRIPT } from './lib/mainform.mjs';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h.close(); });

const byEvt = (evt) => h.ep.requests.filter((r) => r.get('Evt') === evt);
async function until(fn, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}
const click = (page, name) => page.evaluate((n) => { window[n].fireEvent('click', window[n]); }, name);
const open = (onEvent, customJS = '') => h.open({ initialScript: MAIN_FORM_SCRIPT, onEvent, customJS });
const COUNT = 'window.__n=(window.__n||0)+1;';
// The browser itself logs refused and failed requests; the tests that provoke them allow exactly that.
const NET_ERRORS = [/^console\.error: Failed to load resource: (net::ERR_EMPTY_RESPONSE|the server responded with a status of (401|500|503) )/];
const RETRY_FIELDS = ['_f_', '_fs_', '_fst_', '_ft_', '_qf_', '_qs_', '_qa_', '_qr_'];

describe('transport', { timeout: 180000 }, () => {
  it('repeats failed attempts with the failure fields and the same number, under the connection-error mask', async () => {
    const cases = [
      { name: 'lost connection', fail: { drop: true }, fs: '0', ft: 'false' },
      { name: 'rejected sequence (401, empty)', fail: { status: 401 }, fs: '401', ft: 'false' },
      { name: 'time-out', fail: { delay: 1500, body: COUNT }, fs: '0', ft: 'true', customJS: 'Ext.Ajax.setTimeout(400);' },
    ];
    for (const c of cases) {
      const page = await open((r) => {
        if (r.get('Evt') !== 'click') return '';
        if (r.get('_f_') !== '1') return c.fail;
        return { body: COUNT, delay: 300 };
      }, c.customJS);
      await h.waitRequests(2);
      await click(page, 'O3');
      await until(() => byEvt('click').some((r) => r.get('_f_') === '1'));
      const mask = await page.evaluate(() => {
        const m = document.querySelector('.x-norva-conn-mask');
        return m && getComputedStyle(m).display !== 'none' && { text: m.textContent, color: m.firstChild.style.color };
      });
      assert.deepEqual(mask, { text: 'Connection Error', color: 'rgb(255, 0, 0)' }, c.name + ': mask while repeating');
      await page.waitForFunction(() => window.__n === 1);
      const clicks = byEvt('click');
      const first = clicks.find((r) => r.get('_f_') === undefined);
      const repeat = clicks.find((r) => r.get('_f_') === '1');
      assert.deepEqual(repeat.names(), [...first.names(), ...RETRY_FIELDS], c.name);
      assert.equal(repeat.get('_seq_'), first.get('_seq_'), c.name);
      assert.equal(repeat.get('_fs_'), c.fs, c.name);
      assert.equal(repeat.get('_ft_'), c.ft, c.name);
      assert.ok(Number(repeat.get('_qf_')) >= 1 && Number(repeat.get('_qr_')) >= 1, c.name + ': queue counters');
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.x-norva-conn-mask')).display), 'none');
      await page.waitForTimeout(c.name === 'time-out' ? 1500 : 100);
      assert.equal(await page.evaluate(() => window.__n), 1, c.name + ': answer evaluated once');
      await h.finish(page, NET_ERRORS);
    }
  });

  it('repeats a refusal at the pending limit (429) like a lost answer, without the connection-error mask', async () => {
    let refused = 0;
    const page = await open((r) => {
      if (r.get('Evt') !== 'click') return '';
      if (r.get('Obj') === 'O3' && refused < 2) { refused++; return { status: 429 }; }
      return COUNT;
    });
    await h.waitRequests(2);
    await page.evaluate(() => {
      window.__masks = 0;
      new MutationObserver(() => {
        const m = document.querySelector('.x-norva-conn-mask');
        if (m && m.style.display === 'block') window.__masks++;
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await click(page, 'O3');
    await page.waitForFunction(() => window.__n === 1);
    const clicks = byEvt('click');
    assert.equal(clicks.length, 3);
    assert.deepEqual(clicks.map((r) => [r.get('_seq_'), r.get('_f_'), r.get('_fs_')]),
      [['2', undefined, undefined], ['2', '1', '429'], ['2', '1', '429']]);
    assert.deepEqual(clicks[2].names(), [...clicks[0].names(), ...RETRY_FIELDS]);
    await click(page, 'OE');
    await page.waitForFunction(() => window.__n === 2);
    assert.equal(await page.evaluate(() => window.__masks), 0, 'no connection-error mask for a busy session');
    await h.finish(page, [/status of 429/]);
  });

  it('completes earlier requests before a synchronous one returns, each evaluated once and in order', async () => {
    const cases = [
      { name: 'recovery on', cfg: '', repeated: true },
      { name: 'recovery off: nothing already on its way is repeated', cfg: 'norvaSyncObj.fMode=false;', repeated: false },
    ];
    for (const c of cases) {
      const page = await open((r) => {
        const n = r.get('n');
        if (r.get('Evt') === 'sync') return 'window.__order.push("sync");';
        if (r.get('Evt') === 'tick') return 'window.__tick=1;';
        if (r.get('Evt') !== 'ev') return '';
        return { body: 'window.__order.push(' + n + ');', delay: r.get('_f_') ? 0 : 800 };
      }, c.cfg);
      await h.waitRequests(2);
      // Six asynchronous events: four go out at once, two wait for a free slot.
      const seen = await page.evaluate(() => {
        window.__order = [];
        for (let i = 0; i < 6; i++) Ext.xR('n=' + i, O3, 'ev');
        Ext.xR('notSeq=1', O3, 'tick');  // outside the sequence, waiting for a slot too
        Ext.xR('s=1', O3, 'sync', false);
        return window.__order.slice();
      });
      if (c.repeated) assert.deepEqual(seen, [0, 1, 2, 3, 4, 5, 'sync'], c.name);
      await page.waitForFunction(() => window.__order.length === 7 && window.__tick === 1);
      await page.waitForTimeout(1000);
      assert.deepEqual(await page.evaluate(() => window.__order), [0, 1, 2, 3, 4, 5, 'sync'], c.name);
      const ev = byEvt('ev');
      const repeats = ev.filter((r) => r.get('_f_') === '1');
      if (c.repeated) {
        assert.deepEqual(repeats.map((r) => r.get('n')).sort(), ['0', '1', '2', '3'], c.name + ': the four on their way are repeated');
        for (const r of repeats) {
          const first = ev.find((x) => x.get('n') === r.get('n') && x.get('_f_') === undefined);
          assert.equal(r.get('_seq_'), first.get('_seq_'), c.name);
        }
      } else {
        assert.equal(repeats.length, 0, c.name);
      }
      assert.deepEqual([...new Set(ev.map((r) => r.get('n')))].sort(), ['0', '1', '2', '3', '4', '5'], c.name);
      await h.finish(page, [/net::ERR_/]);
    }
  });

  it('follows the connection-failure settings of norvaSyncObj', async () => {
    const cases = [
      { name: 'recovery off', cfg: 'norvaSyncObj.fMode=false;', failures: 1, repeats: 0, mask: [], failed: true },
      { name: 'mask off', cfg: 'norvaSyncObj.errShow=false;', failures: 2, repeats: 2, mask: [] },
      { name: 'mask after the second failure, then the retry text', cfg: 'norvaSyncObj.errAfterRetry=2;norvaSyncObj.errRetryText="Again...";',
        failures: 3, repeats: 3, mask: ['Connection Error', 'Again...'] },
    ];
    for (const c of cases) {
      let failed = 0;
      const page = await open((r) => {
        if (r.get('Evt') !== 'click') return '';
        if (failed < c.failures) { failed++; return { status: 502, delay: 150 }; }
        return COUNT;
      }, c.cfg);
      await h.waitRequests(2);
      await page.evaluate(() => {
        MainForm.ajxF = function (resp) { window.__failed = resp.status; };
        window.__masks = [];
        new MutationObserver(() => {
          const m = document.querySelector('.x-norva-conn-mask');
          if (m && m.style.display === 'block' && window.__masks[window.__masks.length - 1] !== m.textContent) window.__masks.push(m.textContent);
        }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      });
      await click(page, 'O3');
      await page.waitForFunction(() => window.__n === 1 || window.__failed);
      assert.equal(byEvt('click').filter((r) => r.get('_f_') === '1').length, c.repeats, c.name);
      assert.deepEqual(await page.evaluate(() => window.__masks), c.mask, c.name);
      assert.equal(await page.evaluate(() => window.__failed === 502), !!c.failed, c.name);
      await h.finish(page, [/status of 502/]);
    }
  });

  it('sends Ext.xReq, ajaxRequestNoParams and downloads with the session identifier', async () => {
    const page = await open(() => '');
    await h.waitRequests(2);
    await page.evaluate(() => {
      Ext.xReq('/HandleEvent', 'p=1', O3, 'doIt');
      ajaxRequestNoParams(O0, 'ping');
      O9.setValue('10.1.1.1');
      ajaxRequest(O1, 'callback', { ButtonID: 'ok' }, 'x=%C3%A4', true);
      Download.src = '/HandleEvent?IsEvent=1&Obj=O1&Evt=dl&' + _S_ID;
    });
    await until(() => byEvt('doIt').length && byEvt('ping').length && byEvt('dl').length && byEvt('callback').length);
    assert.deepEqual(pairs(byEvt('doIt')[0]).slice(0, 4), [['_S_ID', 'ABCDEFGHIJ18F3A'], ['Obj', 'O3'], ['Evt', 'doIt'], ['p', '1']]);
    assert.deepEqual(byEvt('ping')[0].names(), ['_S_ID', 'IsEvent', 'Obj', 'Evt', '_seq_']);
    const cb = byEvt('callback')[0];
    assert.deepEqual(cb.names(), ['_S_ID', 'IsEvent', 'Obj', 'Evt', 'ButtonID', 'x', '_fp_', '_seq_']);
    assert.equal(cb.get('x'), 'ä');
    assert.equal(byEvt('dl')[0].get('_S_ID'), 'ABCDEFGHIJ18F3A');
    await h.finish(page);
  });

  it('evaluates answers in sequence order when a later one arrives first', async () => {
    const arrivals = [];
    const page = await open((r) => {
      if (r.get('Evt') !== 'click') return '';
      arrivals.push(r.get('Obj'));
      return r.get('Obj') === 'O3'
        ? { body: 'window.__order=(window.__order||[]).concat("first");', delay: 700 }
        : 'window.__order=(window.__order||[]).concat("second");';
    });
    await h.waitRequests(2);
    await click(page, 'O3');
    await click(page, 'OE');
    await until(() => arrivals.length === 2);
    assert.equal(await page.evaluate(() => window.__order), undefined, 'the second answer waits for the first');
    await page.waitForFunction(() => window.__order && window.__order.length === 2);
    assert.deepEqual(await page.evaluate(() => window.__order), ['first', 'second']);
    assert.deepEqual(byEvt('click').map((r) => [r.get('Obj'), r.get('_seq_')]).sort(), [['O3', '2'], ['OE', '3']]);
    await h.finish(page);
  });

  it('skips a sequence the server gave up (401 "F") and goes on with the next', async () => {
    const page = await open((r) => {
      if (r.get('Evt') !== 'click') return '';
      return r.get('Obj') === 'O3' ? { status: 401, body: 'F' } : 'window.__order=["second"];';
    });
    await h.waitRequests(2);
    await click(page, 'O3');
    await click(page, 'OE');
    await page.waitForFunction(() => window.__order);
    assert.deepEqual(await page.evaluate(() => window.__order), ['second']);
    assert.equal(byEvt('click').length, 2, 'the given-up request is not repeated');
    await h.finish(page, NET_ERRORS);
  });

  it('stops after 503 and shows the unavailable message', async () => {
    const page = await open((r) => (r.get('Evt') === 'click' ? { status: 503 } : ''));
    await h.waitRequests(2);
    await click(page, 'O3');
    await page.waitForSelector('.x-message-box', { state: 'visible' });
    assert.equal(await page.evaluate(() => Ext.Msg.msg.el.dom.textContent), 'Server unavailable, please try later');
    const n = h.ep.requests.length;
    await click(page, 'OE');
    await page.waitForTimeout(300);
    assert.equal(h.ep.requests.length, n, 'nothing is sent after 503');
    await h.finish(page, NET_ERRORS);
  });

  it('reports other failures through the form\'s ajxF and keeps going', async () => {
    const page = await open((r) => {
      if (r.get('Evt') !== 'click') return '';
      return r.get('Obj') === 'O3' ? { status: 500, body: 'boom' } : 'window.__after=1;';
    });
    await h.waitRequests(2);
    await page.evaluate(() => { MainForm.ajxF = function (resp) { window.__failed = resp.status; }; });
    await click(page, 'O3');
    await click(page, 'OE');
    await page.waitForFunction(() => window.__after === 1);
    assert.equal(await page.evaluate(() => window.__failed), 500);
    await h.finish(page, NET_ERRORS);
  });

  it('shows an error in an answer\'s script and goes on with the next answer', async () => {
    const page = await open((r) => {
      if (r.get('Evt') !== 'click') return '';
      return r.get('Obj') === 'O3' ? 'window.__a=1;noSuchFunction();window.__b=1;' : 'window.__after=1;';
    });
    await h.waitRequests(2);
    await click(page, 'O3');
    await click(page, 'OE');
    await page.waitForFunction(() => window.__after === 1);
    await page.waitForSelector('.x-message-box', { state: 'visible' });
    assert.deepEqual(await page.evaluate(() => [window.__a, window.__b, Ext.Msg.msg.el.dom.textContent]),
      [1, undefined, 'noSuchFunction is not defined']);
    await h.finish(page, [/Error in server answer: noSuchFunction is not defined/]);
  });

  it('decodes Base64 answers and asks for them when told to', async () => {
    const script = 'OD.setText("打印机 \\"ok\\" 100%");';
    const page = await open((r) => (r.get('Evt') === 'click'
      ? '___BASE64___' + Buffer.from(encodeURIComponent(script)).toString('base64') : ''));
    await h.waitRequests(2);
    await page.evaluate(() => { norvaSyncObj.base64 = true; });
    await click(page, 'O3');
    await page.waitForFunction(() => OD.el.dom.textContent !== '打印机列表');
    assert.equal(await page.evaluate(() => OD.el.dom.textContent), '打印机 "ok" 100%');
    assert.equal(byEvt('click')[0].get('base64'), '1');
    await h.finish(page);
  });

  it('hands data answers to the store that asked', async () => {
    const remote = 'O21=new Ext.data.Store({autoDestroy:true,proxy:{type:"ajax",url:"/HandleEvent?IsEvent=1&Obj=O21&Evt=data&"+_S_ID,' +
      'reader:{type:"json",responseType:""},timeout:30000},storeId:"O21_id",fields:["id","val"]});O21.nm="O21";' +
      'O22=new Ext.form.field.ComboBox({displayField:"val",valueField:"val",queryMode:"remote",minChars:1,queryDelay:300,value:"",editable:true,' +
      'store:O21,name:"O22",enableKeyEvents:true,x:10,y:150,width:145,id:"O22_id"});O22.nm="O22";O1.add(O22);';
    const page = await open((r) => {
      if (r.get('Obj') === 'O6' && r.get('Evt') === 'data') return r.get('empty') ? '{[]}' : '@@@[{"id":"7","val":"x1"},{"id":"8","val":"x2"}]';
      if (r.get('Obj') === 'O21') {
        return '{metaData:{"totalProperty":"total","root":"cols"},success:true,total:2,cols:[{"id":0, "val":"ceshi1"},{"id":1, "val":"ceshi2"}]}';
      }
      return '';
    });
    await h.waitRequests(2);
    await page.evaluate(() => Ext.xR('', O6, 'data'));
    await page.waitForFunction(() => O6.getCount() === 2 && O6.getAt(0).get('val') === 'x1');
    await page.evaluate(() => Ext.xR('empty=1', O6, 'data'));
    await page.waitForFunction(() => O6.getCount() === 0);
    await page.evaluate((s) => (0, eval)(s), remote);
    await page.click('#O22_id input');
    await page.keyboard.type('ce');
    await page.waitForFunction(() => [...document.querySelectorAll('.x-boundlist-item')].filter((e) => e.offsetParent).length === 2);
    const list = await page.evaluate(() => [...document.querySelectorAll('.x-boundlist-item')].filter((e) => e.offsetParent).map((e) => e.textContent));
    assert.deepEqual(list, ['ceshi1', 'ceshi2']);
    const q = h.ep.requests.filter((r) => r.get('Obj') === 'O21').pop();
    assert.equal(q.method, 'GET');
    assert.deepEqual([q.get('IsEvent'), q.get('Evt'), q.get('_S_ID'), q.get('query')], ['1', 'data', 'ABCDEFGHIJ18F3A', 'ce']);
    await h.finish(page);
  });

  it('evaluates a synchronous request\'s answer before the call returns', async () => {
    const page = await open((r) => (r.get('Evt') === 'sync' ? 'window.__v=5;' : ''));
    await h.waitRequests(2);
    const seen = await page.evaluate(() => { Ext.xR('a=1', O3, 'sync', false); return window.__v; });
    assert.equal(seen, 5);
    assert.deepEqual(pairs(byEvt('sync')[0]).slice(4, 5), [['a', '1']]);
    await h.finish(page);
  });

  it('reports "bclose" for the main form when the page unloads', async () => {
    const page = await open(() => '');
    await h.waitRequests(2);
    await page.goto('about:blank');
    await until(() => byEvt('bclose').length === 1);
    const b = byEvt('bclose')[0];
    assert.deepEqual(pairs(b), [['_S_ID', 'ABCDEFGHIJ18F3A'], ['IsEvent', '1'], ['Obj', 'O1'], ['Evt', 'bclose'], ['Ajax', '1']]);
    assert.match(b.headers['content-type'], /^application\/x-www-form-urlencoded/);
    await h.finish(page);
  });
});
