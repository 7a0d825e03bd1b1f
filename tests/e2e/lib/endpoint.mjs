// A small HTTP endpoint on 127.0.0.1 for browser tests of the runtime: it
// serves Ext JS and the built runtime under the URL prefixes the real server
// uses, a bootstrap page in the layout the server generates, and a scripted
// "HandleEvent" URL whose answers each test decides.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const EXT_DIR = path.join(ROOT, 'node_modules/extjs-gpl');
export const EXT_PREFIX = '/ext-6.7.0/';

export function buildVersion() {
  const txt = fs.readFileSync(path.join(ROOT, 'src/app/resources/BuildVersion.txt'), 'utf8');
  const v = (k) => (txt.match(new RegExp('^' + k + '=(\\d+)', 'm')) || [])[1] || '0';
  return [v('VMajor'), v('VMinor'), v('VRelease'), v('VBuild')].join('.');
}

const MIME = {
  '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.png': 'image/png',
  '.gif': 'image/gif', '.svg': 'image/svg+xml', '.woff': 'font/woff', '.woff2': 'font/woff2',
  '.ttf': 'font/ttf', '.json': 'application/json',
};

function serveFile(res, file, missing) {
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) { missing.push(file); res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
}

// Splits "a=1&b=2" into [[name, decodedValue, rawValue], ...] in wire order.
export function parseParams(text) {
  if (!text) return [];
  return text.split('&').filter((p) => p !== '').map((p) => {
    const i = p.indexOf('=');
    const name = i < 0 ? p : p.slice(0, i);
    const raw = i < 0 ? '' : p.slice(i + 1);
    let value;
    try { value = decodeURIComponent(raw.replace(/\+/g, ' ')); } catch { value = raw; }
    return [decodeURIComponent(name), value, raw];
  });
}

// The bootstrap page, in the order and form the session builds it.
export function bootstrapPage({ sessionId = 'ABCDEFGHIJ18F3A', fw, initialScript = '', customJS = '',
  theme = 'classic', libraries = [], title = 'Norva test' }) {
  const ext = EXT_PREFIX + 'build/';
  const CRLF = '\r\n';
  const lib = libraries.map((l) => '<script src="' + l + '"></script>' + CRLF).join('');
  return '<!DOCTYPE html>\r\n<html lang="en">' + CRLF + '<head>' + CRLF +
    '<meta http-equiv="X-UA-Compatible" content="IE=edge">' + CRLF +
    '<title>' + title + '</title>' + CRLF +
    '<meta name="viewport" content="width=device-width, initial-scale=1.0, maximum-scale=10.0, user-scalable=yes">' + CRLF +
    '<meta http-equiv="content-type" content="charset=utf-8" />' + CRLF +
    '<link rel=stylesheet href="' + fw + 'css/norva-ext.css" />' + CRLF +
    '<link rel=stylesheet href="' + ext + 'classic/theme-' + theme + '/resources/theme-' + theme + '-all.css" />' + CRLF +
    '<script src="' + ext + 'ext-all.js"></script>' + CRLF +
    '<script src="' + ext + 'classic/theme-' + theme + '/theme-' + theme + '.js"></script>' + CRLF +
    '<script src="' + fw + 'ext-norvacommon-min.js"></script>' + CRLF +
    '<script src="' + fw + 'ext-sync-min.js"></script>' + CRLF +
    '<link rel=stylesheet href="' + fw + 'css/norva-xtheme-common.css" />' + CRLF +
    '<script src="' + fw + 'jQuery/jquery-1.11.2.min.js"></script>' + CRLF +
    '<script src="' + fw + 'ext-norvagui-min.js"></script>' + CRLF + lib +
    '</head>' + CRLF + '<script>' + CRLF +
    'norvaVars._extVer="6.7.0";_S_ID="_S_ID=' + sessionId + '";Ext.appUri="/HandleEvent";' +
    'norvaSyncObj.errShow=true;norvaSyncObj.errText="Connection Error";norvaSyncObj.errRetryText="Retrying...";' +
    'norvaSyncObj.errTextColor="#FF0000";norvaSyncObj.errAfterRetry=1;norvaSyncObj.errLogTry=0x7ef4f2fa;' +
    customJS + CRLF +
    'Ext.application({name:"norvaApplication",launch: function(){' +
    'setTimeout(function(){Ext.get("loading").remove();Ext.get("loading-mask").fadeOut({remove:true});},250);' +
    'Ext.BLANK_IMAGE_URL="' + ext + 'classic/theme-classic/resources/images/tree/s.gif";' + CRLF +
    'Ext.BLANK_IMAGE_SRC="<img src="+Ext.BLANK_IMAGE_URL+">";' + CRLF +
    'TextMetrics=new Ext.util.TextMetrics(Ext.getBody());' + CRLF +
    'var _ajxerr=false;_ifrm_("FRM_' + sessionId + '");_showAjaxErr=true;_ajxflerr="Server unavailable, please try later";' +
    'Download=Ext.DomHelper.append(document.body,{tag:"iframe",cls:"x-hidden"});' +
    'try{' + initialScript + '}catch(e){throw e;alert(e.message)}}});' + CRLF +
    'window.onunload=function(){_cunld_()};' + CRLF +
    '</script>' + CRLF + '<body>' + CRLF +
    '<div id="loading-mask"></div><div id="loading"><div class="loading-indicator">Loading...</div></div>' + CRLF +
    '<div id=body></div><noscript>This web application requires JavaScript enabled</noscript></body>' + CRLF + '</html>';
}

// Starts the endpoint. `onEvent(req)` receives {method, url, params, headers, body}
// and returns (or resolves to) {status, body, delay} or a plain string body.
export async function startEndpoint({ runtimeDir, page = () => bootstrapPage({}), onEvent } = {}) {
  const fwPrefix = '/norva-' + buildVersion() + '/';
  const requests = [];
  const missing = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = decodeURIComponent(url.pathname);
    if (p.startsWith(EXT_PREFIX)) return serveFile(res, path.join(EXT_DIR, path.normalize(p.slice(EXT_PREFIX.length))), missing);
    if (p.startsWith(fwPrefix)) return serveFile(res, path.join(runtimeDir, path.normalize(p.slice(fwPrefix.length))), missing);
    if (p === '/favicon.ico') { res.writeHead(204); res.end(); return; }
    if (p === '/' || p === '/index.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(page(fwPrefix));
      return;
    }
    if (p.toLowerCase() === '/handleevent') {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', async () => {
        const body = Buffer.concat(chunks).toString('utf8');
        const text = [url.search.slice(1), body].filter(Boolean).join('&');
        const params = parseParams(text);
        const rec = {
          method: req.method, params, headers: req.headers, body,
          get: (n) => { const e = params.find((x) => x[0] === n); return e ? e[1] : undefined; },
          names: () => params.map((x) => x[0]),
        };
        requests.push(rec);
        let ans;
        try { ans = onEvent ? await onEvent(rec) : ''; } catch (e) { ans = { status: 500, body: String(e) }; }
        if (typeof ans === 'string' || ans === undefined) ans = { body: ans || '' };
        if (ans.delay) await new Promise((r) => setTimeout(r, ans.delay));
        if (ans.drop) { req.socket.destroy(); return; }
        res.writeHead(ans.status || 200, { 'Content-Type': 'text/html; charset=utf-8' });
        res.end(ans.body || '');
      });
      return;
    }
    missing.push(p);
    res.writeHead(404); res.end();
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  return {
    url: 'http://127.0.0.1:' + port + '/',
    fwPrefix,
    requests,
    missing,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}
