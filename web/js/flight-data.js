// The flight view's reading and arithmetic: the /api/sonde answer, the [web]
// settings of config.ini, the map projection and its tiles, and the formats
// a reader sees. Nothing here touches the page, so it also runs under node.
//
// The figures come computed from the server; the page only works out what
// the server does not send: the range of a point the reader picks on the
// track, and the range rings around the station.

export const EARTH_RADIUS_KM = 6371.0;
// A sonde counts as live while its log changed within this many seconds.
export const LIVE_SECONDS = 120;

const RAD = Math.PI / 180;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v) => (typeof v === 'string' ? v : '');

// [t, lat, lon, alt] with four finite numbers, else null.
function toTrackPoint(p) {
  if (!Array.isArray(p) || p.length < 4) return null;
  const q = p.slice(0, 4).map(num);
  return q.includes(null) ? null : q;
}

function toTrack(list) {
  return Array.isArray(list) ? list.map(toTrackPoint).filter(Boolean) : [];
}

// An object holding at least finite lat and lon, with every other listed
// member a number or null; null when it is not such an object.
function toFix(v, keys) {
  if (!v || typeof v !== 'object') return null;
  const lat = num(v.lat);
  const lon = num(v.lon);
  if (lat === null || lon === null) return null;
  const out = { lat, lon };
  for (const k of keys) out[k] = num(v[k]);
  if (typeof v.time === 'string') out.time = v.time;
  return out;
}

const FIX = ['t', 'alt'];
const LAST = ['t', 'alt', 'vel_v', 'vel_h', 'heading', 'range_km', 'bearing', 'elevation'];
const LANDING = ['t', 'alt', 'range_km', 'bearing'];

// The /api/sonde answer with every member checked: numbers are finite or
// null, texts are texts, the track holds only complete points. Throws when
// the text is not a JSON object.
export function readSonde(text) {
  const v = JSON.parse(text);
  if (!v || typeof v !== 'object' || Array.isArray(v)) throw new Error('not an object');
  let prediction = null;
  if (v.prediction && typeof v.prediction === 'object') {
    const landing = toFix(v.prediction.landing, LANDING);
    if (landing && landing.t !== null && landing.alt !== null) {
      const from = v.prediction.from && typeof v.prediction.from === 'object' ? v.prediction.from : {};
      prediction = { from: { t: num(from.t), alt: num(from.alt) }, landing, path: toTrack(v.prediction.path) };
    }
  }
  const station = toFix(v.station, ['alt']);
  if (station && station.alt === null) station.alt = 0;
  return {
    serial: str(v.serial),
    type: str(v.type),
    frames: num(v.frames),
    positions: num(v.positions),
    skipped: num(v.skipped),
    size: num(v.size),
    modified: num(v.modified),
    station,
    points: toTrack(v.points),
    first: toFix(v.first, FIX),
    last: toFix(v.last, LAST),
    highest: toFix(v.highest, FIX),
    max_range_km: num(v.max_range_km),
    burst: toFix(v.burst, FIX),
    ascent_rate: num(v.ascent_rate),
    descent_rate: num(v.descent_rate),
    phase: str(v.phase) || 'unknown',
    prediction,
  };
}

// The serial in the address, or null.
export function serialFromHash(hash) {
  const m = /^#sonde=(.+)$/s.exec(hash);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return m[1];
  }
}

// Heard within the last two minutes, by the station's clock.
export function isLive(modified, nowSeconds) {
  return typeof modified === 'number' && nowSeconds - modified <= LIVE_SECONDS;
}

// The [web] section of config.ini: { tiles, attribution }, empty texts when
// unset. Keys and section names ignore case; lines starting with ; or # are
// comments. Values are taken whole (a tile URL may hold # or ;), less the
// quotes around them.
export function readWebConfig(ini) {
  const out = { tiles: '', attribution: '' };
  let section = '';
  for (const raw of String(ini).split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line[0] === ';' || line[0] === '#') continue;
    if (line[0] === '[') {
      const end = line.indexOf(']');
      section = end > 0 ? line.slice(1, end).trim().toLowerCase() : '';
      continue;
    }
    if (section !== 'web') continue;
    const eq = line.indexOf('=');
    if (eq < 0) continue;
    const key = line.slice(0, eq).trim().toLowerCase();
    let value = line.slice(eq + 1).trim();
    if (value.length >= 2 && (value[0] === '"' || value[0] === "'") && value.at(-1) === value[0]) {
      value = value.slice(1, -1);
    }
    if (key === 'map_tiles') out.tiles = value;
    else if (key === 'map_attribution') out.attribution = value;
  }
  if (!isTileTemplate(out.tiles)) out.tiles = '';
  return out;
}

