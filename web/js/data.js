// Reading the station's answers and formatting values for display.
// Nothing here touches the page, so the same module also runs under node.

// Spectrum and peak entries come as [mhz, db] pairs or as objects; these are
// the member names accepted for the two values, the first present wins.
const FREQ_KEYS = ['mhz', 'freq', 'frequency', 'freq_mhz', 'f'];
const LEVEL_KEYS = ['db', 'level', 'dbm', 'power', 'value'];

function finite(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

function firstMember(obj, keys) {
  for (const k of keys) {
    if (Object.prototype.hasOwnProperty.call(obj, k)) return finite(obj[k]);
  }
  return null;
}

// One entry as [mhz, db], or null when it does not hold two numbers.
export function toPoint(entry) {
  let f = null;
  let d = null;
  if (Array.isArray(entry)) {
    if (entry.length < 2) return null;
    f = finite(entry[0]);
    d = finite(entry[1]);
  } else if (entry && typeof entry === 'object') {
    f = firstMember(entry, FREQ_KEYS);
    d = firstMember(entry, LEVEL_KEYS);
  }
  return f === null || d === null ? null : [f, d];
}

// A list of entries as [mhz, db] pairs in rising frequency; unusable entries
// are left out.
export function toPoints(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  let sorted = true;
  for (const e of list) {
    const p = toPoint(e);
    if (!p) continue;
    if (out.length && p[0] < out[out.length - 1][0]) sorted = false;
    out.push(p);
  }
  if (!sorted) out.sort((a, b) => a[0] - b[0]);
  return out;
}

function parseJson(text) {
  try {
    return { value: JSON.parse(text) };
  } catch {
    return { problem: 'not readable as JSON (the station may be rewriting it)' };
  }
}

// The answer of /api/spectrum: { points, message, problem }. `message` is the
// station's own note (such as "spectrum_live.json not found yet"), shown as
// information; `problem` means the answer could not be read at all.
export function readSpectrum(text) {
  const { value, problem } = parseJson(text);
  if (problem) return { points: [], message: '', problem };
  if (Array.isArray(value)) return { points: toPoints(value), message: '', problem: '' };
  if (!value || typeof value !== 'object') {
    return { points: [], message: '', problem: 'not a spectrum' };
  }
  const message = typeof value.error === 'string' ? value.error : '';
  return { points: toPoints(value.points), message, problem: '' };
}

// The answer of /api/peaks: { peaks, message, problem }. When the station has
// no peak list it answers the scan spectrum instead, which has `points` and
// no `peaks`: that gives no peaks and a note, not an error.
export function readPeaks(text) {
  const { value, problem } = parseJson(text);
  if (problem) return { peaks: [], message: '', problem };
  if (Array.isArray(value)) return { peaks: toPoints(value), message: '', problem: '' };
  if (!value || typeof value !== 'object') return { peaks: [], message: '', problem: 'not a peak list' };
  if (typeof value.error === 'string') return { peaks: toPoints(value.peaks), message: value.error, problem: '' };
  if (Array.isArray(value.peaks)) return { peaks: toPoints(value.peaks), message: '', problem: '' };
  return { peaks: [], message: 'No peak list yet: the last scan has not written one', problem: '' };
}

// The status document, with safe defaults for anything missing.
export function readStatus(text) {
  const v = JSON.parse(text);
  if (!v || typeof v !== 'object') throw new Error('status is not an object');
  return {
    running: v.running === true,
    pid: typeof v.pid === 'string' ? v.pid.trim() : v.pid == null ? '' : String(v.pid),
    baseDir: typeof v.base_dir === 'string' ? v.base_dir : '',
    webDir: typeof v.web_dir === 'string' ? v.web_dir : '',
    raw: typeof v.raw === 'string' ? v.raw : '',
    channels: Array.isArray(v.channels) ? v.channels.map(String) : [],
  };
}

// The receiver's upload state: { targets, message }. Each target as
// { name, enabled, state, queued, sent, refused, skipped, lastOk,
// lastError, lastErrorTime, connected }; times in Unix seconds or null,
// connected null when the target has no connection of its own.
const UPLOAD_STATES = ['ok', 'retrying', 'refused', 'off', 'disk full', 'error'];
export function readUploads(text) {
  const v = JSON.parse(text);
  if (!v || typeof v !== 'object') throw new Error('the upload state is not an object');
  const count = (n) => (typeof n === 'number' && Number.isFinite(n) && n >= 0 ? n : 0);
  const time = (t) => (typeof t === 'number' && Number.isFinite(t) && t > 0 ? t : null);
  const targets = (Array.isArray(v.targets) ? v.targets : [])
    .filter((t) => t && typeof t === 'object')
    .map((t) => ({
      name: typeof t.name === 'string' ? t.name : '?',
      enabled: t.enabled === true,
      state: UPLOAD_STATES.includes(t.state) ? t.state : 'off',
      queued: count(t.queued),
      sent: count(t.sent),
      refused: count(t.refused),
      skipped: count(t.skipped),
      lastOk: time(t.last_ok),
      lastError: typeof t.last_error === 'string' ? t.last_error : '',
      lastErrorTime: time(t.last_error_time),
      connected: typeof t.connected === 'boolean' ? t.connected : null,
    }));
  return { targets, message: typeof v.message === 'string' ? v.message : '' };
}

// The radiosonde summary: { sondes, message }.
export function readSondes(text) {
  const v = JSON.parse(text);
  const list = v && Array.isArray(v.radiosondes) ? v.radiosondes : Array.isArray(v) ? v : [];
  const num = (x) => (typeof x === 'number' && Number.isFinite(x) ? x : null);
  const str = (x) => (typeof x === 'string' ? x : '');
  return {
    message: v && typeof v.message === 'string' ? v.message : '',
    sondes: list
      .filter((s) => s && typeof s === 'object')
      .map((s) => ({
        serial: str(s.serial),
        type: str(s.type),
        frames: num(s.frames),
        size: num(s.size),
        first_altitude: num(s.first_altitude),
        last_altitude: num(s.last_altitude),
        first_time: str(s.first_time),
        last_time: str(s.last_time),
        modified: num(s.modified),
      })),
  };
}

const TEXT_KEYS = new Set(['serial', 'type', 'first_time', 'last_time']);

// A sorted copy. Missing values (null, empty text) go last in both
// directions; texts compare with numbers inside them in numeric order.
export function sortSondes(list, key, descending) {
  const missing = (v) => v === null || v === undefined || v === '';
  const dir = descending ? -1 : 1;
  return list
    .map((s, i) => ({ s, i }))
    .sort((a, b) => {
      const x = a.s[key];
      const y = b.s[key];
      if (missing(x) || missing(y)) {
        if (missing(x) && missing(y)) return a.i - b.i;
        return missing(x) ? 1 : -1;
      }
      const c = TEXT_KEYS.has(key)
        ? String(x).localeCompare(String(y), 'en', { numeric: true, sensitivity: 'base' })
        : x - y;
      return c ? c * dir : a.i - b.i;
    })
    .map((e) => e.s);
}

// Sondes whose serial or type holds the text, ignoring case.
export function filterSondes(list, text) {
  const q = text.trim().toLowerCase();
  if (!q) return list;
  return list.filter((s) => s.serial.toLowerCase().includes(q) || s.type.toLowerCase().includes(q));
}

// 139 → "139 B", 1536 → "1.5 KiB", 5 MiB → "5.0 MiB".
export function formatBytes(n) {
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return '—';
  if (n < 1024) return `${Math.round(n)} B`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u += 1;
  }
  return `${v < 100 ? v.toFixed(1) : Math.round(v)} ${units[u]}`;
}

