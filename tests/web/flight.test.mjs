// The flight view in Chromium against the real orva-web: a station with a
// sonde falling after its burst and one still climbing (flight-fixture.mjs).
// Needs ORVA_WEB (the orva-web binary); writes screenshots to ORVA_WEB_SHOTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  BINARY,
  LIMIT,
  SHOTS,
  assertNoSidewaysScroll,
  launchContext,
  openStation,
  requireBinary,
  text,
  until,
} from './browser.mjs';
import { freePort, makeStation, startServer } from './fixture.mjs';
import { CLIMBING, FALLING, FLIGHT_CONFIG, addFlights } from './flight-fixture.mjs';
import {
  distanceKm,
  formatAngle,
  formatBearing,
  formatClock,
  formatKm,
  formatLatLon,
  formatMetres,
  formatRate,
  formatSpeed,
  geoUri,
} from '../../web/js/flight-data.js';

let chrome;
let context;

before(async () => {
  requireBinary();
  fs.mkdirSync(SHOTS, { recursive: true });
  chrome = await launchContext({ acceptDownloads: true });
  ({ context } = chrome);
});

after(() => chrome?.close());

// A station with both flights served by orva-web, opened at `hash`. Every
// request the page makes is kept with its full address.
async function open(t, { hash = '', config = FLIGHT_CONFIG, width = 1280 } = {}) {
  const dir = makeStation();
  addFlights(dir);
  fs.writeFileSync(path.join(dir, 'config.ini'), config);
  const s = await openStation(t, context, dir, { width, hash });
  s.urls = () => s.requests.map((r) => r.url);
  s.api = async (serial) => (await fetch(`${s.server.url}api/sonde?serial=${encodeURIComponent(serial)}`)).json();
  return s;
}

const fig = (page, name) => text(page, `[data-fig="${name}"] .v`);
const viewOpen = (page) => page.locator('#flight').isVisible();

// Pixels of the track plot in each of the track's colours, the box that the
// track's two colours cover and where the burst mark is from the centre (in
// canvas pixels).
function trackPixels(page) {
  return page.evaluate(() => {
    const c = document.getElementById('fv-canvas');
    const rgb = (name) => {
      const hex = getComputedStyle(c).getPropertyValue(name).trim();
      return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    };
    const want = { ascent: rgb('--fv-ascent'), descent: rgb('--fv-descent'), predicted: rgb('--fv-predicted'), burst: rgb('--fv-burst') };
    const n = { ascent: 0, descent: 0, predicted: 0, burst: 0 };
    const sum = [0, 0];
    const box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] < 200) continue;
      for (const k of Object.keys(want)) {
        if (!want[k].every((v, j) => Math.abs(data[i + j] - v) < 24)) continue;
        n[k] += 1;
        const x = (i / 4) % c.width;
        const y = Math.floor(i / 4 / c.width);
        if (k === 'burst') {
          sum[0] += x;
          sum[1] += y;
        }
        if (k === 'burst' || k === 'predicted') continue;
        box.x0 = Math.min(box.x0, x);
        box.x1 = Math.max(box.x1, x);
        box.y0 = Math.min(box.y0, y);
        box.y1 = Math.max(box.y1, y);
      }
    }
    const burstAt = n.burst ? [sum[0] / n.burst - c.width / 2, sum[1] / n.burst - c.height / 2] : null;
    return { ...n, box, burstAt };
  });
}

