// Time from navigation to the main form being drawn and uncovered in headless Chromium:
// the application's real page (a new session each load, served by the real
// program) against a hand-written page that loads the same Ext JS files from
// the same server and builds the same window with the same ten components.
// Warm cache (one browser context, warm-up loads first), loads alternate
// between the two pages; prints median and range of each and their ratio.
//   node bench/browser/page_load.mjs [loads per page]   (NORVA_BUILD: build folder)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, openPage, assertNoPageErrors } from '../../tests/e2e/lib/browser.mjs';
import { freePort } from '../../tests/e2e/lib/ports.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');
const BUILD = path.resolve(process.env.NORVA_BUILD || path.join(ROOT, 'build'));
const LOADS = Number(process.argv[2] || 20);
const WARM_UP = 3;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadAverage = () => os.loadavg().map((v) => v.toFixed(2)).join(' ');

const canConnect = (port) => new Promise((resolve) => {
  const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
  c.on('error', () => resolve(false));
});

// The program in a temporary folder of its own, its session limits lifted,
// the hand-written page in its files folder.
async function startApp(out) {
  fs.mkdirSync(path.join(out, 'bin', 'files'), { recursive: true });
  fs.copyFileSync(path.join(BUILD, 'bin', 'norvaprint'), path.join(out, 'bin', 'norvaprint'));
  fs.chmodSync(path.join(out, 'bin', 'norvaprint'), 0o755);
  fs.symlinkSync(path.join(BUILD, 'norvagui'), path.join(out, 'norvagui'));
  fs.writeFileSync(path.join(out, 'bin', 'norvaprint.settings'),
    'object NorvaServerModule: TNorvaServerModule\n  ServerLimits.MaxSessions = 0\n' +
    '  ServerLimits.MaxRequests = 0\n  ServerLimits.MaxConnectionsPerIP = 0\nend\n');
  fs.copyFileSync(path.join(HERE, 'handwritten.html'), path.join(out, 'bin', 'files', 'handwritten.html'));
  // The empty page between loads, on the server's own origin: the real page's
  // icon may still be loading when it is left, and from about:blank (origin
  // null) the browser refuses it as a call into the local address space.
  fs.writeFileSync(path.join(out, 'bin', 'files', 'blank.html'), '<!DOCTYPE html><html><head><link rel="icon" href="data:,"></head><body></body></html>');
  // A port found free can be taken by another program before ours binds it
  // (other benchmarks run on this machine): then it exits and gets another.
  let port, child, exited, output = '';
  for (let attempt = 1; ; attempt++) {
    port = await freePort();
    child = spawn(path.join(out, 'bin', 'norvaprint'), ['/port=' + port], { cwd: out, stdio: ['pipe', 'pipe', 'pipe'] });
    const keep = (d) => { output = (output + d).slice(-2000); };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    exited = new Promise((r) => child.on('exit', r));
    const deadline = Date.now() + 20000;
    while (!(await canConnect(port)) && child.exitCode === null && Date.now() < deadline) await sleep(50);
    if (child.exitCode === null && (await canConnect(port))) break;
    child.kill('SIGKILL');
    if (attempt === 3) throw new Error(`norvaprint did not start (exit code ${child.exitCode}):\n${output}`);
  }
  process.on('exit', () => child.kill('SIGKILL'));
  return {
    url: `http://127.0.0.1:${port}`,
    async stop() {
      child.kill('SIGTERM');
      if (!(await Promise.race([exited.then(() => true), sleep(10000).then(() => false)]))) child.kill('SIGKILL');
    },
  };
}

// Records, in the page, two moments (ms since the navigation started): the
// first animation frame at which a visible window holds all ten components
// rendered, each with a width ("drawn"), and the first at which none of them
// is covered by anything else at its centre ("uncovered"). They differ on the
// real page only: its loading mask is an opaque layer above the windows that
// the page's own script removes 250 ms after the launch, with a fade-out.
const WATCH = `(() => {
  // Playwright runs this in every frame; the real page's hidden frames would
  // otherwise poll every animation frame for the whole load.
  if (window.top !== window) return;
  const uncovered = (c) => {
    const r = c.el.dom.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && c.el.dom.contains(hit);
  };
  const check = () => {
    try {
      const windows = window.Ext && Ext.ComponentQuery ? Ext.ComponentQuery.query('window') : [];
      const w = windows.find((c) => !c.isXType('messagebox'));  // Ext's own message box is a window too
      if (w && w.rendered && w.isVisible() && w.el.dom.offsetWidth > 0) {
        const parts = w.query('button,field,label');
        if (parts.length === 10 && parts.every((c) => c.rendered && c.el.dom.offsetWidth > 0)) {
          if (window.__formDrawnAt === undefined) window.__formDrawnAt = performance.now();
          if (parts.every(uncovered)) {
            window.__formVisibleAt = performance.now();
            return;
          }
        }
      }
    } catch (e) { /* Ext not ready yet */ }
    requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
  // Where the time goes: the application's launch (both pages build the
  // window in it) is timed by wrapping it once Ext JS has loaded.
  document.addEventListener('DOMContentLoaded', () => {
    const app = window.Ext && Ext.app && Ext.app.Application && Ext.app.Application.prototype;
    if (!app) return;
    const launch = app.onBeforeLaunch;
    app.onBeforeLaunch = function () {
      const start = performance.now();
      try { return launch.apply(this, arguments); } finally { window.__launch = [start, performance.now()]; }
    };
  });
})();`;

