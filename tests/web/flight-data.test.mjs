// The flight view's pure helpers under node: reading /api/sonde and the [web]
// settings, the map projection and its tiles, the page's own distances, and
// the formats a reader sees. Expected values are worked out by hand.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  destination,
  distanceKm,
  downloadName,
  formatBearing,
  formatFromNow,
  formatKm,
  formatLatLon,
  formatRate,
  formatSpan,
  geoUri,
  isLive,
  makeProjection,
  readSonde,
  readWebConfig,
  roundDown125,
  serialFromHash,
  tileUrl,
  tileZoom,
  tilesCovering,
  timeTicks,
} from '../../web/js/flight-data.js';

const near = (actual, expected, tol, what) =>
  assert.ok(Math.abs(actual - expected) <= tol, `${what}: ${actual} is not within ${tol} of ${expected}`);

describe('the /api/sonde answer', () => {
  test('a full answer keeps its figures; an untrusted one loses only what is unusable', () => {
    const d = readSonde(
      JSON.stringify({
        serial: 'S1',
        type: 'RS41',
        frames: 4,
        positions: 3,
        station: { lat: 48.1, lon: 11.5 },
        points: [[1, 48.1, 11.5, 600], [2, 48.2, 'x', 700], [3, 48.3, 11.7], null, [4, 48.4, 11.8, 900.5]],
        first: { t: 1, time: '2024-05-01T10:00:00Z', lat: 48.1, lon: 11.5, alt: 600 },
        last: { t: 4, lat: 48.4, lon: 11.8, alt: 900.5, vel_v: -12.5, range_km: 'far' },
        burst: { t: 3, lat: null, lon: 11.7, alt: 25000 },
        phase: 'descent',
        prediction: { from: { t: 4, alt: 900.5 }, landing: { t: 90, lat: 48.5, lon: 11.9, alt: 520 }, path: [[90, 48.5, 11.9, 520]] },
        max_range_km: '12',
      }),
    );
    assert.deepEqual(d.points, [[1, 48.1, 11.5, 600], [4, 48.4, 11.8, 900.5]]);
    assert.deepEqual(d.station, { lat: 48.1, lon: 11.5, alt: 0 }, 'a station without altitude stands at 0 m');
    assert.equal(d.first.time, '2024-05-01T10:00:00Z');
    assert.equal(d.last.vel_v, -12.5);
    assert.equal(d.last.range_km, null, 'a text is no number');
    assert.equal(d.last.heading, null);
    assert.equal(d.burst, null, 'a burst without a position');
    assert.equal(d.max_range_km, null);
    assert.deepEqual(d.prediction.landing, { lat: 48.5, lon: 11.9, t: 90, alt: 520, range_km: null, bearing: null });
  });

  test('no position yet, no prediction without a landing, not an object', () => {
    const d = readSonde('{"serial":"S2","frames":1,"points":[],"first":null,"last":null,"station":null,"prediction":{"path":[]}}');
    assert.deepEqual([d.points, d.first, d.last, d.station, d.prediction, d.phase], [[], null, null, null, null, 'unknown']);
    for (const text of ['[]', 'null', '"x"', '{"serial":']) assert.throws(() => readSonde(text), text);
  });
});

describe('the [web] settings of config.ini', () => {
  const cases = [
    ['no [web] section', '[station]\nmap_tiles = http://127.0.0.1/{z}/{x}/{y}.png\n', '', ''],
    [
      'set, with CRLF, other case and comments',
      '[station]\nlat = 1\r\n[ Web ]\r\n; map_tiles = http://old/{z}/{x}/{y}\r\nMap_Tiles = https://t.example/{z}/{x}/{y}.png?k=a#b;c\r\nmap_attribution = © Map <b>people</b>\r\n',
      'https://t.example/{z}/{x}/{y}.png?k=a#b;c',
      '© Map <b>people</b>',
    ],
    ['quoted, relative (tiles kept on the station)', '[web]\nmap_tiles = "tiles/{z}/{x}/{y}.png"\n', 'tiles/{z}/{x}/{y}.png', ''],
    ['a template without {y} names no tiles', '[web]\nmap_tiles = http://127.0.0.1/{z}/{x}.png\n', '', ''],
    ['a later section ends [web]', '[web]\n[other]\nmap_tiles = http://127.0.0.1/{z}/{x}/{y}\n', '', ''],
  ];
  for (const [name, ini, tiles, attribution] of cases) {
    test(name, () => assert.deepEqual(readWebConfig(ini), { tiles, attribution }));
  }
  test('tile addresses fill every placeholder', () => {
    assert.equal(tileUrl('http://h/{z}/{x}/{y}.png?z={z}', 10, 544, 355), 'http://h/10/544/355.png?z=10');
  });
});

