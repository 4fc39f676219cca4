// The dashboard's pure helpers, run under node: reading the spectrum, peak
// and radiosonde answers, sorting, and the formats a reader sees.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  chipText,
  filterSondes,
  formatAgo,
  formatBytes,
  logLines,
  mergeOverview,
  niceTicks,
  overviewPoints,
  readPeaks,
  readSpectrum,
  readSondes,
  readUploads,
  sortSondes,
} from '../../web/js/data.js';

describe('spectrum and peak answers', () => {
  const cases = [
    ['pairs', '{"points":[[403.0,-95.2],[403.01,-94.8]]}', [[403, -95.2], [403.01, -94.8]]],
    ['objects', '{"points":[{"mhz":403.0,"db":-95.2},{"mhz":403.01,"db":-94.8}]}', [[403, -95.2], [403.01, -94.8]]],
    ['aliases and numbers as text', '{"points":[{"freq":"403.0","level":"-95.2"},{"frequency":403.01,"dbm":-94.8}]}', [[403, -95.2], [403.01, -94.8]]],
    ['a bare list, unsorted, mixed forms', '[[405,-80],{"mhz":403,"db":-90}]', [[403, -90], [405, -80]]],
    [
      'unusable entries left out',
      '{"points":[null,[1],[2,null],{"mhz":3},{"db":-1},["","-5"],[4,-70],[1e999,-1],"x"]}',
      [[4, -70]],
    ],
  ];
  for (const [name, text, points] of cases) {
    test(`spectrum: ${name}`, () => {
      assert.deepEqual(readSpectrum(text), { points, message: '', problem: '' });
    });
    test(`peaks: ${name}`, () => {
      const peaksText = text.replace('"points"', '"peaks"');
      assert.deepEqual(readPeaks(peaksText), { peaks: points, message: '', problem: '' });
    });
  }

  test('the "not found yet" objects are notes, not problems', () => {
    const s = readSpectrum('{"error":"spectrum_live.json not found yet","points":[]}');
    assert.deepEqual(s, { points: [], message: 'spectrum_live.json not found yet', problem: '' });
    const p = readPeaks('{"error":"scan_peaks.json not found yet","peaks":[]}');
    assert.deepEqual(p, { peaks: [], message: 'scan_peaks.json not found yet', problem: '' });
  });

  test('peaks answered with the scan spectrum give no peaks and a note', () => {
    const p = readPeaks('{"points":[[403.0,-95.2],[403.5,-60]]}');
    assert.deepEqual(p.peaks, []);
    assert.equal(p.problem, '');
    assert.match(p.message, /no peak list/i);
  });

  test('a cut or broken file is a problem, not an exception', () => {
    for (const text of ['{"points":[[403.0,-95', '', 'null', '42']) {
      assert.notEqual(readSpectrum(text).problem, '', text);
      assert.notEqual(readPeaks(text).problem, '', text);
    }
  });
});

describe('radiosonde list', () => {
  const { sondes, message } = readSondes(
    JSON.stringify({
      radiosondes: [
        { serial: 'S10', type: 'RS41', frames: 3, size: 10, first_altitude: 100, last_altitude: null, first_time: '', last_time: 'b', modified: 30 },
        { serial: 'S9', type: 'DFM17', frames: 9, size: 5, first_altitude: null, last_altitude: 900, first_time: 'a', last_time: 'c', modified: 20 },
        { serial: 'm2', type: 'M10', frames: 3, size: 7, first_altitude: 50, last_altitude: 700, first_time: 'z', last_time: '', modified: 10 },
      ],
    }),
  );
  const serials = (list) => list.map((s) => s.serial);

  test('the missing-directory answer keeps its message', () => {
    assert.deepEqual(readSondes('{"radiosondes":[],"message":"logs/sondes not found yet"}'), {
      sondes: [],
      message: 'logs/sondes not found yet',
    });
    assert.equal(message, '');
  });

  test('sorting: numbers in serials count as numbers, missing values go last both ways, ties keep order', () => {
    const cases = [
      ['serial', false, ['m2', 'S9', 'S10']],
      ['serial', true, ['S10', 'S9', 'm2']],
      ['frames', false, ['S10', 'm2', 'S9']],
      ['frames', true, ['S9', 'S10', 'm2']],
      ['first_altitude', false, ['m2', 'S10', 'S9']],
      ['first_altitude', true, ['S10', 'm2', 'S9']],
      ['last_time', false, ['S10', 'S9', 'm2']],
      ['last_time', true, ['S9', 'S10', 'm2']],
      ['modified', true, ['S10', 'S9', 'm2']],
    ];
    for (const [key, desc, want] of cases) {
      assert.deepEqual(serials(sortSondes(sondes, key, desc)), want, `${key} ${desc ? 'desc' : 'asc'}`);
    }
  });

  test('filtering matches serial or type, ignoring case and blanks around', () => {
    assert.deepEqual(serials(filterSondes(sondes, ' dfm ')), ['S9']);
    assert.deepEqual(serials(filterSondes(sondes, 's1')), ['S10']);
    assert.deepEqual(serials(filterSondes(sondes, 'm')), ['S9', 'm2']);
    assert.deepEqual(serials(filterSondes(sondes, '')), ['S10', 'S9', 'm2']);
  });
});

