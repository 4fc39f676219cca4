// The station at a glance on the first screen: every sonde of the chosen
// period on one map with the station's horizon, refreshed with the table,
// and a list of the sondes shown, each opening its flight.
import { formatAgo, formatAltitude } from './data.js';
import { Poller, request, stationNow } from './net.js';
import { OverviewPlot } from './overview-plot.js';
import { readWebConfig } from './flight-data.js';

const $ = (id) => document.getElementById(id);
const EVERY_MS = 10000; // as the radiosonde table
const COVERAGE_EVERY_MS = 60000;

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const isPoint = (p) => Array.isArray(p) && p.length === 4 && p.every(isNumber);

// The answer of api/overview with every sonde checked; what does not fit is
// left out, so that nothing of a log's text reaches the page but as text.
export function readOverview(text) {
  const d = JSON.parse(text);
  const sondes = (Array.isArray(d.sondes) ? d.sondes : [])
    .filter((s) => s && typeof s.serial === 'string')
    .map((s) => ({
      serial: s.serial,
      type: typeof s.type === 'string' ? s.type : '',
      phase: typeof s.phase === 'string' ? s.phase : 'unknown',
      live: s.live === true,
      last: s.last && isNumber(s.last.t) ? s.last : null,
      points: Array.isArray(s.points) ? s.points.filter(isPoint) : [],
      landing:
        s.landing && isNumber(s.landing.lat) && isNumber(s.landing.lon) && isNumber(s.landing.t) ? s.landing : null,
    }));
  const st = d.station;
  const station = st && isNumber(st.lat) && isNumber(st.lon) ? st : null;
  return { station, sondes, more: isNumber(d.more) ? d.more : 0 };
}

export function setupOverview(conn, { open }) {
  const state = { overview: null, coverage: null, hours: 24, problem: '' };
  const plot = new OverviewPlot({
    canvas: $('ov-canvas'),
    tiles: $('ov-tiles'),
    attribution: $('ov-attrib'),
    readout: $('ov-readout'),
    onOpen: open,
  });
  $('ov-zoom-in').addEventListener('click', () => plot.zoomBy(1.6));
  $('ov-zoom-out').addEventListener('click', () => plot.zoomBy(1 / 1.6));
  $('ov-reset').addEventListener('click', () => plot.reset());

  function render() {
    plot.set(state.overview, state.coverage);
    const sondes = state.overview ? state.overview.sondes : [];
    const list = $('ov-list');
    list.replaceChildren(
      ...sondes.map((s) => {
        const li = document.createElement('li');
        const b = document.createElement('button');
        b.type = 'button';
        b.className = s.live ? 'ov-sonde live' : 'ov-sonde';
        b.dataset.serial = s.serial;
        const name = document.createElement('strong');
        name.textContent = s.serial;
        const what = document.createElement('span');
        const alt = s.last ? formatAltitude(s.last.alt) : '—';
        const when = s.last ? formatAgo(stationNow() / 1000 - s.last.t) : '';
        what.textContent = ` ${s.live ? 'live' : s.phase} · ${alt}${when ? ` · ${when}` : ''}`;
        b.append(name, what);
        b.addEventListener('click', () => open(s.serial));
        li.append(b);
        return li;
      }),
    );
    const n = sondes.length + (state.overview ? state.overview.more : 0);
    // Sondes heard but none with a position yet leave the map empty: say so.
    const placed = sondes.some((s) => s.points.length > 0 || (s.last && isNumber(s.last.lat)));
    const msg = $('ov-msg');
    msg.hidden = !(state.problem || (state.overview && !placed));
    msg.textContent =
      state.problem ||
      (sondes.length ? 'No radiosonde of this period has sent a position yet.' : 'No radiosonde heard in this period.');
    $('ov-count').textContent = state.overview ? `(${n})` : '';
  }

  const overview = new Poller(conn, {
    url: () => `api/overview?hours=${state.hours}`,
    everyMs: EVERY_MS,
    onAnswer(res) {
      try {
        if (!res.ok) throw new Error(`HTTP ${res.status}`);
        state.overview = readOverview(res.body);
        state.problem = '';
      } catch (e) {
        state.problem = `The overview could not be read${e.message.startsWith('HTTP') ? ` (${e.message})` : ''}.`;
      }
      render();
    },
  });
  const coverage = new Poller(conn, {
    url: 'api/coverage',
    everyMs: COVERAGE_EVERY_MS,
    onAnswer(res) {
      try {
        state.coverage = res.ok ? JSON.parse(res.body) : null;
      } catch {
        state.coverage = null;
      }
      render();
    },
  });
  $('ov-hours').addEventListener('change', (e) => {
    state.hours = Number(e.target.value) || 24;
    overview.refresh();
  });
  (async () => {
    try {
      const res = await request('api/config', { timeoutMs: 10000 });
      const web = res.ok ? readWebConfig(res.body) : { tiles: '', attribution: '' };
      plot.setTiles(web.tiles, web.attribution);
    } catch {
      // Offline: the map goes without tiles until the page is loaded again.
    }
  })();
  render();
  return {
    refresh() {
      overview.refresh();
      coverage.refresh();
    },
  };
}