describe('projection and tiles', () => {
  test('Munich lies on tile 10/544/355 and the projection inverts', () => {
    const p = makeProjection(48.1372);
    const [x, y] = p.forward(48.1372, 11.5756);
    const [wx, wy] = p.toWorld(x, y, 10);
    // x: (11.5756 + 180) / 360 * 1024 = 544.93; y: (1 - ln(1.11596 + 1.49846) / π) / 2 * 1024 = 355.37
    near(wx / 256, 544.93, 0.01, 'tile x');
    near(wy / 256, 355.37, 0.01, 'tile y');
    const [lat, lon] = p.inverse(x, y);
    near(lat, 48.1372, 1e-9, 'lat');
    near(lon, 11.5756, 1e-9, 'lon');
  });

  test('a projected metre is a ground metre at the reference latitude', () => {
    const p = makeProjection(48);
    const [x0, y0] = p.forward(48, 11);
    const [x1] = p.forward(48, 11.01);
    const [, y1] = p.forward(48.01, 11);
    near(x1 - x0, distanceKm(48, 11, 48, 11.01) * 1000, 0.5, 'east');
    near(y1 - y0, distanceKm(48, 11, 48.01, 11) * 1000, 0.5, 'north');
  });

  test('the zoom level matches screen to tile pixels', () => {
    const k = makeProjection(0).k; // at the equator a tile of zoom z spans 2πR / 2^z metres
    const metresPerTile = (z) => (2 * Math.PI * k) / 2 ** z;
    assert.equal(tileZoom(256 / metresPerTile(12), k), 12);
    assert.equal(tileZoom(1.2 * (256 / metresPerTile(12)), k), 12);
    assert.equal(tileZoom(1e-12, k), 0);
    assert.equal(tileZoom(1e9, k), 19);
  });

  test('covering tiles wrap east-west, stop at the poles and refuse a flood', () => {
    const tiles = tilesCovering(-100, -50, 300, 200, 1);
    assert.deepEqual(
      tiles.map((t) => [t.x, t.y, t.wx, t.wy]),
      [[1, 0, -256, 0], [0, 0, 0, 0], [1, 0, 256, 0]],
    );
    assert.equal(tilesCovering(0, 0, 256 * 20, 256 * 20, 10).length, 0);
  });
});

describe("the page's own distances", () => {
  test('distance and destination on hand-computed cases', () => {
    near(distanceKm(0, 0, 0, 1), 111.19493, 1e-4, 'a degree on the equator (2π·6371/360)');
    near(distanceKm(0, 0, 90, 0), 10007.543, 1e-3, 'equator to pole');
    assert.equal(distanceKm(48, 11, 48, 11), 0);
    const [lat, lon] = destination(0, 0, 90, 111.19493);
    near(lat, 0, 1e-9, 'lat');
    near(lon, 1, 1e-6, 'lon');
  });
});

describe('formats', () => {
  test('values a reader sees', () => {
    const cases = [
      [formatKm(0.85), '850 m'],
      [formatKm(8.4249), '8.42 km'],
      [formatKm(42.15), '42.1 km'],
      [formatKm(312.4), '312 km'],
      [formatKm(1234.5), '1,235 km'],
      [formatSpan(0.5), '500 m'],
      [formatSpan(20), '20 km'],
      [formatRate(-12.34), '-12.3 m/s'],
      [formatRate(5), '+5.0 m/s'],
      [formatRate(-0.01), '0.0 m/s'],
      [formatRate(null), '—'],
      [formatBearing(245.2), '245° WSW'],
      [formatBearing(359.7), '0° N'],
      [formatBearing(11.2), '11° N'],
      [formatBearing(11.3), '11° NNE'],
      [formatLatLon(-33.8688, 151.20929), '-33.86880, 151.20929'],
      [geoUri(48.1372, -11.5), 'geo:48.137200,-11.500000'],
      [geoUri(null, 1), ''],
      [formatFromNow(720), 'in 12 min'],
      [formatFromNow(-30), '30 s ago'],
      [formatFromNow(3 * 3600), 'in 3 h'],
    ];
    for (const [got, want] of cases) assert.equal(got, want);
  });

  test('download names keep a plain serial and make any other safe', () => {
    const cases = [
      ['S1234567', 'gpx', 'S1234567.gpx'],
      ['M20-1234.5_x', 'kml', 'M20-1234.5_x.kml'],
      ['<img src=x>', 'json', '_img_src_x_.json'],
      ['..', 'gpx', '_..gpx'],
      ['ä b', 'gpx', '__b.gpx'],
      ['', 'gpx', 'sonde.gpx'],
      ['x'.repeat(80), 'kml', `${'x'.repeat(64)}.kml`],
    ];
    for (const [serial, ext, want] of cases) assert.equal(downloadName(serial, ext), want, serial);
  });

  test('the address names the sonde', () => {
    assert.equal(serialFromHash('#sonde=S1234567'), 'S1234567');
    assert.equal(serialFromHash('#sonde=%3Cb%3E%2F%20x'), '<b>/ x');
    assert.equal(serialFromHash('#sonde=%E0%A4%A'), '%E0%A4%A', 'a broken escape is taken as it is');
    for (const h of ['', '#', '#sonde=', '#sondes-h']) assert.equal(serialFromHash(h), null, h);
  });

  test('live for two minutes after the log last changed', () => {
    assert.equal(isLive(1000, 1120), true);
    assert.equal(isLive(1000, 1121), false);
    assert.equal(isLive(null, 1000), false);
  });

  test('round steps and time ticks', () => {
    assert.deepEqual([37, 20, 9.99, 0.3, 0].map(roundDown125), [20, 20, 5, 0.2, 0]);
    // 10:07 to 10:52 in about 4 steps: 15 min, on the quarter hours.
    const t0 = Date.UTC(2024, 4, 1, 10, 7) / 1000;
    assert.deepEqual(
      timeTicks(t0, t0 + 45 * 60, 4).map((t) => new Date(t * 1000).toISOString().slice(11, 16)),
      ['10:15', '10:30', '10:45'],
    );
  });
});