// A template names tiles only with all three of {z}, {x} and {y}. It may be
// relative: tiles kept under the station's own web pages work offline.
export function isTileTemplate(t) {
  return ['{z}', '{x}', '{y}'].every((k) => t.includes(k));
}

export function tileUrl(template, z, x, y) {
  return template.replaceAll('{z}', String(z)).replaceAll('{x}', String(x)).replaceAll('{y}', String(y));
}

// Web Mercator scaled to metres at latitude lat0: north up, angles true, and
// a tile of any zoom level maps onto it by a scale and a shift. Near lat0 a
// metre on the plot is a metre on the ground.
export function makeProjection(lat0) {
  const k = EARTH_RADIUS_KM * 1000 * Math.cos(Math.max(-85, Math.min(85, lat0)) * RAD);
  const clampLat = (lat) => Math.max(-85.05112878, Math.min(85.05112878, lat));
  return {
    k,
    forward(lat, lon) {
      const phi = clampLat(lat) * RAD;
      return [k * lon * RAD, k * Math.log(Math.tan(Math.PI / 4 + phi / 2))];
    },
    inverse(x, y) {
      return [(2 * Math.atan(Math.exp(y / k)) - Math.PI / 2) / RAD, x / k / RAD];
    },
    // Tile pixels (256 to a tile) at zoom z of a projected point.
    toWorld(x, y, z) {
      const size = 256 * 2 ** z;
      return [((x / k + Math.PI) / (2 * Math.PI)) * size, ((Math.PI - y / k) / (2 * Math.PI)) * size];
    },
  };
}

// The tile zoom level whose pixels come closest to the screen's at `scale`
// screen pixels per projected metre.
export function tileZoom(scale, k, maxZoom = 19) {
  const z = Math.round(Math.log2((scale * 2 * Math.PI * k) / 256));
  return Math.max(0, Math.min(maxZoom, Number.isFinite(z) ? z : 0));
}

// The tiles covering world-pixel bounds at zoom z: { z, x, y, wx, wy } with
// (wx, wy) the tile's top-left world pixel. x wraps around the globe, y stops
// at the poles; more than `limit` tiles gives none (a view far too large for
// the level).
export function tilesCovering(x0, y0, x1, y1, z, limit = 100) {
  const n = 2 ** z;
  const tx0 = Math.floor(x0 / 256);
  const tx1 = Math.floor(x1 / 256);
  const ty0 = Math.max(0, Math.floor(y0 / 256));
  const ty1 = Math.min(n - 1, Math.floor(y1 / 256));
  if ((tx1 - tx0 + 1) * (ty1 - ty0 + 1) > limit) return [];
  const out = [];
  for (let ty = ty0; ty <= ty1; ty++) {
    for (let tx = tx0; tx <= tx1; tx++) {
      out.push({ z, x: ((tx % n) + n) % n, y: ty, wx: tx * 256, wy: ty * 256 });
    }
  }
  return out;
}

// Great-circle distance in km (haversine), as the server computes it.
export function distanceKm(lat1, lon1, lat2, lon2) {
  const dphi = (lat2 - lat1) * RAD;
  const dl = (lon2 - lon1) * RAD;
  const a = Math.sin(dphi / 2) ** 2 + Math.cos(lat1 * RAD) * Math.cos(lat2 * RAD) * Math.sin(dl / 2) ** 2;
  return 2 * EARTH_RADIUS_KM * Math.asin(Math.min(1, Math.sqrt(a)));
}

// The point `km` away from lat, lon in direction `bearing` (for range rings).
export function destination(lat, lon, bearing, km) {
  const d = km / EARTH_RADIUS_KM;
  const p1 = lat * RAD;
  const th = bearing * RAD;
  const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(th));
  const l2 = lon * RAD + Math.atan2(Math.sin(th) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * Math.sin(p2));
  return [p2 / RAD, (((l2 / RAD + 540) % 360) - 180)];
}

// The largest 1, 2 or 5 times a power of ten that is at most `max`.
export function roundDown125(max) {
  if (!(max > 0) || !Number.isFinite(max)) return 0;
  const mag = 10 ** Math.floor(Math.log10(max));
  return [5, 2, 1].map((m) => m * mag).find((v) => v <= max * (1 + 1e-12)) || mag;
}

