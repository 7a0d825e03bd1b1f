// Starts headless Chromium through playwright-core and collects every
// JavaScript error of the pages it opens, so that a test can fail on them.
import { chromium } from 'playwright-core';

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.NORVA_CHROMIUM || '/usr/bin/chromium',
    args: CHROMIUM_ARGS,
    timeout: 60000,
  });
}

// Opens a page that records page errors and console.error lines in
// page.norvaErrors; assertNoPageErrors(page) throws when any was seen.
export async function openPage(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.norvaErrors = [];
  page.on('pageerror', (err) => page.norvaErrors.push('pageerror: ' + (err.stack || err.message)));
  page.on('console', (msg) => {
    if (msg.type() === 'error') page.norvaErrors.push('console.error: ' + msg.text());
  });
  page.on('dialog', (d) => {
    (page.norvaDialogs ||= []).push(d.message());
    d.dismiss().catch(() => {});
  });
  page.setDefaultTimeout(15000);
  return page;
}

export function assertNoPageErrors(page, allowed = []) {
  const errs = page.norvaErrors.filter((e) => !allowed.some((re) => re.test(e)));
  if (errs.length) throw new Error('JavaScript errors on the page:\n' + errs.join('\n'));
}

// Replaces a field's whole text the way a user does: click it, select all,
// type. Ext JS may move the caret in a deferred step of its own after the
// click, which undoes a select-all pressed before it: the selection is pressed
// again until it covers the whole text and still does a moment later.
export async function typeOver(page, selector, text) {
  await page.click(selector);
  const selectedAll = () => page.evaluate(() => {
    const el = document.activeElement;
    return !!el && typeof el.value === 'string' && el.selectionStart === 0 && el.selectionEnd === el.value.length;
  });
  for (let attempt = 0; attempt < 20; attempt++) {
    await page.keyboard.press('Control+A');
    await page.waitForTimeout(50);
    if ((await selectedAll()) && (await page.waitForTimeout(100), await selectedAll())) break;
  }
  await page.keyboard.type(text);
}
