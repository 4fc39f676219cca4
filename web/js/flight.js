// The flight view of one radiosonde at #sonde=SERIAL: opened from the
// radiosonde table (click, tap or Enter on a row), by a reload or a shared
// link; closed by Escape, its back button or the browser's. It shows the
// track, the altitude over time and the figures of /api/sonde, and refreshes
// every 5 s while the sonde is live.
import { formatAgo, formatUtc } from './data.js';
import {
  downloadName,
  formatAngle,
  formatBearing,
  formatClock,
  formatFromNow,
  formatKm,
  formatLatLon,
  formatMetres,
  formatRate,
  formatSpeed,
  geoUri,
  isLive,
  readSonde,
  readWebConfig,
  serialFromHash,
} from './flight-data.js';
import { AltitudeChart } from './flight-chart.js';
import { TrackPlot } from './flight-plot.js';
import { Poller, request, stationNow } from './net.js';

const $ = (id) => document.getElementById(id);
const LIVE_EVERY_MS = 5000;
// A sonde no longer heard is still looked at now and then: it may come back.
const QUIET_EVERY_MS = 60000;

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // Pages served over plain http on the local network have no clipboard
    // API: the older way still works there.
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('readonly', '');
    ta.style.position = 'fixed';
    ta.style.opacity = '0';
    document.body.append(ta);
    ta.select();
    let ok = false;
    try {
      ok = document.execCommand('copy');
    } catch {
      ok = false;
    }
    ta.remove();
    return ok;
  }
}