// Time ticks (Unix seconds) on round minutes or hours, about `count` of them.
const TIME_STEPS = [60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400];
export function timeTicks(t0, t1, count) {
  if (!Number.isFinite(t0) || !Number.isFinite(t1) || t1 <= t0) return [];
  const raw = (t1 - t0) / Math.max(1, count);
  const step = TIME_STEPS.find((s) => s >= raw) || Math.ceil(raw / 86400) * 86400;
  const out = [];
  for (let t = Math.ceil(t0 / step) * step; t <= t1; t += step) out.push(t);
  return out;
}

// The name a download is saved under: the serial with every byte outside
// A-Z a-z 0-9 _ . - (and a leading dot) made `_`, at most 64 bytes, as the
// receiver names the log itself.
export function downloadName(serial, ext) {
  let s = String(serial).replace(/[^A-Za-z0-9_.-]/g, '_').slice(0, 64);
  if (s.startsWith('.')) s = `_${s.slice(1)}`;
  return `${s || 'sonde'}.${ext}`;
}

const fixed = (v, d) => (v === null || !Number.isFinite(v) ? null : v.toFixed(d));
const grouped = (v) => Math.round(v).toLocaleString('en-US');

// "48.13720, 11.57560": five decimals are a metre or so.
export function formatLatLon(lat, lon) {
  if (num(lat) === null || num(lon) === null) return '—';
  return `${lat.toFixed(5)}, ${lon.toFixed(5)}`;
}

// A geo: address that a phone hands to its map app.
export function geoUri(lat, lon) {
  if (num(lat) === null || num(lon) === null) return '';
  return `geo:${lat.toFixed(6)},${lon.toFixed(6)}`;
}

export function formatMetres(m) {
  return num(m) === null ? '—' : `${grouped(m)} m`;
}

// "850 m", "8.42 km", "42.1 km", "312 km".
export function formatKm(km) {
  if (num(km) === null) return '—';
  if (km < 1) return `${Math.round(km * 1000)} m`;
  if (km < 10) return `${km.toFixed(2)} km`;
  if (km < 100) return `${km.toFixed(1)} km`;
  return `${grouped(km)} km`;
}

// A round distance as "500 m", "2 km", "50 km" (rings and the scale bar).
export function formatSpan(km) {
  if (num(km) === null) return '—';
  return km < 1 ? `${Math.round(km * 1000)} m` : `${Number(km.toPrecision(6))} km`;
}

// "-12.3 m/s", "+5.1 m/s" (the sign says up or down).
export function formatRate(v) {
  const s = fixed(v, 1);
  if (s === null) return '—';
  return v > 0 && s !== '0.0' ? `+${s} m/s` : `${s === '-0.0' ? '0.0' : s} m/s`;
}

export function formatSpeed(v) {
  const s = fixed(v, 1);
  return s === null ? '—' : `${s} m/s`;
}

const POINTS = ['N', 'NNE', 'NE', 'ENE', 'E', 'ESE', 'SE', 'SSE', 'S', 'SSW', 'SW', 'WSW', 'W', 'WNW', 'NW', 'NNW'];
export function compassPoint(deg) {
  if (num(deg) === null) return '';
  return POINTS[Math.round((((deg % 360) + 360) % 360) / 22.5) % 16];
}

// "245° WSW".
export function formatBearing(deg) {
  if (num(deg) === null) return '—';
  const d = Math.round((((deg % 360) + 360) % 360)) % 360;
  return `${d}° ${compassPoint(deg)}`;
}

export function formatAngle(deg) {
  const s = fixed(deg, 1);
  return s === null ? '—' : `${s}°`;
}

// Unix seconds to "10:32:15 UTC" (or with the date when `withDate`).
export function formatClock(t, withDate = false) {
  if (num(t) === null) return '—';
  const d = new Date(t * 1000);
  if (Number.isNaN(d.getTime())) return '—';
  const iso = d.toISOString();
  return `${withDate ? `${iso.slice(0, 10)} ` : ''}${iso.slice(11, 19)} UTC`;
}

// Seconds until (positive) or since (negative) to "in 12 min" / "4 min ago".
export function formatFromNow(seconds) {
  if (num(seconds) === null) return '';
  const a = Math.abs(seconds);
  const span = a < 60 ? `${Math.round(a)} s` : a < 7200 ? `${Math.round(a / 60)} min` : `${Math.round(a / 3600)} h`;
  return seconds >= 0 ? `in ${span}` : `${span} ago`;
}