describe('flight view', { concurrency: false }, () => {
  test('a row opens it at #sonde=SERIAL; reload, back, forward and Escape follow the address', LIMIT, async (t) => {
    const s = await open(t);
    const { page, errors } = s;
    const api = await s.api(FALLING);
    const row = (serial) => page.locator(`#sonde-table tbody tr[data-serial="${serial}"]`);
    await row(FALLING).click();
    await until(async () => {
      assert.equal(new URL(page.url()).hash, `#sonde=${FALLING}`);
      assert.ok(await viewOpen(page));
      assert.equal(await page.locator('main').isVisible(), false, 'the view takes the place of the panels');
      assert.equal(await text(page, '#fv-serial'), FALLING);
      assert.equal(await fig(page, 'altitude'), formatMetres(api.last.alt));
    });

    await page.reload();
    await until(async () => {
      assert.ok(await viewOpen(page));
      assert.equal(await text(page, '#fv-serial'), FALLING);
      assert.match(await fig(page, 'altitude'), /^[\d,]+ m$/);
    });
    await page.keyboard.press('Escape');
    await until(async () => {
      assert.equal(await viewOpen(page), false);
      assert.equal(new URL(page.url()).hash, '');
      assert.ok(await page.locator('#sonde-table').isVisible());
    });

    // From the keyboard; the browser's back and forward.
    await page.fill('#sonde-filter', 'dfm');
    await row(CLIMBING).focus();
    await page.keyboard.press('Enter');
    await until(async () => assert.equal(await text(page, '#fv-serial'), CLIMBING));
    await page.goBack();
    await until(async () => assert.equal(await viewOpen(page), false));
    assert.equal(await page.inputValue('#sonde-filter'), 'dfm', 'the filter is kept');
    await page.goForward();
    await until(async () => assert.ok(await viewOpen(page)));
    await page.click('#fv-close');
    await until(async () => {
      assert.equal(await viewOpen(page), false);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.serial), CLIMBING, 'focus back on the row');
    });
    assert.deepEqual(errors, []);
  });

  test('the falling sonde: track drawn, figures as /api/sonde says, prediction shown; the climbing one has none', LIMIT, async (t) => {
    const s = await open(t, { hash: `#sonde=${FALLING}` });
    const { page, errors } = s;
    const api = await s.api(FALLING);
    assert.equal(api.phase, 'descent');
    assert.ok(api.prediction, 'the fixture gives the server a prediction');

    await until(async () => assert.equal(await fig(page, 'altitude'), formatMetres(api.last.alt)));
    const want = {
      position: formatLatLon(api.last.lat, api.last.lon),
      vel_v: formatRate(api.last.vel_v),
      vel_h: formatSpeed(api.last.vel_h),
      heading: formatBearing(api.last.heading),
      range: formatKm(api.last.range_km),
      bearing: formatBearing(api.last.bearing),
      elevation: formatAngle(api.last.elevation),
      max_range: formatKm(api.max_range_km),
      burst: `${formatMetres(api.burst.alt)} at ${formatClock(api.burst.t)}`,
      ascent_rate: formatRate(api.ascent_rate),
      descent_rate: formatRate(api.descent_rate),
      frames: `${api.frames} (${api.positions} with a position)`,
      landing_position: formatLatLon(api.prediction.landing.lat, api.prediction.landing.lon),
    };
    for (const [name, value] of Object.entries(want)) assert.equal(await fig(page, name), value, name);
    const { landing } = api.prediction;
    assert.ok((await fig(page, 'landing_time')).startsWith(formatClock(landing.t)));
    assert.equal(await fig(page, 'landing_range'), `${formatKm(landing.range_km)} · ${formatBearing(landing.bearing)}`);
    const st = api.station;
    assert.match(await fig(page, 'heard'), /^(just now|\d+ s ago) \(/);
    assert.equal(await page.getAttribute('[data-fig="position"] .fv-geo', 'href'), geoUri(api.last.lat, api.last.lon));
    assert.equal(await page.getAttribute('[data-fig="landing_position"] .fv-geo', 'href'), geoUri(landing.lat, landing.lon));
    assert.ok(await page.locator('#fv-live').isVisible());
    assert.equal(await text(page, '#fv-phase'), 'Descent');

    await until(async () => {
      const px = await trackPixels(page);
      assert.ok(px.ascent > 300 && px.descent > 60 && px.predicted > 20, JSON.stringify(px));
    });

    // Read-out: the keyboard's ends, then the pointer on the falling part.
    await page.focus('#fv-canvas');
    await page.keyboard.press('Home');
    const fromStation = (p) => `${formatKm(distanceKm(st.lat, st.lon, p.lat, p.lon))} from the station`;
    assert.equal(await text(page, '#fv-readout'), `${formatClock(api.first.t)} · ${formatMetres(api.first.alt)} · ${fromStation(api.first)}`);
    await page.keyboard.press('End');
    assert.equal(await text(page, '#fv-readout'), `Predicted: ${formatClock(landing.t)} · ${formatMetres(landing.alt)} · ${fromStation(landing)}`);
    const spot = await page.evaluate(() => {
      const c = document.getElementById('fv-canvas');
      const hex = getComputedStyle(c).getPropertyValue('--fv-descent').trim();
      const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
      const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
      for (let i = 0; i < data.length; i += 4) {
        if (data[i + 3] > 200 && want.every((v, j) => Math.abs(data[i + j] - v) < 10)) return [(i / 4) % c.width, Math.floor(i / 4 / c.width)];
      }
      return null;
    });
    const box = await page.locator('#fv-canvas').boundingBox();
    await page.mouse.move(box.x + spot[0], box.y + spot[1]);
    const read = await text(page, '#fv-readout');
    const alt = Number(/· ([\d,]+) m ·/.exec(read)[1].replaceAll(',', ''));
    assert.ok(alt < api.burst.alt && alt >= Math.round(api.last.alt), `pointer on the descent read ${read}`);

    // Copying the position.
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: s.server.url.slice(0, -1) });
    await page.click('[data-fig="position"] .fv-copy');
    await until(async () => assert.equal(await text(page, '[data-fig="position"] .fv-copy'), 'Copied'));
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), want.position);

    // The climbing sonde: no burst, no prediction, no descent drawn.
    await page.evaluate((serial) => (location.hash = `#sonde=${serial}`), CLIMBING);
    const climb = await s.api(CLIMBING);
    assert.equal(climb.prediction, null);
    await until(async () => {
      assert.equal(await fig(page, 'altitude'), formatMetres(climb.last.alt));
      assert.equal(await page.locator('#fv-landing').isVisible(), false);
      assert.match(await text(page, '#fv-no-landing'), /still climbing/);
      assert.equal(await fig(page, 'burst'), 'not yet');
      assert.equal(await text(page, '#fv-phase'), 'Ascent');
      const px = await trackPixels(page);
      assert.ok(px.ascent > 300 && px.descent === 0 && px.predicted === 0, JSON.stringify(px));
    });

    // Without map tiles the page asks nothing of any other host.
    assert.deepEqual([...new Set(s.urls().map((u) => u.host))], [`127.0.0.1:${s.port}`]);
    assert.deepEqual(errors, []);
  });

  test('downloads: GPX, KML and the raw log under the serial, parseable; sonde texts stay text', LIMIT, async (t) => {
    const s = await open(t, { hash: `#sonde=${FALLING}` });
    const { page, errors } = s;
    const api = await s.api(FALLING);
    await until(async () => assert.equal(await fig(page, 'altitude'), formatMetres(api.last.alt)));

    async function download(sel) {
      const [d] = await Promise.all([page.waitForEvent('download'), page.click(sel)]);
      return { name: d.suggestedFilename(), body: fs.readFileSync(await d.path(), 'utf8') };
    }
    const gpx = await download('#fv-gpx');
    const kml = await download('#fv-kml');
    const raw = await download('#fv-raw');
    assert.deepEqual([gpx.name, kml.name, raw.name], [`${FALLING}.gpx`, `${FALLING}.kml`, `${FALLING}.json`]);
    assert.equal(raw.body, fs.readFileSync(path.join(s.dir, 'logs/sondes', `${FALLING}.json`), 'utf8'));
    const counts = await page.evaluate(
      ([g, k]) => {
        const parse = (x) => new DOMParser().parseFromString(x, 'application/xml');
        const G = parse(g);
        const K = parse(k);
        return {
          errors: G.getElementsByTagName('parsererror').length + K.getElementsByTagName('parsererror').length,
          trkpt: G.getElementsByTagName('trkpt').length,
          wpt: G.getElementsByTagName('wpt').length,
          lines: K.getElementsByTagName('LineString').length,
          placemarks: K.getElementsByTagName('Placemark').length,
        };
      },
      [gpx.body, kml.body],
    );
    assert.deepEqual(counts, { errors: 0, trkpt: api.positions, wpt: 2, lines: 1, placemarks: 5 });

    // A serial made of markup: shown as text, saved under a safe name.
    const evil = '<img src=x onerror=window.pwned=1>';
    fs.copyFileSync(path.join(s.dir, 'logs/sondes', `${CLIMBING}.json`), path.join(s.dir, 'logs/sondes', `${evil}.json`));
    await page.evaluate((serial) => (location.hash = `#sonde=${encodeURIComponent(serial)}`), evil);
    await until(async () => assert.match(await fig(page, 'altitude'), /^[\d,]+ m$/));
    assert.equal(await text(page, '#fv-serial'), evil);
    assert.equal(await page.locator('#flight img').count(), 0);
    assert.equal((await download('#fv-gpx')).name, '_img_src_x_onerror_window.pwned_1_.gpx');
    assert.equal(await page.evaluate(() => window.pwned), undefined);

    // A serial the station never heard.
    await page.evaluate(() => (location.hash = '#sonde=NOSUCH1'));
    await until(async () => assert.equal(await text(page, '#fv-msg'), 'No log of this radiosonde on the station.'));
    assert.equal(await page.locator('.fv-grid').isVisible(), false);
    assert.deepEqual(errors.filter((e) => !/status of 404/.test(e)), []);
  });

  test('zoom by buttons, wheel, keys and pinch and pan by dragging change the view; reset restores it', LIMIT, async (t) => {
    const { page, errors } = await open(t, { hash: `#sonde=${FALLING}` });
    await until(async () => assert.ok((await trackPixels(page)).burst > 20));
    const view = async () => trackPixels(page);
    const home = await view();
    const near = (a, b, tol, what) => a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) <= tol, `${what}: ${a} against ${b}`));
    // The burst mark's distance from the centre grows with the zoom.
    const zoomOf = (v) => Math.hypot(...v.burstAt) / Math.hypot(...home.burstAt);
    const same = async () => {
      const v = await view();
      near(v.burstAt, home.burstAt, 1, 'burst mark');
      near([v.box.y0, v.box.x1, v.box.y1], [home.box.y0, home.box.x1, home.box.y1], 2, 'track');
    };
    const canvas = await page.locator('#fv-canvas').boundingBox();
    const cx = canvas.x + canvas.width / 2;
    const cy = canvas.y + canvas.height / 2;

    await page.click('#fv-zoom-in');
    await until(async () => near([zoomOf(await view())], [1.6], 0.05, 'zoom in'));
    await page.click('#fv-reset');
    await until(same);

    // Dragging (off the track, so nothing is picked) moves it with the pointer.
    await page.mouse.move(cx, cy + 150);
    await page.mouse.down();
    await page.mouse.move(cx - 60, cy + 120, { steps: 5 });
    await page.mouse.move(cx - 100, cy + 110, { steps: 5 });
    await page.mouse.up();
    await until(async () => {
      const v = await view();
      near([v.box.x1 - home.box.x1, v.box.y0 - home.box.y0, v.burstAt[0] - home.burstAt[0]], [-100, -40, -100], 2, 'drag');
    });

    // The wheel zooms out; keys zoom back in, pan and reset.
    await page.mouse.move(cx, cy + 150);
    await page.mouse.wheel(0, 400);
    await until(async () => assert.ok((await view()).box.x1 - (await view()).box.x0 < (home.box.x1 - home.box.x0) * 0.7));
    await page.focus('#fv-canvas');
    await page.keyboard.press('0');
    await until(same);
    await page.keyboard.press('+');
    await until(async () => near([zoomOf(await view())], [1.6], 0.05, 'key +'));
    await page.keyboard.press('Shift+ArrowUp');
    await until(async () => near([(await view()).burstAt[1] - home.burstAt[1] * 1.6], [60], 2, 'key pan'));
    await page.keyboard.press('0');
    await until(same);

    // Two fingers spreading apart zoom in.
    const cdp = await context.newCDPSession(page);
    const touch = (type, d) =>
      cdp.send('Input.dispatchTouchEvent', {
        type,
        touchPoints: type === 'touchEnd' ? [] : [{ x: cx - d, y: cy + 150, id: 1 }, { x: cx + d, y: cy + 150, id: 2 }],
      });
    await touch('touchStart', 40);
    for (const d of [45, 55, 62, 70]) await touch('touchMove', d);
    await touch('touchEnd', 0);
    await until(async () => assert.ok(zoomOf(await view()) > 1.4, `pinch zoomed by ${zoomOf(await view())}`));
    assert.deepEqual(errors, []);
  });

  test('map tiles from [web] map_tiles: asked of that server only, drawn under the track, failures leave the plot', LIMIT, async (t) => {
    // A tile server on 127.0.0.1: plain coloured tiles, every fifth one missing.
    const asked = [];
    const tiles = http.createServer((req, res) => {
      asked.push(req.url);
      const m = /^\/tiles\/(\d+)\/(\d+)\/(\d+)\.svg$/.exec(req.url);
      if (!m || (Number(m[2]) + Number(m[3])) % 5 === 0) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'image/svg+xml' });
      res.end('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256"><rect width="256" height="256" fill="#20c040"/></svg>');
    });
    const tport = await freePort();
    await new Promise((r) => tiles.listen(tport, '127.0.0.1', r));
    t.after(() => new Promise((r) => tiles.close(r)));

    const config = `${FLIGHT_CONFIG}\n[web]\nmap_tiles = http://127.0.0.1:${tport}/tiles/{z}/{x}/{y}.svg\nmap_attribution = Test tiles <b>&</b> friends\n`;
    const s = await open(t, { hash: `#sonde=${FALLING}`, config });
    const { page } = s;
    await until(async () => {
      assert.ok(asked.length >= 4, `${asked.length} tiles asked`);
      const shown = await page.$$eval('#fv-tiles img', (imgs) => imgs.filter((i) => i.complete && i.naturalWidth === 256).length);
      assert.ok(shown >= 3, `${shown} tiles shown`);
    });
    assert.ok(asked.every((u) => /^\/tiles\/\d+\/\d+\/\d+\.svg$/.test(u)), asked.join(' '));
    const zooms = new Set(asked.map((u) => u.split('/')[2]));
    assert.equal(zooms.size, 1, 'one zoom level for one view');
    assert.equal(await text(page, '#fv-attrib'), 'Test tiles <b>&</b> friends');
    assert.equal(await page.locator('#fv-attrib b').count(), 0);
    assert.ok((await trackPixels(page)).descent > 60, 'the track is drawn over the tiles');

    // The tiles' colour shows in the plot, and the missing ones were not
    // asked for again.
    const shot = (await page.locator('#fv-plot').screenshot()).toString('base64');
    const green = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height);
      const ctx = c.getContext('2d');
      ctx.drawImage(img, 0, 0);
      const { data } = ctx.getImageData(0, 0, img.width, img.height);
      let n = 0;
      for (let i = 0; i < data.length; i += 4) if (Math.abs(data[i] - 0x20) < 8 && Math.abs(data[i + 1] - 0xc0) < 8 && Math.abs(data[i + 2] - 0x40) < 8) n++;
      return n / (data.length / 4);
    }, shot);
    assert.ok(green > 0.3, `tile colour covers ${Math.round(green * 100)}% of the plot`);
    const before = asked.length;
    await page.click('#fv-zoom-in');
    await until(async () => assert.ok(asked.length > before));
    await page.click('#fv-reset');
    await page.waitForTimeout(300);
    const missing = asked.filter((u) => u.split('/').slice(3, 5).reduce((a, b) => a + Number.parseInt(b, 10), 0) % 5 === 0);
    assert.equal(missing.length, new Set(missing).size, 'a missing tile is asked once');

    const hosts = new Set(s.urls().map((u) => u.host));
    assert.deepEqual([...hosts].sort(), [`127.0.0.1:${s.port}`, `127.0.0.1:${tport}`].sort());
    assert.deepEqual(s.errors.filter((e) => !/status of 404/.test(e)), []);
  });

  test('live: refreshed every 5 s with one request at a time; a sonde not heard for minutes is not', LIMIT, async (t) => {
    const s = await open(t, { hash: `#sonde=${FALLING}` });
    const { page, dir, count, errors } = s;
    await until(async () => assert.match(await fig(page, 'altitude'), /^[\d,]+ m$/));
    assert.equal(count('/api/sonde'), 1, 'the page asks once at its start');
    const log = path.join(dir, 'logs/sondes', `${FALLING}.json`);
    const last = JSON.parse(fs.readFileSync(log, 'utf8').trim().split('\n').at(-1));
    const next = { ...last, datetime: new Date().toISOString(), alt: 6543.2, frame: last.frame + 10 };
    const started = count('/api/sonde');
    fs.appendFileSync(log, `${JSON.stringify(next)}\n`);
    await until(async () => assert.equal(await fig(page, 'altitude'), '6,543 m'), 7000);
    await page.waitForTimeout(5200);
    const asked = count('/api/sonde') - started;
    assert.ok(asked >= 2 && asked <= 3, `${asked} requests in about 6 to 12 s`);

    // S1234567 was last heard three minutes ago: one request and no more.
    await page.evaluate(() => (location.hash = '#sonde=S1234567'));
    await until(async () => assert.equal(await text(page, '#fv-serial'), 'S1234567'));
    const quiet = s.urls().filter((u) => u.search === '?serial=S1234567').length;
    await page.waitForTimeout(6000);
    assert.equal(s.urls().filter((u) => u.search === '?serial=S1234567').length, quiet);
    assert.equal(quiet, 1);
    assert.equal(await page.locator('#fv-live').isVisible(), false);
    assert.match(await fig(page, 'heard'), /^3 min ago/);
    assert.deepEqual(errors, []);
  });

  test('offline: the flight stays shown, is not asked for while the server is gone, and catches up after', LIMIT, async (t) => {
    const s = await open(t, { hash: `#sonde=${FALLING}` });
    const { page, dir } = s;
    await until(async () => assert.match(await fig(page, 'altitude'), /^[\d,]+ m$/));
    await s.server.stop();
    await until(async () => assert.equal(await page.getAttribute('#conn', 'data-state'), 'offline'), 10000);
    const asked = s.count('/api/sonde');
    const log = path.join(dir, 'logs/sondes', `${FALLING}.json`);
    const last = JSON.parse(fs.readFileSync(log, 'utf8').trim().split('\n').at(-1));
    fs.appendFileSync(log, `${JSON.stringify({ ...last, datetime: new Date().toISOString(), alt: 6123.4 })}\n`);
    await page.waitForTimeout(6000);
    assert.equal(s.count('/api/sonde'), asked, 'no flight request while offline');
    assert.ok(await page.locator('#fv-canvas').isVisible());
    assert.match(await fig(page, 'altitude'), /^[\d,]+ m$/, 'the last answer stays');

    s.server = await startServer(BINARY, dir, s.port);
    await until(async () => {
      assert.equal(await page.getAttribute('#conn', 'data-state'), 'online');
      assert.equal(await fig(page, 'altitude'), '6,123 m');
    }, 20000);
  });

  test('360 px and up, light and dark: no sideways scrolling; screenshots', LIMIT, async (t) => {
    const { page, errors } = await open(t, { hash: `#sonde=${FALLING}` });
    await until(async () => assert.ok((await trackPixels(page)).predicted > 20));
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      for (const width of [1280, 375, 360]) {
        await page.setViewportSize({ width, height: width > 400 ? 1000 : 800 });
        await until(async () => {
          await assertNoSidewaysScroll(page, width);
          const px = await trackPixels(page);
          assert.ok(px.ascent > 100 && px.descent > 30, `${scheme} ${width}: ${JSON.stringify(px)}`);
        });
        if (width !== 360) await page.screenshot({ path: path.join(SHOTS, `flight-${width}-${scheme}.png`), fullPage: true });
      }
    }
    assert.deepEqual(errors, []);
  });
});