export function setupFlight(conn) {
  const view = $('flight');
  const main = document.querySelector('main');
  const state = { serial: null, data: null, problem: '', live: false, scrollY: 0 };
  let asked = null;

  const chart = new AltitudeChart($('fv-chart'), (t) => plot.selectTime(t));
  const plot = new TrackPlot({
    canvas: $('fv-canvas'),
    tiles: $('fv-tiles'),
    attribution: $('fv-attrib'),
    readout: $('fv-readout'),
    onPick: (t) => chart.mark(t),
  });
  $('fv-zoom-in').addEventListener('click', () => plot.zoomBy(1.6));
  $('fv-zoom-out').addEventListener('click', () => plot.zoomBy(1 / 1.6));
  $('fv-reset').addEventListener('click', () => plot.reset());

  // Asks only while the view is open.
  class FlightPoller extends Poller {
    run() {
      return state.serial === null ? Promise.resolve() : super.run();
    }
  }
  const poller = new FlightPoller(conn, {
    url: () => {
      asked = state.serial;
      return `api/sonde?serial=${encodeURIComponent(state.serial)}`;
    },
    everyMs: LIVE_EVERY_MS,
    onAnswer(res) {
      if (asked !== state.serial) return; // the reader has moved on
      if (!res.ok) {
        let why = '';
        try {
          why = JSON.parse(res.body).error || '';
        } catch {
          why = '';
        }
        state.problem =
          res.status === 404
            ? 'No log of this radiosonde on the station.'
            : `The flight could not be read (HTTP ${res.status}${why ? `: ${why}` : ''}).`;
        if (res.status === 404) state.data = null;
      } else {
        try {
          state.data = readSonde(res.body);
          state.problem = '';
        } catch {
          state.problem = 'The flight answer could not be read.';
        }
      }
      render();
    },
  });
  poller.setPaused(true);

  const fig = (name) => view.querySelector(`[data-fig="${name}"]`);
  function setFig(name, text) {
    fig(name).querySelector('.v').textContent = text;
  }
  function setPlace(name, lat, lon) {
    const dd = fig(name);
    dd.querySelector('.v').textContent = formatLatLon(lat, lon);
    const known = lat !== null && lat !== undefined && lon !== null && lon !== undefined;
    dd.querySelector('.fv-acts').hidden = !known;
    if (!known) return;
    dd.querySelector('.fv-copy').dataset.copy = formatLatLon(lat, lon);
    const geo = dd.querySelector('.fv-geo');
    geo.href = geoUri(lat, lon);
    geo.setAttribute('aria-label', `Open ${formatLatLon(lat, lon)} in the map app`);
  }

  function renderHeard(d) {
    if (!d || d.modified === null) return setFig('heard', '—');
    const ago = formatAgo(stationNow() / 1000 - d.modified);
    setFig('heard', `${ago} (${formatUtc(d.modified)})`);
  }

  function render() {
    const d = state.data;
    const msg = $('fv-msg');
    msg.textContent = state.problem || (d ? '' : 'Loading…');
    msg.hidden = !msg.textContent;
    view.querySelector('.fv-grid').hidden = !d;
    if (!d) {
      plot.clear();
      $('fv-phase').hidden = true;
      $('fv-live').hidden = true;
      return;
    }
    state.live = isLive(d.modified, stationNow() / 1000);
    poller.everyMs = state.live ? LIVE_EVERY_MS : QUIET_EVERY_MS;
    $('fv-type').textContent = d.type;
    const phase = $('fv-phase');
    phase.hidden = false;
    phase.dataset.phase = d.phase;
    phase.textContent = { ascent: 'Ascent', descent: 'Descent', landed: 'Landed' }[d.phase] || 'Phase unknown';
    $('fv-live').hidden = !state.live;

    const last = d.last || {};
    setPlace('position', last.lat ?? null, last.lon ?? null);
    setFig('altitude', formatMetres(last.alt ?? null));
    setFig('vel_v', formatRate(last.vel_v ?? null));
    setFig('vel_h', formatSpeed(last.vel_h ?? null));
    setFig('heading', formatBearing(last.heading ?? null));
    setFig('range', formatKm(last.range_km ?? null));
    setFig('bearing', formatBearing(last.bearing ?? null));
    setFig('elevation', formatAngle(last.elevation ?? null));
    renderHeard(d);
    setFig('max_range', formatKm(d.max_range_km));
    setFig('burst', d.burst ? `${formatMetres(d.burst.alt)} at ${formatClock(d.burst.t)}` : 'not yet');
    setFig('ascent_rate', formatRate(d.ascent_rate));
    setFig('descent_rate', formatRate(d.descent_rate));
    const frames = d.frames === null ? '—' : d.frames.toLocaleString('en-US');
    setFig('frames', d.positions === null ? frames : `${frames} (${d.positions.toLocaleString('en-US')} with a position)`);

    const p = d.prediction;
    $('fv-landing').hidden = !p;
    $('fv-no-landing').hidden = Boolean(p);
    if (p) {
      const l = p.landing;
      setPlace('landing_position', l.lat, l.lon);
      setFig('landing_time', `${formatClock(l.t)} (${formatFromNow(l.t - stationNow() / 1000)})`);
      setFig('landing_range', l.range_km === null ? '—' : `${formatKm(l.range_km)} · ${formatBearing(l.bearing)}`);
    } else {
      $('fv-no-landing').textContent =
        d.phase === 'landed'
          ? 'None: the sonde has landed.'
          : d.phase === 'ascent'
            ? 'None yet: the sonde is still climbing. A prediction follows the burst.'
            : 'None: a prediction needs a falling sonde.';
    }
    $('fv-no-station').hidden = Boolean(d.station);
    plot.setFlight(d, state.live);
    chart.setFlight(d);
  }

  for (const btn of view.querySelectorAll('.fv-copy')) {
    btn.addEventListener('click', async () => {
      const ok = await copyText(btn.dataset.copy || '');
      btn.textContent = ok ? 'Copied' : 'Copy failed';
      setTimeout(() => (btn.textContent = 'Copy'), 1500);
    });
  }

  // The tiles setting is read each time the view opens, so a change to
  // config.ini shows without reloading the page.
  async function loadTiles() {
    try {
      const res = await request('api/config', { timeoutMs: 10000 });
      const web = res.ok ? readWebConfig(res.body) : { tiles: '', attribution: '' };
      plot.setTiles(web.tiles, web.attribution);
    } catch {
      // Offline: the plot goes without tiles until the next opening.
    }
  }

  function open(serial) {
    if (state.serial === serial) return;
    const wasOpen = state.serial !== null;
    state.serial = serial;
    if (!state.data || state.data.serial !== serial) {
      state.data = null;
      state.problem = '';
    }
    $('fv-serial').textContent = serial;
    $('fv-type').textContent = '';
    for (const [id, ext, path] of [
      ['fv-gpx', 'gpx', 'sonde.gpx'],
      ['fv-kml', 'kml', 'sonde.kml'],
      ['fv-raw', 'json', 'sonde.log'],
    ]) {
      const a = $(id);
      a.href = `api/${path}?serial=${encodeURIComponent(serial)}`;
      a.download = downloadName(serial, ext);
    }
    if (!wasOpen) state.scrollY = window.scrollY;
    main.hidden = true;
    view.hidden = false;
    window.scrollTo(0, 0);
    render();
    loadTiles();
    poller.setPaused(false);
    $('flight-h').focus({ preventScroll: true });
  }

  function close() {
    const serial = state.serial;
    state.serial = null;
    poller.setPaused(true);
    view.hidden = true;
    main.hidden = false;
    window.scrollTo(0, state.scrollY);
    const row = [...document.querySelectorAll('#sonde-table tbody tr')].find((tr) => tr.dataset.serial === serial);
    (row || $('sondes-h')).focus({ preventScroll: true });
  }

  function sync() {
    const serial = serialFromHash(location.hash);
    if (serial !== null) open(serial);
    else if (state.serial !== null) close();
  }

  function go(serial) {
    history.pushState({ flight: true }, '', `#sonde=${encodeURIComponent(serial)}`);
    sync();
  }

  // Back to the list: the browser's own step back when the view was opened
  // from it, else (a reload or a shared link) the address without the view.
  function leave() {
    if (history.state && history.state.flight) history.back();
    else {
      history.replaceState(null, '', location.pathname + location.search);
      sync();
    }
  }

  const tbody = document.querySelector('#sonde-table tbody');
  tbody.addEventListener('click', (e) => {
    const tr = e.target.closest('tr[data-serial]');
    if (tr && !window.getSelection().toString()) go(tr.dataset.serial);
  });
  tbody.addEventListener('keydown', (e) => {
    const tr = e.target.closest('tr[data-serial]');
    if (tr && e.key === 'Enter' && e.target === tr) go(tr.dataset.serial);
  });
  $('fv-close').addEventListener('click', leave);
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || state.serial === null || document.querySelector('dialog[open]')) return;
    e.preventDefault();
    leave();
  });
  window.addEventListener('hashchange', sync);
  window.addEventListener('popstate', sync);
  // "12 s ago" and the live mark age between answers too.
  setInterval(() => state.serial !== null && state.data && render(), 5000);

  sync();
  return {
    // Opens the flight of `serial` (the overview's sondes).
    go,
    // Catching up (back from the background, the page's first start): one
    // request at most, also when opening the view has just sent one.
    refresh() {
      if (state.serial !== null && !poller.inFlight) poller.refresh();
    },
  };
}
