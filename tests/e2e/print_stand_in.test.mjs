// The stand-in for the local print service: its lenient JSON reader, its
// answers and records over plain HTTP, its CORS answers, its refusing mode and
// how it stops; and once in headless Chromium, the page's own cross-origin
// jQuery calls against it.
import { describe, it, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT } from './lib/endpoint.mjs';
import { launchBrowser, openPage, assertNoPageErrors } from './lib/browser.mjs';
import { STAND_IN, startStandIn } from './lib/standin.mjs';
import { parseLenientJson } from '../../tools/print-stand-in/lenient-json.mjs';

const running = new Set();
after(async () => { await Promise.all([...running].map((s) => s.stop())); });

async function startTracked(args, options) {
  const s = await startStandIn(args, options);
  running.add(s);
  s.exited.then(() => running.delete(s));
  return s;
}

const post = (s, body, urlPath = '/') => fetch(s.url + urlPath, {
  method: 'POST', body, headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=UTF-8' },
});

// The printer-list body as the page writes it: blanks and tabs between tokens.
const PRINTER_LIST_BODY = '{' + ' '.repeat(52) + '\t\t\t\t"method":"getprinterlist"' + ' '.repeat(16) +
  '\t\t\t\t,"token":"zq"' + ' '.repeat(28) + '\t\t\t\t,"taskId":"3442911"' + ' '.repeat(22) + '\t\t\t\t}';

// A print-report body in the page's layout: every array element is followed by
// a comma, the last one too.
function reportBody(printer, preview) {
  const img = 'http://127.0.0.1/sample.jpg';
  const members = [['method', 'printreport'], ['ReportType', 'gridreport'], ['ReportName', 'test.grf'],
    ['ReportVersion', '1'], ['ReportUrl', ''], ['Copies', '1'], ['Duplex', '0'], ['vue', '0'],
    ['PrinterName', printer], ['PrintOffsetX', '0'], ['PrintOffsetY', '0'], ['Preview', preview],
    ['token', 'zq'], ['taskId', '3442911'], ['exportfilename', ''], ['exportfiletype', '']];
  const array = (name, items) => `"${name}": [` + items.map((i) => i + ',').join('') + ']';
  const row = `{"快递单号": "1234567890", "发件人": "Varnholt","发件人电话": "10000000001","图像": "${img}"}`;
  return '{' + members.map(([k, v]) => `"${k}":"${v}"`).join(',') + ',' + [
    array('Control', ['{"type": "AsMemoBox", "name": "MemoBox1","value": "欢迎使用Quorla这个是页眉","required": false}',
      `{"type": "AsPictureBox", "name": "图片","value": "${img}","required": false}`]),
    array('Parameter', ['{"type": "", "name": "year","value": "2018","required": false}']),
    array('Field', ['{"type": "ftString", "name": "快递单号","size": 255,"required": true}',
      '{"type": "ftBlob", "name": "图像","size": 0,"required": false}']),
    array('Data', [row, row, row, row]),
  ].join(',') + '}';
}

const TRICKY_NAMES = ['a,b', 'say "hi"', "it's", 'back\\slash', 'two\nlines', '</script>', '打印机 №1'];

describe('lenient JSON reader', () => {
  it('accepts trailing commas and extra blanks, and nothing else beyond JSON', () => {
    const accepted = [
      ['[1,2,]', [1, 2]],
      ['{"a":[{"b":1,},],}', { a: [{ b: 1 }] }],
      ['[1 ,\t\n\u00a0 ]', [1]],
      ['\ufeff{"a":"x"}', { a: 'x' }],
      ['{"s":"keeps ,] and ,} and \\" inside strings",}', { s: 'keeps ,] and ,} and " inside strings' }],
      ['["\u00a0"]', ['\u00a0']],
      [PRINTER_LIST_BODY, { method: 'getprinterlist', token: 'zq', taskId: '3442911' }],
    ];
    for (const [text, value] of accepted) assert.deepEqual(parseLenientJson(text), value, JSON.stringify(text));
    const rejected = ['[,]', '{,}', '[1,,]', '{"a":1,,}', '{"a":,}', '["\\q"]', '["a]', '', 'ok'];
    for (const text of rejected) assert.throws(() => parseLenientJson(text), SyntaxError, JSON.stringify(text));
  });
});