// Seconds elapsed to "12 s ago", "3 min ago", "5 h ago", "2 d ago".
export function formatAgo(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return '—';
  if (seconds < 5) return 'just now';
  if (seconds < 60) return `${Math.floor(seconds)} s ago`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  if (seconds < 172800) return `${Math.floor(seconds / 3600)} h ago`;
  return `${Math.floor(seconds / 86400)} d ago`;
}

// Unix seconds to "2024-05-01 10:00:05 UTC".
export function formatUtc(unixSeconds) {
  if (typeof unixSeconds !== 'number' || !Number.isFinite(unixSeconds)) return '';
  const d = new Date(unixSeconds * 1000);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.toISOString().slice(0, 19).replace('T', ' ')} UTC`;
}

export function formatAltitude(m) {
  if (typeof m !== 'number' || !Number.isFinite(m)) return '—';
  return `${Math.round(m).toLocaleString('en-US')} m`;
}

export const formatMhz = (f) => `${f.toFixed(3)} MHz`;
export const formatDb = (d) => `${d.toFixed(1)} dB`;

// Evenly spaced round values covering [lo, hi]: steps of 1, 2 or 5 times a
// power of ten, about `count` of them.
export function niceTicks(lo, hi, count) {
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return [];
  if (hi < lo) [lo, hi] = [hi, lo];
  if (hi === lo) {
    hi = lo + 1;
    lo -= 1;
  }
  const raw = (hi - lo) / Math.max(1, count);
  const mag = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((m) => m * mag).find((s) => s >= raw) || 10 * mag;
  const first = Math.ceil(lo / step - 1e-9) * step;
  const ticks = [];
  for (let t = first; t <= hi + step * 1e-9; t += step) {
    ticks.push(Math.abs(t) < step * 1e-9 ? 0 : Number(t.toPrecision(12)));
  }
  return ticks;
}

// The lines of a log text that hold `query` (ignoring case); a final line
// feed does not make an empty last line.
export function logLines(text, query) {
  const lines = text.split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  const q = query.trim().toLowerCase();
  return q ? lines.filter((l) => l.toLowerCase().includes(q)) : lines;
}

// Points per track worth asking the overview for at a plot of `width` by
// `height` CSS pixels: one every 6 pixels of its longer side, as far as the
// longest track can reach; a sonde's track, drifting with the wind, bends
// gently, and a line drawn through them shows it as more points would. Rounded up to tens so that a small change of size
// asks nothing new; within what the server gives.
export function overviewPoints(width, height) {
  const side = Math.max(Number(width) || 0, Number(height) || 0);
  return Math.min(2000, Math.max(10, Math.ceil(side / 6 / 10) * 10));
}

// A sonde's chip under the overview: "live" or its phase, its altitude and
// how long ago its log was last written, the clock that decides "live" (as
// the radiosonde table's "Last heard"). The sonde's own time, when it is
// more than a minute off that (a replayed log, a wrong clock), is given
// apart in `own`.
export function chipText(s, nowSeconds) {
  const alt = s.last ? formatAltitude(s.last.alt) : '—';
  const heard = typeof s.modified === 'number' ? formatAgo(nowSeconds - s.modified) : '';
  const text = [s.live ? 'live' : s.phase, alt, heard].filter(Boolean).join(' · ');
  const off = s.last && typeof s.modified === 'number' && Math.abs(s.last.t - s.modified) > 60;
  return { text, own: off ? `sonde's time ${formatUtc(s.last.t)}` : '' };
}

// The overview shown: the period's answer (`full`) with the entries of the
// last hour's answer (`recent`, asked more often) in place of its own, and
// those it does not have yet; newest first, equal times by serial, as the
// server orders them.
export function mergeOverview(full, recent) {
  if (!full || !recent) return full || null;
  const fresh = new Map(recent.sondes.map((s) => [s.serial, s]));
  const sondes = full.sondes.map((s) => fresh.get(s.serial) || s);
  const known = new Set(full.sondes.map((s) => s.serial));
  sondes.push(...recent.sondes.filter((s) => !known.has(s.serial)));
  const t = (s) => (typeof s.modified === 'number' ? s.modified : -Infinity);
  sondes.sort((a, b) => t(b) - t(a) || (a.serial < b.serial ? -1 : a.serial > b.serial ? 1 : 0));
  return { ...full, station: recent.station || full.station, sondes };
}
