// The radiosonde table: sortable by any column, filterable by serial or type.
import {
  filterSondes,
  formatAgo,
  formatAltitude,
  formatBytes,
  formatUtc,
  readSondes,
  sortSondes,
} from './data.js';
import { Poller, stationNow } from './net.js';

const $ = (id) => document.getElementById(id);

// Columns whose first click sorts largest (or latest) first.
const DESCENDING_FIRST = new Set([
  'frames',
  'size',
  'first_altitude',
  'last_altitude',
  'first_time',
  'last_time',
  'modified',
]);

const COLUMNS = [
  ['serial', 'Serial', (s) => s.serial],
  ['type', 'Type', (s) => s.type || '—'],
  ['frames', 'Frames', (s) => (s.frames === null ? '—' : s.frames.toLocaleString('en-US'))],
  ['first_altitude', 'First alt.', (s) => formatAltitude(s.first_altitude)],
  ['last_altitude', 'Last alt.', (s) => formatAltitude(s.last_altitude)],
  ['first_time', 'First time', (s) => s.first_time || '—'],
  ['last_time', 'Last time', (s) => s.last_time || '—'],
  ['modified', 'Last heard', null],
  ['size', 'Log size', (s) => formatBytes(s.size)],
];

// Its answer cannot say whether it changed, and on a busy station it is
// large: it is asked at once when the overview saw a sonde come or go, when
// it saw tracks move at most once a minute, and every few minutes in any
// case.
const EVERY_MS = 300000;
const AT_MOST_EVERY_MS = 60000;

export function setupSondes(conn) {
  const state = { sondes: [], message: '', loaded: false, key: 'modified', desc: true, filter: '', problem: '' };
  const tbody = document.querySelector('#sonde-table tbody');
  const heads = [...document.querySelectorAll('#sonde-table th[data-key]')];

  function lastHeard(s) {
    const t = document.createElement('time');
    if (s.modified === null) {
      t.textContent = '—';
      return t;
    }
    const d = new Date(s.modified * 1000);
    t.dateTime = d.toISOString();
    t.textContent = formatAgo(stationNow() / 1000 - s.modified);
    t.title = `${d.toLocaleString()} (${formatUtc(s.modified)})`;
    return t;
  }

  function render() {
    const shown = sortSondes(filterSondes(state.sondes, state.filter), state.key, state.desc);
    const rows = shown.map((s) => {
      const tr = document.createElement('tr');
      // A row opens the sonde's flight (see flight.js).
      tr.dataset.serial = s.serial;
      tr.tabIndex = 0;
      for (const [key, label, text] of COLUMNS) {
        const td = document.createElement('td');
        td.dataset.label = label;
        td.className = `c-${key}`;
        if (text) td.textContent = text(s);
        else td.append(lastHeard(s));
        tr.append(td);
      }
      return tr;
    });
    tbody.replaceChildren(...rows);
    $('sonde-table').hidden = rows.length === 0;
    $('sonde-tools').hidden = state.sondes.length === 0;

    const total = state.sondes.length;
    $('sonde-count').textContent = !state.loaded
      ? ''
      : shown.length === total
        ? `(${total})`
        : `(${shown.length} of ${total})`;
    const empty = $('sonde-empty');
    let note = '';
    if (state.problem) note = state.problem;
    else if (!state.loaded) note = 'Loading…';
    else if (state.message && !total)
      note = 'No radiosonde has been logged yet: the station has not created logs/sondes. Sondes appear here once one is heard.';
    else if (!total) note = 'No radiosonde has been logged yet. Sondes appear here once one is heard.';
    else if (!shown.length) note = `No radiosonde matches “${state.filter.trim()}”.`;
    empty.textContent = note;
    empty.hidden = !note;

    for (const th of heads) {
      if (th.dataset.key === state.key) th.setAttribute('aria-sort', state.desc ? 'descending' : 'ascending');
      else th.removeAttribute('aria-sort');
    }
    $('sonde-sort').value = state.key;
    const dir = $('sonde-dir');
    dir.textContent = state.desc ? '↓' : '↑';
    dir.setAttribute('aria-label', `Sort direction: ${state.desc ? 'descending' : 'ascending'}`);
  }

  function sortBy(key) {
    if (state.key === key) state.desc = !state.desc;
    else {
      state.key = key;
      state.desc = DESCENDING_FIRST.has(key);
    }
    render();
  }

  for (const th of heads) th.querySelector('button').addEventListener('click', () => sortBy(th.dataset.key));
  $('sonde-sort').addEventListener('change', (e) => {
    state.key = e.target.value;
    state.desc = DESCENDING_FIRST.has(state.key);
    render();
  });
  $('sonde-dir').addEventListener('click', () => {
    state.desc = !state.desc;
    render();
  });
  $('sonde-filter').addEventListener('input', (e) => {
    state.filter = e.target.value;
    render();
  });
  // "3 min ago" grows older between answers too.
  setInterval(() => state.loaded && render(), 15000);

  render();
  let askedAt = 0;
  const poller = new Poller(conn, {
    url: () => {
      askedAt = Date.now();
      return 'api/radiosondes';
    },
    everyMs: EVERY_MS,
    watch: document.querySelector('section.sondes'),
    onAnswer(res) {
      if (!res.ok) {
        state.problem = `The radiosonde list could not be read (HTTP ${res.status}).`;
      } else {
        try {
          Object.assign(state, readSondes(res.body), { loaded: true, problem: '' });
        } catch {
          state.problem = 'The radiosonde list could not be read.';
        }
      }
      render();
    },
  });
  // Something changed. Tracks that moved ask again unless it was asked
  // within the minute (a live sonde moves at every answer of the
  // overview); what is left waits for the next change or the next round.
  poller.changed = (sondesCameOrWent) => {
    if (document.hidden) return;
    if (sondesCameOrWent || Date.now() - askedAt >= AT_MOST_EVERY_MS) poller.refreshIfShown();
  };
  return poller;
}