describe('stand-in over HTTP', { timeout: 60000 }, () => {
  it('answers the probe and both requests, and records each request as received', async () => {
    const s = await startTracked(['--printers-json', JSON.stringify(TRICKY_NAMES), '--printer', 'x,y',
      '--printers', ' P , Q ', '--record', path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'stand-in-')), 'r.jsonl')]);
    assert.equal(s.state, 'listening');
    const report = reportBody('打印机 №1', '1');
    const cases = [
      { send: () => fetch(s.url + '/?time=1700000000000'), code: 200, status: 'ok' },
      { send: () => post(s, PRINTER_LIST_BODY), code: 200, status: 'ok',
        data: [...TRICKY_NAMES, 'x,y', 'P', 'Q'].map((name) => ({ name })) },
      { send: () => post(s, report), code: 200, status: 'ok',
        data: /^job 1: report "test\.grf" sent to "打印机 №1" \(preview\)/ },
      { send: () => post(s, '{"method":"printreport","PrinterName":""}'), code: 200, status: 'ok',
        data: /^job 2: .* the default printer;/ },
      { send: () => post(s, '{"method":"cancel"}'), code: 200, status: 'error', data: 'unknown method: "cancel"' },
      { send: () => post(s, '{"method":"printreport","PrinterName":"say "hi""}'), code: 200, status: 'error',
        data: /^request body is not JSON: / },
      { send: () => post(s, PRINTER_LIST_BODY, '/print'), code: 200, status: 'error', data: /^nothing at \/print/ },
      { send: () => fetch(s.url + '/', { method: 'PUT' }), code: 405 },
      // Above the stand-in's body limit (MAX_BODY_BYTES, 16 MiB): read, not kept.
      { send: () => post(s, 'x'.repeat(17 * 1024 * 1024)), code: 413, status: 'error', data: /^request body larger than/ },
    ];
    for (const c of cases) {
      const res = await c.send();
      assert.equal(res.status, c.code);
      if (c.status === undefined) continue;
      const answer = await res.json();
      assert.equal(answer.status, c.status);
      if (c.data instanceof RegExp) assert.match(answer.data, c.data);
      else if (c.data !== undefined) assert.deepEqual(answer.data, c.data);
    }

    const records = await s.records();
    assert.deepEqual(records.map((r) => r.method + ' ' + r.url), [
      'GET /?time=1700000000000', 'POST /', 'POST /', 'POST /', 'POST /', 'POST /', 'POST /print', 'PUT /', 'POST /']);
    const [, list, printJob, , , broken, , , tooLarge] = records;
    assert.equal(list.body, PRINTER_LIST_BODY);
    assert.equal(list.headers['content-type'], 'application/x-www-form-urlencoded; charset=UTF-8');
    assert.deepEqual(list.json, { method: 'getprinterlist', token: 'zq', taskId: '3442911' });
    assert.equal(printJob.body, report);
    assert.equal(printJob.bodyBytes, Buffer.byteLength(report));
    assert.deepEqual([printJob.json.Control.length, printJob.json.Data.length, printJob.json.Data[3]['发件人']],
      [2, 4, 'Varnholt']);
    assert.equal(broken.json, null);
    assert.match(broken.jsonError, /JSON/);
    assert.deepEqual([tooLarge.body, tooLarge.bodyBytes], ['', 17 * 1024 * 1024]);
    assert.deepEqual(records.map((r) => r.seq), [1, 2, 3, 4, 5, 6, 7, 8, 9]);

    const file = s.proc.spawnargs[s.proc.spawnargs.indexOf('--record') + 1];
    const lines = fs.readFileSync(file, 'utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(lines, records);
  });

  it('answers --fail and --fail-message with the error status, but still the probe', async () => {
    for (const [args, message] of [[['--fail'], /--fail/], [['--fail-message', '缺纸 (out of paper)'], /^缺纸 \(out of paper\)$/]]) {
      const s = await startTracked(args);
      assert.equal((await fetch(s.url + '/?time=1')).status, 200);
      for (const body of [PRINTER_LIST_BODY, reportBody('', '0')]) {
        const answer = await (await post(s, body)).json();
        assert.equal(answer.status, 'error');
        assert.match(answer.data, message);
      }
      await s.stop();
    }
  });

  it('allows the cross-origin calls, the preflight and the private-network preflight', async () => {
    const s = await startTracked();
    const origin = 'http://localhost:8077';
    const res = await post(s, PRINTER_LIST_BODY);
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    const simple = await fetch(s.url + '/', { method: 'POST', body: PRINTER_LIST_BODY, headers: { Origin: origin } });
    assert.equal(simple.headers.get('access-control-allow-origin'), origin);

    const preflight = (extra) => fetch(s.url + '/', { method: 'OPTIONS', headers: {
      Origin: origin, 'Access-Control-Request-Method': 'POST', ...extra } });
    const withPna = await preflight({ 'Access-Control-Request-Headers': 'content-type,x-requested-with',
      'Access-Control-Request-Private-Network': 'true' });
    assert.equal(withPna.status, 204);
    assert.equal(withPna.headers.get('access-control-allow-origin'), origin);
    assert.match(withPna.headers.get('access-control-allow-methods'), /\bPOST\b/);
    assert.equal(withPna.headers.get('access-control-allow-headers'), 'content-type,x-requested-with');
    assert.equal(withPna.headers.get('access-control-allow-private-network'), 'true');
    const withoutPna = await preflight({});
    assert.equal(withoutPna.headers.get('access-control-allow-private-network'), null);
    assert.equal(withoutPna.headers.get('access-control-allow-headers'), 'Content-Type');
    await s.stop();
  });
});

