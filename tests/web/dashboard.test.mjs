// The dashboard in Chromium against the real orva-web and test stations.
// Needs ORVA_WEB (the orva-web binary); writes screenshots to ORVA_WEB_SHOTS.
import assert from 'node:assert/strict';
import fs from 'node:fs';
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
import { CONFIG, LOG_LINES, OFFSETS, appendLog, calls, makeStation, startServer } from './fixture.mjs';

let chrome;
let context;

before(async () => {
  requireBinary();
  fs.mkdirSync(SHOTS, { recursive: true });
  chrome = await launchContext();
  ({ context } = chrome);
});

after(() => chrome?.close());

// A test station (prepared further by `prepare` when given) served by
// orva-web and opened in a new page.
async function open(t, { station = {}, width = 1280, before: prepare } = {}) {
  const dir = makeStation(station);
  if (prepare) prepare(dir);
  return openStation(t, context, dir, { width });
}

const texts = (page, sel) => page.locator(sel).allTextContents();
const serials = (page) => texts(page, '#sonde-table tbody td.c-serial');

// Pixels of the canvas in the trace colour: many when a spectrum is drawn,
// none when only the axes are.
function tracePixels(page) {
  return page.evaluate(() => {
    const c = document.getElementById('spectrum-canvas');
    const hex = getComputedStyle(c).getPropertyValue('--chart-line').trim();
    const want = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    let n = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 200 && want.every((v, k) => Math.abs(data[i + k] - v) < 30)) n += 1;
    }
    return n;
  });
}