// Phases of one load (ms from the navigation start) and the files that did
// not come from the browser's cache (a warm load should fetch none: a
// revalidation of a file costs a round trip).
const PHASES = () => {
  const nav = performance.getEntriesByType('navigation')[0];
  const visible = window.__formVisibleAt;
  const fetched = performance.getEntriesByType('resource')
    .filter((r) => r.initiatorType !== 'xmlhttprequest' && r.startTime < visible && r.transferSize > 0)
    .map((r) => r.name.replace(location.origin, ''));
  const [launchStart, launchEnd] = window.__launch || [NaN, NaN];
  return { drawn: window.__formDrawnAt, visible, responseEnd: nav.responseEnd, domInteractive: nav.domInteractive, launchStart, launchLength: launchEnd - launchStart, fetched };
};

async function timeLoad(page, url) {
  // The navigation time includes unloading the page before (the real page
  // reports its closing to the server then): each load starts from an empty
  // page, so that neither page is charged for the other's unload. The tab's
  // script heap still holds the garbage of the loads before (60 to 100 MB of
  // Ext JS start-up objects), and collecting it falls into whichever load
  // happens to fill the young generation: it is collected before each load,
  // as a page opened in a new tab starts with an empty heap.
  await page.goto(new URL('/files/blank.html', url).href);
  await page.norvaCdp.send('HeapProfiler.collectGarbage');
  const failed = [];
  const onResponse = (r) => { if (r.status() >= 400) failed.push(r.status() + ' ' + r.url()); };
  page.on('response', onResponse);
  await page.goto(url, { waitUntil: 'commit' });
  await page.waitForFunction(() => window.__formVisibleAt !== undefined, null, { timeout: 30000 });
  const phases = await page.evaluate(PHASES);
  page.off('response', onResponse);
  if (failed.length) throw new Error('error answers while loading ' + url + ':\n' + failed.join('\n'));
  assertNoPageErrors(page);
  return phases;
}

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const describe = (v) => `median ${median(v).toFixed(0)} ms (min ${Math.min(...v).toFixed(0)}, max ${Math.max(...v).toFixed(0)})`;

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-browser-bench-'));
const app = await startApp(out);
const browser = await launchBrowser();
try {
  const page = await openPage(browser);
  page.norvaCdp = await page.context().newCDPSession(page);
  await page.addInitScript(WATCH);
  const pages = { real: app.url + '/', handwritten: app.url + '/files/handwritten.html' };
  console.log(`load average before: ${loadAverage()}`);
  for (let i = 0; i < WARM_UP; i++) for (const url of Object.values(pages)) await timeLoad(page, url);
  const loads = { real: [], handwritten: [] };
  for (let i = 0; i < LOADS; i++) for (const [name, url] of Object.entries(pages)) loads[name].push(await timeLoad(page, url));
  console.log(`load average after: ${loadAverage()}`);
  for (const [moment, label] of [['drawn', 'form drawn'], ['visible', 'form uncovered']]) {
    const times = Object.fromEntries(Object.entries(loads).map(([name, l]) => [name, l.map((x) => x[moment])]));
    console.log(`${label}:`);
    console.log(`  real page:         ${describe(times.real)}`);
    console.log(`  hand-written page: ${describe(times.handwritten)}`);
    console.log(`  ratio of medians: ${(median(times.real) / median(times.handwritten)).toFixed(2)} (goal at most 1.2)`);
  }
  console.log('medians, ms from navigation start: document received | scripts run | launch starts | launch takes | form drawn | uncovered');
  for (const [name, l] of Object.entries(loads)) {
    const m = (k) => median(l.map((x) => x[k])).toFixed(1).padStart(7);
    console.log(`  ${name.padEnd(12)} ${m('responseEnd')} ${m('domInteractive')} ${m('launchStart')} ${m('launchLength')} ${m('drawn')} ${m('visible')}`);
  }
  for (const [name, l] of Object.entries(loads)) {
    const fetched = [...new Set(l.flatMap((x) => x.fetched))];
    console.log(`  ${name}: files fetched from the server instead of the cache: ${fetched.length ? fetched.join(' ') : 'none'}`);
  }
} finally {
  await browser.close();
  await app.stop();
  fs.rmSync(out, { recursive: true, force: true });
}