describe('formats', () => {
  test('sizes in binary units', () => {
    const cases = [[0, '0 B'], [1023, '1023 B'], [1024, '1.0 KiB'], [1536, '1.5 KiB'], [150 * 1024, '150 KiB'], [5 * 1024 ** 2, '5.0 MiB'], [3 * 1024 ** 3, '3.0 GiB'], [null, '—']];
    for (const [n, want] of cases) assert.equal(formatBytes(n), want, String(n));
  });

  test('ages at the unit boundaries', () => {
    const cases = [[-30, 'just now'], [4.9, 'just now'], [5, '5 s ago'], [59.9, '59 s ago'], [60, '1 min ago'], [185, '3 min ago'], [3599, '59 min ago'], [3600, '1 h ago'], [172799, '47 h ago'], [172800, '2 d ago']];
    for (const [s, want] of cases) assert.equal(formatAgo(s), want, String(s));
  });

  test('axis ticks are round numbers without float noise', () => {
    assert.deepEqual(niceTicks(400, 406, 3), [400, 402, 404, 406]);
    assert.deepEqual(niceTicks(-97.3, -55.1, 5), [-90, -80, -70, -60]);
    assert.deepEqual(niceTicks(403.0, 403.5, 5), [403, 403.1, 403.2, 403.3, 403.4, 403.5]);
    assert.deepEqual(niceTicks(-1, 1, 2), [-1, 0, 1]);
    assert.ok(niceTicks(5, 5, 4).includes(5), 'a flat range still gets ticks around its value');
  });

  test('log lines: the final line feed makes no empty line; the filter ignores case', () => {
    assert.deepEqual(logLines('a\nB c\n', ''), ['a', 'B c']);
    assert.deepEqual(logLines('a\nB c\nb', 'b'), ['B c', 'b']);
    assert.deepEqual(logLines('', ''), []);
  });
});

describe('upload state', () => {
  test('targets with safe defaults for anything missing or of the wrong kind', () => {
    const u = readUploads(
      JSON.stringify({
        targets: [
          { name: 'tracker', enabled: true, state: 'ok', queued: 3, sent: 10, last_ok: 1714556423,
            last_error: 'HTTP 201: old', last_error_time: null },
          { name: 'aprs', enabled: 'yes', state: '<b>', queued: -1, last_ok: 'soon', connected: true },
          null,
        ],
      }),
    );
    assert.deepEqual(u.targets, [
      { name: 'tracker', enabled: true, state: 'ok', queued: 3, sent: 10, refused: 0, skipped: 0,
        lastOk: 1714556423, lastError: 'HTTP 201: old', lastErrorTime: null, connected: null },
      { name: 'aprs', enabled: false, state: 'off', queued: 0, sent: 0, refused: 0, skipped: 0,
        lastOk: null, lastError: '', lastErrorTime: null, connected: true },
    ]);
    assert.deepEqual(readUploads('{"targets":[],"message":"data/uploads.json not found yet"}'), {
      targets: [],
      message: 'data/uploads.json not found yet',
    });
    assert.throws(() => readUploads('null'));
  });

  test('a spool that takes no frames shows as such', () => {
    for (const state of ['disk full', 'error']) {
      const u = readUploads(JSON.stringify({ targets: [{ name: 'tracker', enabled: true, state }] }));
      assert.equal(u.targets[0].state, state);
    }
  });
});

describe('overview', () => {
  test('points per track: one every 6 px of the longer side, in tens, within 10..2000', () => {
    const cases = [
      [360, 300, 60],
      [361, 300, 70],
      [358, 506, 90],
      [1280, 520, 220],
      [0, 0, 10],
      [20, 10, 10],
      [13000, 100, 2000],
      [NaN, 90, 20],
    ];
    for (const [w, h, n] of cases) assert.equal(overviewPoints(w, h), n, `${w}x${h}`);
  });

  test("chips: the age from the log's last write, the sonde's own time apart when over a minute off", () => {
    const now = 1797588000; // 2026-12-18 10:00:00 UTC, 961 days after 2024-05-01 10:00:00
    const last = (t) => ({ t, alt: 9156.2 });
    const cases = [
      [{ live: true, modified: now - 5, last: last(now - 6) }, 'live · 9,156 m · 5 s ago', ''],
      // A replayed log: written now, its sonde's time 961 days old.
      [
        { live: true, modified: now - 2, last: last(now - 961 * 86400) },
        'live · 9,156 m · just now',
        "sonde's time 2024-05-01 10:00:00 UTC",
      ],
      [{ live: false, phase: 'landed', modified: now - 7200, last: last(now - 7200 + 61) }, 'landed · 9,156 m · 2 h ago', "sonde's time 2026-12-18 08:01:01 UTC"],
      [{ live: false, phase: 'unknown', modified: now - 600, last: null }, 'unknown · — · 10 min ago', ''],
    ];
    for (const [s, text, own] of cases) assert.deepEqual(chipText(s, now), { text, own }, text);
  });

  test("the last hour's entries stand in for the period's, new ones join, newest first", () => {
    const e = (serial, modified, tag) => ({ serial, modified, tag });
    const full = { station: { lat: 1, lon: 2 }, more: 3, sondes: [e('B', 50, 'old'), e('A', 40, 'old'), e('C', 10, 'old')] };
    const recent = { station: { lat: 1, lon: 2 }, more: 0, sondes: [e('N', 60, 'new'), e('A', 55, 'new'), e('Z', 50, 'new')] };
    const got = mergeOverview(full, recent);
    assert.deepEqual(
      got.sondes.map((s) => `${s.serial}:${s.tag}`),
      ['N:new', 'A:new', 'B:old', 'Z:new', 'C:old'],
    );
    assert.equal(got.more, 3);
    assert.equal(mergeOverview(full, null), full);
    assert.equal(mergeOverview(null, recent), null);
  });
});