describe('stand-in process', { timeout: 60000 }, () => {
  it('refuses every connection with --refuse, and will not refuse on a port another program uses', async () => {
    const s = await startTracked(['--refuse']);
    assert.equal(s.state, 'refusing');
    const err = await new Promise((resolve) => {
      net.connect(s.port, '127.0.0.1').on('connect', () => resolve(null)).on('error', resolve);
    });
    assert.equal(err?.code, 'ECONNREFUSED');
    await s.stop();

    const busy = http.createServer();
    await new Promise((r) => busy.listen(0, '127.0.0.1', r));
    const r = spawnSync(process.execPath, [STAND_IN, '--refuse', '--port', String(busy.address().port)],
      { encoding: 'utf8', timeout: 10000 });
    busy.close();
    assert.equal(r.status, 1);
    assert.match(r.stderr, /cannot listen on 127\.0\.0\.1:\d+: EADDRINUSE/);
  });

  it('stops on SIGTERM, SIGINT, after --max-seconds and at the end of stdin with --stop-on-stdin-close', async () => {
    for (const mode of ['--refuse', null]) {
      const extra = mode ? [mode] : [];
      for (const signal of ['SIGTERM', 'SIGINT']) {
        const s = await startTracked(extra);
        s.proc.kill(signal);
        assert.deepEqual(await s.exited, { code: 0, signal: null }, `${signal} ${mode}`);
      }
      const timed = await startTracked([...extra, '--max-seconds', '0.2']);
      assert.deepEqual(await timed.exited, { code: 0, signal: null });
      const piped = await startTracked([...extra, '--stop-on-stdin-close'], { stdin: 'pipe' });
      piped.proc.stdin.end();
      assert.deepEqual(await piped.exited, { code: 0, signal: null });
    }
  });

  it('rejects bad options with a message and exit code 2', () => {
    const cases = [
      [['--port', '70000'], /--port: expected a number from 0 to 65535/],
      [['--port', '12a'], /--port/],
      [['--printers-json', '{"a":1}'], /--printers-json: expected a JSON array of strings/],
      [['--printers-json', '[1]'], /--printers-json: expected a JSON array of strings/],
      [['--max-seconds', '-1'], /--max-seconds/],
      [['--colour'], /Unknown option '--colour'/],
      [['--record', path.join(os.tmpdir(), 'no-such-dir-' + process.pid, 'r.jsonl')], /cannot record to/],
    ];
    for (const [args, message] of cases) {
      const r = spawnSync(process.execPath, [STAND_IN, '--port', '0', '--max-seconds', '5', ...args],
        { encoding: 'utf8', timeout: 10000 });
      assert.equal(r.status, 2, args.join(' '));
      assert.match(r.stderr, message);
    }
  });
});

// The page's two button scripts, as the server injects them; only "msg"
// differs between the printer list and the print job.
const LIST_SCRIPT = 'var ip = MainForm.NorvaEdit_ip.getValue();var port = MainForm.NorvaEdit_port.getValue();' +
  "var msg = '" + PRINTER_LIST_BODY + "';jQuery.support.cors = true;" +
  '$.get( "http://"+ip+":"+port+\'/?time=\'+new Date().getTime(), function (data, status, jqxhr) { alert(\'链接成功\'); jQuery.support.cors = true; ' +
  '$.ajax({ async : false, url : "http://"+ip+":"+port+"/", type : "POST", contentType: "application/x-www-form-urlencoded", dataType : "json", ' +
  'xhrFields: {withCredentials: false}, crossDomain: true, data : msg, beforeSend: function (XMLHttpRequest) { \t\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0}, ' +
  'success: function(data){ console.log(JSON.stringify(data)); if(data.status=="ok"){ alert("打印成功:"+data.data); for(var o in data.data){ ' +
  'var printname = data.data[o].name; MainForm.NorvaMemo1.setValue(MainForm.NorvaMemo1.getValue()+printname+"\\n"); } }else{ alert("打印失败:"+data.data); } }, ' +
  'error: function(data){ console.log(JSON.stringify(data)); alert("连接Quorla失败:"+JSON.stringify(data)); } }); }).fail(function () { alert(\'链接失败\'); ' +
  'window.open(\'Quorla://hello\',"_blank"); });';