describe('station dashboard', { concurrency: false }, () => {
  test('shows the station, channels, radiosondes, log, files and spectrum of the fixture', LIMIT, async (t) => {
    const { page, errors, dir } = await open(t);

    await until(async () => {
      assert.equal(await text(page, '#run-state'), 'Running');
      assert.equal(await text(page, '#pid'), '4242');
      assert.deepEqual(await texts(page, '#channels li'), ['1', '3']);
      assert.equal(await text(page, '#status-raw'), 'orva running (pid 4242)');
    });

    // Newest first, with the values a reader needs.
    await until(async () => assert.deepEqual(await serials(page), ['M3456789', 'S1234567', 'D2345678', 'S0000042']));
    const row = (serial) => texts(page, `#sonde-table tbody tr:has(td.c-serial:text-is("${serial}")) td`);
    assert.deepEqual(await row('S1234567'), [
      'S1234567', 'RS41-SGP', '3', '1,200 m', '12,346 m',
      '2024-05-01T10:00:00Z', '2024-05-01T10:30:00Z', '3 min ago', '209 B',
    ]);
    assert.deepEqual((await row('M3456789')).slice(1, 5), ['M10', '1', '—', '—']);
    assert.equal((await row('S0000042'))[8], '2.6 KiB');
    const mtime = fs.statSync(path.join(dir, 'logs/sondes/S1234567.json')).mtime;
    const title = await page.locator('tr:has(td:text-is("S1234567")) time').getAttribute('title');
    assert.ok(title.includes(`${mtime.toISOString().slice(0, 19).replace('T', ' ')} UTC`), title);

    // The last 300 lines, as text (no markup from the log), scrolled to the end.
    await until(async () => assert.equal(await text(page, '#log-text'), LOG_LINES.slice(-300).join('\n')));
    assert.equal(await page.locator('#log-text b').count(), 0);
    assert.ok(
      await page.$eval('#log-text', (p) => p.scrollHeight - p.scrollTop - p.clientHeight < 8),
      'the log follows its end',
    );

    await until(async () => {
      assert.equal(await text(page, '#config-text'), CONFIG);
      assert.equal(await text(page, '#offsets-text'), OFFSETS);
    });

    // Peaks given as an object and as a pair, both listed and marked.
    await until(async () =>
      assert.deepEqual(await texts(page, '#peak-list li'), ['403.500 MHz · -62.1 dB', '405.100 MHz · -70.4 dB']),
    );
    await until(async () => assert.ok((await tracePixels(page)) > 300, 'the spectrum trace is drawn'));

    // Read-out: keyboard to both ends, then the pointer.
    await page.focus('#spectrum-canvas');
    await page.keyboard.press('Home');
    assert.equal(await text(page, '#spectrum-readout'), '400.000 MHz · -96.0 dB');
    await page.keyboard.press('ArrowRight');
    assert.match(await text(page, '#spectrum-readout'), /^400\.010 MHz · -9\d\.\d dB$/);
    await page.keyboard.press('End');
    assert.match(await text(page, '#spectrum-readout'), /^406\.000 MHz · -9\d\.\d dB$/);
    const box = await page.locator('#spectrum-canvas').boundingBox();
    const freqAt = async (fx) => {
      await page.mouse.move(box.x + box.width * fx, box.y + box.height / 2);
      return Number.parseFloat(await text(page, '#spectrum-readout'));
    };
    const left = await freqAt(0.25);
    const right = await freqAt(0.75);
    assert.ok(left > 400 && left < right && right < 406, `pointer read-out ${left} then ${right}`);

    await page.mouse.move(0, 0);
    await page.screenshot({ path: path.join(SHOTS, 'dashboard-1280.png'), fullPage: true });

    for (const width of [375, 360]) {
      await page.setViewportSize({ width, height: 800 });
      await until(async () => {
        await assertNoSidewaysScroll(page, width);
        assert.ok(await page.locator('#sonde-sort').isVisible(), 'sorting is offered without the header row');
        assert.equal(await page.locator('#log-end').isVisible(), false, 'a new width does not stop following the log');
      });
      if (width === 375) {
        await until(async () => assert.ok((await tracePixels(page)) > 100, 'redrawn for the narrow width'));
        await page.screenshot({ path: path.join(SHOTS, 'dashboard-375.png'), fullPage: true });
      }
    }
    assert.deepEqual(errors, []);
  });

  test('Start, Stop and Restart: POSTs, confirmation, one command at a time, failures with their output', LIMIT, async (t) => {
    const { page, dir, errors, count } = await open(t, { station: { running: false } });
    const buttons = page.locator('.controls button');
    await until(async () => assert.equal(await text(page, '#run-state'), 'Stopped'));

    // Start asks nothing; while the script runs every button is disabled and
    // a second click sends nothing.
    fs.writeFileSync(path.join(dir, 'hang_start'), '');
    const post = page.waitForRequest((r) => r.url().endsWith('/api/start'));
    await page.click('button[data-action="start"]');
    assert.equal((await post).method(), 'POST');
    await until(async () => {
      for (const d of await buttons.evaluateAll((bs) => bs.map((b) => b.disabled))) assert.ok(d);
      assert.match(await text(page, '#cmd-summary'), /^Starting…/);
    });
    await page.click('button[data-action="start"]', { force: true });
    await page.click('button[data-action="stop"]', { force: true });
    assert.equal(await page.locator('#confirm').getAttribute('open'), null, 'no dialog while busy');
    fs.rmSync(path.join(dir, 'hang_start'));
    await until(async () => {
      assert.equal(await page.locator('#cmd').getAttribute('data-state'), 'ok');
      assert.equal(await text(page, '#cmd-output'), 'started orva (pid 4242)');
      assert.equal(await text(page, '#run-state'), 'Running');
      assert.equal(await page.locator('.controls button:disabled').count(), 0);
    });
    assert.equal(count('/api/start', 'POST'), 1);
    assert.equal(count('/api/stop', 'POST'), 0);

    // Stop asks first: Escape cancels, the dialog's own button confirms.
    await page.click('button[data-action="stop"]');
    await until(async () => assert.equal(await text(page, '#confirm-title'), 'Stop the station?'));
    await page.keyboard.press('Escape');
    await until(async () => assert.equal(await page.locator('#confirm').getAttribute('open'), null));
    assert.ok(!calls(dir).includes('stop'), 'cancelled: the script was not run');
    await page.click('button[data-action="stop"]');
    await page.click('#confirm-ok');
    await until(async () => {
      assert.equal(await text(page, '#run-state'), 'Stopped');
      assert.equal(await text(page, '#cmd-summary'), 'stop succeeded');
    });
    assert.equal(count('/api/stop', 'POST'), 1);

    // Restart by keyboard, against a failing script: a failure with the output.
    fs.writeFileSync(path.join(dir, 'fail_restart'), 'decoder 2: SDR device not found\n');
    await page.focus('button[data-action="restart"]');
    await page.keyboard.press('Enter');
    await until(async () => assert.equal(await text(page, '#confirm-title'), 'Restart the station?'));
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Cancel', 'Cancel has the focus');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await until(async () => {
      assert.equal(await page.locator('#cmd').getAttribute('data-state'), 'failed');
      assert.equal(await text(page, '#cmd-summary'), 'restart failed (HTTP 500)');
      assert.equal(await text(page, '#cmd-output'), 'decoder 2: SDR device not found');
    });
    assert.equal(count('/api/restart', 'POST'), 1);
    // Chromium reports the 500 answer itself; nothing else may be logged.
    assert.deepEqual(errors.filter((e) => !/status of 500/.test(e)), []);
  });

  test('radiosondes: sorting by any column, filtering by serial or type, kept across refreshes', LIMIT, async (t) => {
    const { page, dir, errors } = await open(t);
    await until(async () => assert.equal((await serials(page)).length, 4));
    // A sonde heard later arrives with a refresh while the reader works.
    fs.writeFileSync(path.join(dir, 'logs/sondes/S7777777.json'), '{"subtype":"RS41-SGM","alt":900}\n');

    const header = (key) => page.locator(`#sonde-table th[data-key="${key}"]`);
    await header('frames').locator('button').click();
    assert.equal(await header('frames').getAttribute('aria-sort'), 'descending');
    assert.deepEqual((await serials(page)).slice(0, 4), ['S0000042', 'S1234567', 'D2345678', 'M3456789']);
    await header('frames').locator('button').click();
    assert.equal(await header('frames').getAttribute('aria-sort'), 'ascending');
    assert.equal((await serials(page))[0], 'M3456789');
    await header('last_altitude').locator('button').click();
    assert.equal((await serials(page)).at(-1), 'M3456789', 'no altitude sorts last');

    await header('serial').locator('button').focus();
    await page.keyboard.press('Enter');
    assert.equal(await header('serial').getAttribute('aria-sort'), 'ascending');
    assert.equal(await header('frames').getAttribute('aria-sort'), null);
    assert.deepEqual(await serials(page), ['D2345678', 'M3456789', 'S0000042', 'S1234567']);

    const filter = page.locator('#sonde-filter');
    await filter.fill('rs41');
    assert.deepEqual(await serials(page), ['S0000042', 'S1234567']);
    assert.equal(await text(page, '#sonde-count'), '(2 of 4)');
    await filter.fill('D234');
    assert.deepEqual(await serials(page), ['D2345678']);
    await filter.fill('nothing');
    assert.equal(await page.locator('#sonde-table').isVisible(), false);
    assert.equal(await text(page, '#sonde-empty'), 'No radiosonde matches “nothing”.');

    // The next answer brings S7777777; order and filter stay as chosen.
    await filter.fill('rs41');
    await until(async () => assert.deepEqual(await serials(page), ['S0000042', 'S1234567', 'S7777777']), 15000);
    assert.equal(await text(page, '#sonde-count'), '(3 of 5)');

    // Narrow: the header row gives way to a sort picker.
    await filter.fill('');
    await page.setViewportSize({ width: 375, height: 800 });
    await page.selectOption('#sonde-sort', 'frames');
    assert.equal((await serials(page))[0], 'S0000042');
    await page.click('#sonde-dir');
    assert.equal((await serials(page))[0], 'S7777777');
    assert.deepEqual(errors, []);
  });

  test('log: line count, filter, following the end, pause', LIMIT, async (t) => {
    const { page, dir, errors, requests } = await open(t);
    const log = '#log-text';
    await until(async () => assert.equal(await text(page, '#log-count'), '300 lines'));

    await page.selectOption('#log-lines', '100');
    await until(async () => {
      assert.equal(await text(page, '#log-count'), '100 lines');
      assert.equal(await text(page, log), LOG_LINES.slice(-100).join('\n'));
    });
    assert.ok(requests.some((r) => r.url.pathname === '/api/log' && r.url.search === '?lines=100'));

    await page.fill('#log-filter', 'FRAME 39');
    assert.equal(await text(page, '#log-count'), '9 of 100 lines');
    assert.equal((await text(page, log)).split('\n')[0], LOG_LINES[390]);
    await page.fill('#log-filter', '');

    // Scrolled up, the view stays put when lines arrive, until asked to follow.
    await page.locator(log).scrollIntoViewIfNeeded();
    const logBox = await page.locator(log).boundingBox();
    await page.mouse.move(logBox.x + 50, logBox.y + 50);
    await page.mouse.wheel(0, -600);
    await until(async () => assert.ok(await page.locator('#log-end').isVisible()));
    const top = await page.$eval(log, (p) => p.scrollTop);
    appendLog(dir, 'first new line');
    await until(async () => assert.ok((await text(page, log)).endsWith('first new line')));
    assert.equal(await page.$eval(log, (p) => p.scrollTop), top);
    await page.click('#log-end');
    assert.ok(await page.$eval(log, (p) => p.scrollHeight - p.scrollTop - p.clientHeight < 8));
    assert.equal(await page.locator('#log-end').isVisible(), false);

    // Paused: no reading of the log at all until resumed.
    await page.click('#log-pause');
    assert.equal(await page.getAttribute('#log-pause', 'aria-pressed'), 'true');
    const before = requests.filter((r) => r.url.pathname === '/api/log').length;
    appendLog(dir, 'second new line');
    await page.waitForTimeout(6500);
    assert.equal(requests.filter((r) => r.url.pathname === '/api/log').length, before);
    assert.ok(!(await text(page, log)).includes('second new line'));
    await page.click('#log-pause');
    await until(async () => assert.ok((await text(page, log)).endsWith('second new line')), 3000);
    assert.deepEqual(errors, []);
  });

  test('a new station: every "not found yet" answer is a note, and the scan spectrum stands in', LIMIT, async (t) => {
    const { page, dir, errors } = await open(t, { station: { full: false, running: false } });
    await until(async () => {
      assert.equal(await text(page, '#run-state'), 'Stopped');
      assert.equal(await text(page, '#pid'), '—');
      assert.equal(await page.locator('#channels li').count(), 0);
      assert.match(await text(page, '#sonde-empty'), /No radiosonde has been logged yet: .*logs\/sondes/);
      assert.equal(await page.locator('#sonde-table').isVisible(), false);
      assert.match(await text(page, '#spectrum-msg'), /^spectrum_live\.json not found yet/);
      assert.equal(await text(page, '#peaks-msg'), 'scan_peaks.json not found yet.');
      assert.equal(await text(page, '#offsets-text'), 'offset_cache.txt not found yet.');
      assert.equal(await text(page, '#config-text'), 'config.ini is empty or does not exist yet.');
      assert.equal(await text(page, '#log-text'), 'The station log is empty.');
    });
    assert.equal(await tracePixels(page), 0, 'no trace without a spectrum');

    // A scan writes its spectrum (objects this time) but no peak list: both
    // endpoints answer with that file.
    const points = Array.from({ length: 200 }, (_, i) => ({ mhz: 402 + i * 0.005, db: i === 100 ? -70 : -95 + (i % 3) }));
    fs.mkdirSync(path.join(dir, 'data'));
    fs.writeFileSync(path.join(dir, 'data/scan_spectrum.json'), JSON.stringify({ points }));
    await until(async () => {
      assert.ok((await tracePixels(page)) > 200, 'the scan spectrum is drawn');
      assert.equal(await page.locator('#spectrum-msg').isVisible(), false);
      assert.match(await text(page, '#peaks-msg'), /^No peak list yet/);
    }, 12000);
    assert.equal(await page.locator('#peak-list li').count(), 0);
    assert.deepEqual(errors, []);
  });

  test('uploads: the state of each target, its queue, last success as an age, and a hostile error as text', LIMIT, async (t) => {
    const hostile = '<img src=x onerror="window.pwned=1"><b>HTTP 400</b> & "quotes"';
    const now = Math.floor(Date.now() / 1000);
    const { page, dir, errors } = await open(t, {
      before: (d) =>
        fs.writeFileSync(
          path.join(d, 'data/uploads.json'),
          JSON.stringify({
            targets: [
              { name: 'tracker', enabled: true, state: 'refused', queued: 1234, sent: 5, refused: 7, skipped: 2,
                last_ok: now - 12,
                last_error: hostile, last_error_time: now - 3 },
              { name: 'aprs', enabled: true, state: 'retrying', queued: 2, sent: 0, last_ok: null,
                last_error: '', last_error_time: null, connected: false },
            ],
          }),
        ),
    });
    const cells = (name) => texts(page, `#uploads-table tr[data-name="${name}"] > *`);
    await until(async () => {
      const tracker = await cells('tracker');
      assert.deepEqual(
        [tracker[0], tracker[1], tracker[2], tracker[3], tracker[5]],
        ['Tracker', 'Refused', '1234', '5 (7 refused, 2 of an unknown type left out)', hostile],
      );
      assert.match(tracker[4], /^1\d s ago$/);
      assert.deepEqual(await cells('aprs'), ['APRS-IS', 'Retrying not connected', '2', '0', 'never', '—']);
    });
    assert.equal(await page.locator('#uploads-table img, #uploads-table b').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    await page.locator('section.uploads').screenshot({ path: path.join(SHOTS, 'uploads-1280.png') });

    // The file goes: the server's note, and no rows.
    fs.rmSync(path.join(dir, 'data/uploads.json'));
    await until(async () => {
      assert.equal(await page.locator('#uploads-table tbody tr').count(), 0);
      assert.equal(await text(page, '#uploads-msg'), 'data/uploads.json not found yet');
    }, 12000);
    await page.setViewportSize({ width: 375, height: 800 });
    await assertNoSidewaysScroll(page, 375);
    assert.deepEqual(errors, []);
  });

  test('offline when the server stops: backs off, then recovers by itself', LIMIT, async (t) => {
    const s = await open(t);
    const { page, dir } = s;
    await until(async () => assert.equal(await page.getAttribute('#conn', 'data-state'), 'online'));
    await s.server.stop();
    await until(async () => {
      assert.equal(await page.getAttribute('#conn', 'data-state'), 'offline');
      assert.match(await text(page, '#conn-text'), /^Offline/);
      assert.equal(await page.locator('.controls button:disabled').count(), 3);
    }, 10000);

    // While offline only one probe at a time, with growing pauses.
    const sent = s.requests.length;
    await page.waitForTimeout(5000);
    assert.ok(s.requests.length - sent <= 2, `${s.requests.length - sent} requests in 5 s offline`);

    appendLog(dir, 'written while the page was offline');
    s.server = await startServer(BINARY, dir, s.port);
    await until(async () => {
      assert.equal(await page.getAttribute('#conn', 'data-state'), 'online');
      assert.ok((await text(page, '#log-text')).endsWith('written while the page was offline'));
      assert.equal(await page.locator('.controls button:disabled').count(), 0);
    }, 15000);
  });

  test('a hung control script gets one status request, not a pile of them', LIMIT, async (t) => {
    const { page, dir, count } = await open(t, {
      before: (d) => fs.writeFileSync(path.join(d, 'hang_status'), ''),
    });
    // The rest of the page carries on meanwhile.
    await until(async () => assert.equal(await text(page, '#log-count'), '300 lines'));
    await until(async () => assert.match(await text(page, '#status-wait'), /waiting for the control script/));
    // A finished command asks for a fresh status: it must wait for the one
    // that is still out instead of starting the script again.
    await page.click('button[data-action="start"]');
    await until(async () => assert.equal(await text(page, '#cmd-summary'), 'start succeeded'));
    await page.waitForTimeout(3000); // now well past the 5 s status interval
    assert.equal(count('/api/status'), 1);
    assert.deepEqual(calls(dir), ['status', 'start']);
    fs.rmSync(path.join(dir, 'hang_status'));
    await until(async () => {
      assert.equal(await text(page, '#run-state'), 'Running');
      assert.equal(await page.locator('#status-wait').isVisible(), false);
    }, 5000);
  });
});
