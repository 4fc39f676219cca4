// The overview on the dashboard's first screen in Chromium against the real
// orva-web: the two flights of flight-fixture.mjs heard a moment ago, one
// sonde heard 10 hours ago whose serial is markup, and one three days ago.
// Needs ORVA_WEB (the orva-web binary); writes screenshots to ORVA_WEB_SHOTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { LIMIT, SHOTS, assertNoSidewaysScroll, launchContext, openStation, requireBinary, until } from './browser.mjs';
import { makeStation } from './fixture.mjs';
import { CLIMBING, addFlights, flightLines } from './flight-fixture.mjs';

const MARKUP = '<img src=x onerror=window.pwned=1>';
const OLD = 'OLD3DAYS';

let chrome;
let context;

before(async () => {
  requireBinary();
  fs.mkdirSync(SHOTS, { recursive: true });
  chrome = await launchContext();
  ({ context } = chrome);
});

after(() => chrome?.close());

// A flight that came down `hoursAgo`, launched `south` degrees south of the
// station.
function addQuiet(dir, serial, hoursAgo, south) {
  const file = path.join(dir, 'logs/sondes', `${serial}.json`);
  const lines = flightLines({ serial, type: 'M10', burst: 9000, until: 2000, step: 30, endsAgo: hoursAgo * 3600 }).map(
    (l) => {
      const r = JSON.parse(l);
      return JSON.stringify({ ...r, lat: r.lat - south });
    },
  );
  fs.writeFileSync(file, `${lines.join('\n')}\n`);
  const t = Date.now() / 1000 - hoursAgo * 3600;
  fs.utimesSync(file, t, t);
}

async function open(t, { width = 1280 } = {}) {
  const dir = makeStation();
  addFlights(dir);
  addQuiet(dir, MARKUP, 10, 0.1);
  addQuiet(dir, OLD, 72, 0.2);
  const s = await openStation(t, context, dir, { width });
  // Opaque colours of their own for the quiet tracks and the horizon's
  // edge, so that their pixels can be counted.
  await s.page.addStyleTag({ content: ':root { --ov-track: #ff00ff !important; --ov-horizon-edge: #00ff00 !important; }' });
  // Drawn again in them once both answers are in: a change of size redraws.
  await until(async () => assert.ok((await s.page.locator('#ov-list button').count()) > 0));
  await until(async () => assert.ok((await s.page.evaluate(() => performance.getEntriesByType('resource').some((r) => r.name.includes('api/coverage'))))));
  await s.page.waitForTimeout(300);
  await s.page.setViewportSize({ width: width - 20, height: 900 });
  await s.page.waitForTimeout(200);
  await s.page.setViewportSize({ width, height: 900 });
  return s;
}

// Pixels of the overview in the colours named, each a custom property.
function pixels(page) {
  return page.evaluate(() => {
    const c = document.getElementById('ov-canvas');
    const rgb = (name) => {
      const v = getComputedStyle(c).getPropertyValue(name).trim();
      return [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16));
    };
    const want = { quiet: rgb('--ov-track'), horizon: rgb('--ov-horizon-edge'), ascent: rgb('--fv-ascent'), descent: rgb('--fv-descent') };
    const n = { quiet: 0, horizon: 0, ascent: 0, descent: 0 };
    const sum = { quiet: [0, 0] };
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] < 200) continue;
      for (const k of Object.keys(want)) {
        if (!want[k].every((v, j) => Math.abs(data[i + j] - v) < 24)) continue;
        n[k] += 1;
        if (sum[k]) {
          sum[k][0] += (i / 4) % c.width;
          sum[k][1] += Math.floor(i / 4 / c.width);
        }
      }
    }
    const scale = c.width / c.clientWidth;
    const quietAt = n.quiet ? [sum.quiet[0] / n.quiet / scale, sum.quiet[1] / n.quiet / scale] : null;
    return { ...n, quietAt };
  });
}

const listed = (page) => page.locator('#ov-list button strong').allTextContents();