const printScript = (body) => 'var ip = MainForm.NorvaEdit_ip.getValue();var port = MainForm.NorvaEdit_port.getValue();' +
  "var msg = '" + body + "';" + 'console.log("' + '-'.repeat(48) + '");console.log(msg);console.log(typeof msg);jQuery.support.cors = true;' +
  '$.ajax({ async : false, url : "http://"+ip+":"+port+"/", type : "POST", processData: true, contentType: "application/x-www-form-urlencoded", ' +
  'dataType : "json", xhrFields: {withCredentials: false}, crossDomain: true, data : msg, beforeSend: function (XMLHttpRequest) { \t\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0\u00a0}, ' +
  'success: function(data){ console.log(JSON.stringify(data)); if(data.status=="ok"){ alert("打印成功:"+data.data); }else{ alert("打印失败:"+data.data); } }, ' +
  'error: function(data){ console.log(JSON.stringify(data)); alert("连接Quorla失败:"+JSON.stringify(data)); } });';

// A page on its own origin with jQuery and the three form fields the scripts use.
const PAGE = '<!DOCTYPE html><html><head><meta charset="utf-8"><script src="/jquery.min.js"></script><script>' +
  'function field(v) { return { getValue: function () { return v; }, setValue: function (x) { v = x; } }; }' +
  'var MainForm = { NorvaEdit_ip: field("127.0.0.1"), NorvaEdit_port: field(""), NorvaMemo1: field("") };' +
  '</script></head><body></body></html>';

describe('stand-in called by a page in Chromium', { timeout: 120000 }, () => {
  it('serves the probe, the printer list and the print job to the page, and refuses in --refuse mode', async () => {
    const names = ['打印机 №1', 'say "hi"', "it's", '</script>'];
    const [s, refusing] = await Promise.all([
      startTracked(['--printers-json', JSON.stringify(names)]), startTracked(['--refuse'])]);
    const jquery = fs.readFileSync(path.join(ROOT, 'node_modules/jquery/dist/jquery.min.js'));
    const site = http.createServer((req, res) => {
      const js = req.url === '/jquery.min.js';
      res.writeHead(200, { 'Content-Type': js ? 'text/javascript' : 'text/html; charset=utf-8' });
      res.end(js ? jquery : PAGE);
    });
    await new Promise((r) => site.listen(0, '127.0.0.1', r));
    const pageOrigin = `http://localhost:${site.address().port}`;
    const browser = await launchBrowser();
    try {
      const page = await openPage(browser);
      await page.goto(pageOrigin + '/');
      const run = (port, script) => page.evaluate(([p, code]) => {
        MainForm.NorvaEdit_port.setValue(String(p));
        (0, eval)(code);
      }, [port, script]);
      // The alerts the page has shown once there are n of them (openPage dismisses each).
      const dialogs = (n) => new Promise((resolve, reject) => {
        const seen = () => page.norvaDialogs || [];
        const check = () => { if (seen().length >= n) done(resolve, seen()); };
        const done = (fn, v) => { page.off('dialog', check); clearTimeout(timer); fn(v); };
        const timer = setTimeout(() => done(reject, new Error(`expected ${n} alerts, saw ${JSON.stringify(seen())}`)), 10000);
        page.on('dialog', check);
        check();
      });

      await run(s.port, LIST_SCRIPT);
      assert.deepEqual(await dialogs(2), ['链接成功', '打印成功:' + names.map(() => '[object Object]').join(',')]);
      assert.equal(await page.evaluate(() => MainForm.NorvaMemo1.getValue()), names.map((n) => n + '\n').join(''));

      const body = reportBody(names[0], '0');
      await run(s.port, printScript(body));
      assert.match((await dialogs(3))[2], /^打印成功:job 1: report "test\.grf" sent to "打印机 №1";/);

      const calls = (await s.records()).filter((r) => r.method !== 'OPTIONS');
      assert.deepEqual(calls.map((r) => r.method), ['GET', 'POST', 'POST']);
      const [probe, list, job] = calls;
      assert.match(probe.url, /^\/\?time=\d{13}$/);
      for (const r of calls) assert.equal(r.headers.origin, pageOrigin);
      for (const r of [list, job]) {
        assert.equal(r.url, '/');
        // jQuery sends the content type as given: no charset, the body is UTF-8 all the same.
        assert.equal(r.headers['content-type'], 'application/x-www-form-urlencoded');
      }
      assert.equal(list.body, PRINTER_LIST_BODY);
      assert.equal(job.body, body);
      assert.deepEqual([job.json.PrinterName, job.json.Data.length], [names[0], 4]);

      await run(refusing.port, LIST_SCRIPT);
      assert.equal((await dialogs(4))[3], '链接失败');
      // Some Chromium versions log the refused connection of the probe.
      assertNoPageErrors(page, [/net::ERR_CONNECTION_REFUSED/]);
    } finally {
      await browser.close().catch(() => {});
      site.close();
    }
  });
});
