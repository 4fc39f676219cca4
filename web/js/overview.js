// The station at a glance on the first screen: every sonde of the chosen
// period on one map with the station's horizon, and a list of the sondes
// shown, each opening its flight.
//
// On a phone's data plan: the last hour (where live sondes are) is asked
// every 10 s, the whole period only when the last hour's sondes came or
// went (a sonde's log written again enters the last hour), the period
// changed, or every half hour (a sonde leaving the period); each
// with If-None-Match, so an answer that did not change costs its head only.
// Tracks are asked with as many points as the plot can show.
import { chipText, mergeOverview, overviewPoints } from './data.js';
import { Poller, request, stationNow } from './net.js';
import { OverviewPlot } from './overview-plot.js';
import { readWebConfig } from './flight-data.js';

const $ = (id) => document.getElementById(id);
const RECENT_EVERY_MS = 10000;
const RECENT_HOURS = 1; // holds every live sonde (heard in the last 2 minutes)
const PERIOD_EVERY_MS = 1800000;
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
      modified: isNumber(s.modified) ? s.modified : null,
      last: s.last && isNumber(s.last.t) ? s.last : null,
      points: Array.isArray(s.points) ? s.points.filter(isPoint) : [],
      landing:
        s.landing && isNumber(s.landing.lat) && isNumber(s.landing.lon) && isNumber(s.landing.t) ? s.landing : null,
    }));
  const st = d.station;
  const station = st && isNumber(st.lat) && isNumber(st.lon) ? st : null;
  return { station, sondes, more: isNumber(d.more) ? d.more : 0 };
}

// `onMoved(sondesCameOrWent)`: what the station heard changed (not called
// for the first answer or an unchanged one); true when a sonde came into
// the last hour or left it, false when only tracks moved.
export function setupOverview(conn, { open, onMoved = () => {} }) {
  const state = { overview: null, period: null, recent: null, coverage: null, hours: 24, problem: '' };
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
        const chip = chipText(s, stationNow() / 1000);
        what.textContent = ` ${chip.text}`;
        b.append(name, what);
        if (chip.own) {
          const own = document.createElement('span');
          own.className = 'ov-own-time';
          own.textContent = chip.own;
          b.append(own);
        }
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

  const points = () => {
    const box = $('ov-plot').getBoundingClientRect();
    return overviewPoints(box.width, box.height);
  };
  // One answer of api/overview into `key`, or the problem it had.
  function take(key, res) {
    if (res.unchanged && state[key]) return false;
    try {
      if (!res.ok) throw new Error(`HTTP ${res.status}`);
      const moved = state[key] !== null;
      state[key] = readOverview(res.body);
      state.problem = '';
      return moved;
    } catch (e) {
      state.problem = `The overview could not be read${e.message.startsWith('HTTP') ? ` (${e.message})` : ''}.`;
      return false;
    }
  }
  const serials = (o) => (o ? o.sondes.map((s) => s.serial).join('\n') : '');
  function show() {
    state.overview = mergeOverview(state.period, state.recent);
    render();
  }
  const period = new Poller(conn, {
    url: () => `api/overview?hours=${state.hours}&points=${points()}`,
    everyMs: PERIOD_EVERY_MS,
    onAnswer(res) {
      if (take('period', res)) onMoved(false);
      show();
    },
  });
  const recent = new Poller(conn, {
    url: () => `api/overview?hours=${RECENT_HOURS}&points=${points()}`,
    everyMs: RECENT_EVERY_MS,
    onAnswer(res) {
      const had = state.recent !== null;
      const before = serials(state.recent);
      const moved = take('recent', res);
      // A sonde came into the last hour or left it: the period's answer holds
      // its start or its end.
      const cameOrWent = had && serials(state.recent) !== before;
      if (cameOrWent) period.refresh();
      if (moved) onMoved(cameOrWent);
      show();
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
    state.period = null;
    period.refresh();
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
      recent.refresh();
      period.refresh();
      coverage.refresh();
    },
  };
}