// The page hidden or shown, as a browser tab in the background would be.
function setHidden(page, hidden) {
  return page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

// Requests of the page not answered yet, counted from now on.
function inFlight(page) {
  const out = new Set();
  page.on('request', (r) => out.add(r));
  for (const ev of ['requestfinished', 'requestfailed']) page.on(ev, (r) => out.delete(r));
  return out;
}

// Hidden, and every request answered: the status runs the station's control
// script, which writes into the station's directory before it is removed.
async function quiet(page, out) {
  await setHidden(page, true);
  await until(async () => assert.equal(out.size, 0));
}

describe('overview', { concurrency: false }, () => {
  test('tracks of the period and the horizon drawn; the period choice changes them; markup stays text', LIMIT, async (t) => {
    const { page, errors } = await open(t);
    await until(async () => {
      const px = await pixels(page);
      assert.ok(px.ascent + px.descent > 300, `live tracks bold: ${JSON.stringify(px)}`);
      assert.ok(px.horizon > 50, `horizon: ${JSON.stringify(px)}`);
      assert.ok(px.quiet > 20, `the quiet sonde of 10 h ago: ${JSON.stringify(px)}`);
    });
    const shown = await listed(page);
    assert.ok([MARKUP, 'T1FALL01', CLIMBING].every((x) => shown.includes(x)) && !shown.includes(OLD), String(shown));
    assert.equal(await page.locator('#ov-list img').count(), 0);

    await page.selectOption('#ov-hours', '6');
    await until(async () => {
      const shown = await listed(page);
      assert.ok(shown.includes(CLIMBING) && !shown.includes(MARKUP), String(shown));
      assert.equal((await pixels(page)).quiet, 0);
    });
    const quiet24 = await (async () => {
      await page.selectOption('#ov-hours', '24');
      return until(async () => {
        const px = await pixels(page);
        assert.ok(px.quiet > 20);
        return px.quiet;
      });
    })();
    await page.selectOption('#ov-hours', '168');
    await until(async () => {
      assert.ok((await listed(page)).includes(OLD));
      assert.ok((await pixels(page)).quiet > quiet24, 'the sonde of three days ago is drawn too');
    });
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(errors, []);
  });

  test('a click on a track, Enter on a picked point and a listed sonde open the flight view; markup stays text', LIMIT, async (t) => {
    const { page, errors } = await open(t);
    const px = await until(async () => {
      const p = await pixels(page);
      assert.ok(p.quiet > 20);
      return p;
    });
    // The sonde of 10 h ago is the only track in the quiet colour; its
    // serial is markup and stays text in the flight view.
    const box = await page.locator('#ov-canvas').boundingBox();
    await page.mouse.click(box.x + px.quietAt[0], box.y + px.quietAt[1]);
    await until(async () => assert.equal(decodeURIComponent(new URL(page.url()).hash), `#sonde=${MARKUP}`));
    assert.ok(await page.locator('#flight').isVisible());
    assert.equal(await page.locator('#fv-serial').textContent(), MARKUP);
    await page.goBack();
    await until(async () => assert.ok(await page.locator('#ov-canvas').isVisible()));

    await page.focus('#ov-canvas');
    await page.keyboard.press('ArrowLeft');
    const readout = await until(async () => {
      const r = await page.locator('#ov-readout').textContent();
      assert.match(r, / · .* m · /);
      return r;
    });
    await page.keyboard.press('Enter');
    const serial = readout.split(' · ')[0];
    await until(async () => assert.equal(decodeURIComponent(new URL(page.url()).hash), `#sonde=${serial}`));
    await page.goBack();

    await page.locator('#ov-list button', { hasText: CLIMBING }).click();
    await until(async () => assert.equal(new URL(page.url()).hash, `#sonde=${CLIMBING}`));
    assert.deepEqual(errors, []);
  });

  test('sondes heard without a position: the empty map says why', LIMIT, async (t) => {
    const dir = makeStation();
    const sondes = path.join(dir, 'logs/sondes');
    for (const f of fs.readdirSync(sondes)) fs.unlinkSync(path.join(sondes, f));
    const record = { serial: 'NOFIX1', type: 'RS41', frame: 1, datetime: new Date().toISOString() };
    fs.writeFileSync(path.join(sondes, 'NOFIX1.json'), `${JSON.stringify(record)}\n`);
    const { page, errors } = await openStation(t, context, dir);
    await until(async () => assert.equal(await page.locator('#ov-list button').count(), 1));
    assert.ok(await page.locator('#ov-msg').isVisible());
    assert.equal(await page.locator('#ov-msg').textContent(), 'No radiosonde of this period has sent a position yet.');
    assert.deepEqual(errors, []);
  });

  test('1280 and 375 px, light and dark: the plot fits, the table follows; screenshots', LIMIT, async (t) => {
    const { page, errors } = await open(t);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const width of [1280, 375]) {
        await page.setViewportSize({ width, height: width > 400 ? 1000 : 800 });
        await until(async () => {
          await assertNoSidewaysScroll(page, width);
          const px = await pixels(page);
          assert.ok(px.ascent + px.descent > 200 && px.horizon > 20, `${scheme} ${width}: ${JSON.stringify(px)}`);
          const plot = await page.locator('#ov-plot').boundingBox();
          const table = await page.locator('#sonde-table').boundingBox();
          assert.ok(plot.width <= width, 'the plot fits the width');
          if (width < 600) assert.ok(table.y > plot.y + plot.height, 'the table follows below');
        });
        await page.screenshot({ path: path.join(SHOTS, `overview-${width}-${scheme}.png`) });
      }
    }
    assert.deepEqual(errors, []);
  });
  test('unchanged answers come back 304 to the tag the page sent; a hidden page asks nothing', LIMIT, async (t) => {
    const s = await open(t);
    const answers = [];
    const out = inFlight(s.page);
    s.page.on('response', (r) => {
      const u = new URL(r.url());
      if (u.pathname.startsWith('/api/')) answers.push({ path: u.pathname, status: r.status(), tag: r.request().headers()['if-none-match'] });
    });
    await setHidden(s.page, true);
    const asked = s.requests.length;
    await s.page.waitForTimeout(6000); // past the 5 s pollers' turn
    assert.deepEqual(s.requests.slice(asked).map((r) => r.url.pathname), [], 'no request while hidden');

    const shownAt = answers.length;
    await setHidden(s.page, false); // every poller asks at once
    await until(async () => {
      const since = answers.slice(shownAt);
      for (const p of ['/api/overview', '/api/coverage', '/api/uploads']) {
        const a = since.find((x) => x.path === p && x.status === 304);
        assert.ok(a, `${p} answered 304: ${JSON.stringify(answers)}`);
        assert.match(a.tag, /^W\/"[0-9a-f]{32}"$/);
      }
    });
    assert.ok(answers.every((a) => a.path !== '/api/radiosondes' || a.tag === undefined), 'the fixed answers are not asked conditionally');
    assert.ok((await listed(s.page)).includes(CLIMBING), 'the kept answers still shown');
    assert.deepEqual(s.errors, []);
    await quiet(s.page, out);
  });
  test('at phone size, panels scrolled away skip their turns and ask once back in view', LIMIT, async (t) => {
    const s = await open(t, { width: 390 });
    const out = inFlight(s.page);
    await s.page.evaluate(() => window.scrollTo(0, 0));
    await s.page.waitForTimeout(500);
    const asked = s.requests.length;
    await s.page.waitForTimeout(6000); // past the 5 s pollers' turn
    const paths = s.requests.slice(asked).map((r) => r.url.pathname);
    for (const p of ['/api/log', '/api/spectrum', '/api/peaks', '/api/uploads']) assert.ok(!paths.includes(p), `${p} asked off screen: ${paths}`);
    await s.page.locator('#log-text').scrollIntoViewIfNeeded();
    await until(async () => assert.ok(s.requests.slice(asked).some((r) => r.url.pathname === '/api/log')));
    assert.deepEqual(s.errors, []);
    await quiet(s.page, out);
  });
});
