// One endpoint and one browser per test file; each test opens a fresh page
// with its own initial script and event handler and checks it for errors.
import { startEndpoint, bootstrapPage } from './endpoint.mjs';
import { launchBrowser, openPage, assertNoPageErrors } from './browser.mjs';
import { runtimeDir } from './runtime.mjs';

export async function startHarness() {
  const h = { initialScript: '', customJS: '', onEvent: () => '', pages: [] };
  h.ep = await startEndpoint({
    runtimeDir: await runtimeDir(),
    page: (fw) => bootstrapPage({ fw, initialScript: h.initialScript, customJS: h.customJS }),
    onEvent: (r) => h.onEvent(r),
  });
  h.browser = await launchBrowser();

  // Opens the bootstrap page and waits until the initial script has run;
  // init: a script run in the page before any of its own.
  h.open = async ({ initialScript = '', customJS = '', onEvent = () => '', init = '' } = {}) => {
    h.initialScript = initialScript;
    h.customJS = customJS;
    h.onEvent = onEvent;
    h.ep.requests.length = 0;
    h.ep.missing.length = 0;
    const page = await openPage(h.browser);
    h.pages.push(page);
    if (init) await page.addInitScript(init);
    await page.goto(h.ep.url);
    await page.waitForFunction(() => window.Download !== undefined && window.norvaSyncObj);
    return page;
  };

  // Waits until the endpoint has received at least n event requests.
  h.waitRequests = async (n, ms = 10000) => {
    const end = Date.now() + ms;
    while (h.ep.requests.length < n) {
      if (Date.now() > end) throw new Error('expected ' + n + ' requests, got ' + h.ep.requests.length);
      await new Promise((r) => setTimeout(r, 20));
    }
    return h.ep.requests;
  };

  // Checks a page for errors and missing files and closes it.
  h.finish = async (page, allowed = []) => {
    try {
      assertNoPageErrors(page, allowed);
      if (h.ep.missing.length) throw new Error('missing files: ' + h.ep.missing.join(', '));
    } finally {
      // Stop the transport first, so that no unload report of this page
      // reaches the endpoint while the next test runs.
      await page.evaluate(() => window.norvaSyncObj && norvaSyncObj.stop()).catch(() => {});
      await page.context().close();
    }
  };

  h.close = async () => {
    await h.browser.close().catch(() => {});
    await h.ep.close();
  };
  return h;
}

// The parameters of an event request as [name, value] pairs.
export function pairs(req) { return req.params.map((p) => [p[0], p[1]]); }

// Decodes the "_fp_" field values of a request into {name: value}.
export function postedValues(req) {
  const fp = req.get('_fp_');
  if (fp === undefined) return undefined;
  const out = {};
  for (const line of fp.split('&')) {
    const i = line.indexOf('=');
    out[line.slice(0, i)] = decodeURIComponent(line.slice(i + 1));
  }
  return out;
}
