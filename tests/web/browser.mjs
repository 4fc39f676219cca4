// What the browser test files share: Chromium as they run it, the orva-web
// binary under test, a test's time limit, waiting for the page to settle and
// a test station opened in a page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { freePort, removeStation, startServer } from './fixture.mjs';

export const BINARY = process.env.ORVA_WEB;
export const SHOTS = process.env.ORVA_WEB_SHOTS || path.join(os.tmpdir(), 'orva-web-shots');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// Each test ends within a minute even if a wait inside it hangs.
export const LIMIT = { timeout: 60000 };

// Headless, without the sandbox (tests run as root) and without the
// background traffic of a desktop browser: the page is the only thing asking.
const LAUNCH = {
  executablePath: CHROMIUM,
  headless: true,
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--no-first-run',
    '--disable-sync',
  ],
  timeout: 30000,
};
const WAIT_MS = 8000;

export function requireBinary() {
  assert.ok(BINARY && fs.existsSync(BINARY), `ORVA_WEB must name the orva-web binary (got ${BINARY})`);
}

// Chromium, for tests that want a fresh context (its own local storage) each.
export function launchBrowser() {
  return chromium.launch(LAUNCH);
}

// One context for a whole file, English, light, 1280 px wide unless
// `options` say otherwise, with a profile in a temporary directory that
// close() removes.
export async function launchContext(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-web-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    ...LAUNCH,
    locale: 'en-US',
    colorScheme: 'light',
    viewport: { width: 1280, height: 900 },
    ...options,
  });
  context.setDefaultTimeout(WAIT_MS);
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Retries `check` until it stops throwing, for at most `ms`.
export async function until(check, ms = WAIT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      return await check();
    } catch (err) {
      if (Date.now() > end) throw err;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

// The station directory `dir` served by orva-web and opened at `hash` in a
// new page of `context`. The page's errors are kept in `errors`, each request
// it makes in `requests` ({ url, method }). The page, the server (also one
// started again into s.server) and the station go when the test ends, passed
// or failed.
export async function openStation(t, context, dir, { width = 1280, hash = '' } = {}) {
  const port = await freePort();
  const s = { dir, port, errors: [], requests: [] };
  s.server = await startServer(BINARY, dir, port);
  t.after(async () => {
    await s.page?.close().catch(() => {});
    await s.server.stop();
    removeStation(dir);
  });
  s.page = await context.newPage();
  await s.page.setViewportSize({ width, height: 900 });
  s.page.on('console', (m) => m.type() === 'error' && s.errors.push(m.text()));
  s.page.on('pageerror', (e) => s.errors.push(String(e)));
  s.page.on('request', (r) => s.requests.push({ url: new URL(r.url()), method: r.method() }));
  s.count = (p, method = 'GET') => s.requests.filter((r) => r.url.pathname === p && r.method === method).length;
  await s.page.goto(`${s.server.url}${hash}`);
  return s;
}

export const text = (page, sel) => page.locator(sel).textContent();

export async function assertNoSidewaysScroll(page, width) {
  const [scroll, inner] = await page.evaluate(() => [document.documentElement.scrollWidth, innerWidth]);
  assert.ok(scroll <= inner, `no sideways scrolling at ${width} px (${scroll} > ${inner})`);
}
