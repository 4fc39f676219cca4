// The station log, the read-only file views and the spectrum panel.
import { formatDb, formatMhz, logLines, readPeaks, readSpectrum } from './data.js';
import { Poller } from './net.js';
import { SpectrumChart } from './chart.js';

const $ = (id) => document.getElementById(id);

export function setupLog(conn) {
  const pre = $('log-text');
  const state = { text: null, filter: '', follow: true, problem: '' };

  const atEnd = () => pre.scrollHeight - pre.scrollTop - pre.clientHeight < 8;

  function render() {
    if (state.text === null) {
      pre.textContent = state.problem || 'Loading…';
      return;
    }
    const all = logLines(state.text, '');
    const shown = state.filter.trim() ? logLines(state.text, state.filter) : all;
    pre.classList.toggle('empty', shown.length === 0);
    pre.textContent = shown.length
      ? shown.join('\n')
      : all.length
        ? 'No line matches the filter.'
        : 'The station log is empty.';
    $('log-count').textContent = [
      shown.length === all.length ? `${all.length} lines` : `${shown.length} of ${all.length} lines`,
      state.problem,
    ]
      .filter(Boolean)
      .join(' · ');
    toEnd();
  }

  // Following the end stops when the reader scrolls up, and resumes when
  // they scroll back down to it (or press "Follow the end"). Only a scroll
  // that follows the reader's own input counts: text growing below the view,
  // or a new width moving the text under it, does not stop following.
  let inputAt = 0;
  for (const ev of ['wheel', 'touchstart', 'touchmove', 'pointerdown', 'keydown']) {
    pre.addEventListener(ev, () => (inputAt = Date.now()), { passive: true });
  }
  function toEnd() {
    if (state.follow) pre.scrollTop = pre.scrollHeight;
  }
  pre.addEventListener('scroll', () => {
    if (atEnd()) state.follow = true;
    else if (Date.now() - inputAt < 1500) state.follow = false;
    else toEnd();
    $('log-end').hidden = state.follow;
  });
  new ResizeObserver(toEnd).observe(pre);
  $('log-end').addEventListener('click', () => {
    state.follow = true;
    $('log-end').hidden = true;
    toEnd();
    pre.focus();
  });
  document.fonts.ready.then(toEnd);
  $('log-filter').addEventListener('input', (e) => {
    state.filter = e.target.value;
    render();
  });

  const poller = new Poller(conn, {
    url: () => `api/log?lines=${$('log-lines').value}`,
    everyMs: 5000,
    watch: pre.closest('section'),
    onAnswer(res) {
      if (!res.ok) {
        state.problem = `The log could not be read (HTTP ${res.status}).`;
      } else {
        const changed = res.body !== state.text || state.problem;
        state.problem = '';
        if (!changed) return toEnd();
        state.text = res.body;
      }
      render();
    },
  });

  $('log-lines').addEventListener('change', () => poller.refresh());
  const pause = $('log-pause');
  pause.addEventListener('click', () => {
    const paused = pause.getAttribute('aria-pressed') !== 'true';
    pause.setAttribute('aria-pressed', String(paused));
    pause.textContent = paused ? 'Resume' : 'Pause';
    poller.setPaused(paused);
  });
  render();
  return poller;
}

// A read-only text file shown as it is; `missing` is the server's fixed text
// for a file that does not exist yet, shown as a note instead.
export function setupFileView(conn, { url, el, missing, emptyNote }) {
  const pre = $(el);
  let last = null;
  pre.textContent = 'Loading…';
  return new Poller(conn, {
    url,
    everyMs: 60000,
    watch: pre.closest('section'),
    onAnswer(res) {
      const key = `${res.status}\n${res.body}`;
      if (key === last) return; // keep the reader's scroll position
      last = key;
      let note = '';
      if (!res.ok) note = `Could not be read (HTTP ${res.status}).`;
      else if (missing && res.body === missing) note = `${missing.trim()}.`;
      else if (res.body === '') note = emptyNote;
      pre.classList.toggle('empty', Boolean(note));
      pre.textContent = note || res.body;
    },
  });
}

export function setupSpectrum(conn) {
  const chart = new SpectrumChart($('spectrum-canvas'), $('spectrum-readout'));
  const msg = $('spectrum-msg');
  const state = { points: [], peaks: [], note: 'Loading…', stale: '' };

  function render() {
    chart.setData(state.points, state.peaks);
    const text = state.points.length ? state.stale : state.note || state.stale;
    msg.textContent = text;
    msg.hidden = !text;
    msg.classList.toggle('corner', state.points.length > 0);
  }

  function renderPeaks(peaks, note) {
    const list = $('peak-list');
    list.replaceChildren(
      ...peaks.map(([f, d]) => {
        const li = document.createElement('li');
        li.textContent = `${formatMhz(f)} · ${formatDb(d)}`;
        return li;
      }),
    );
    const p = $('peaks-msg');
    p.textContent = note;
    p.hidden = !note;
  }

  const spectrum = new Poller(conn, {
    url: 'api/spectrum',
    everyMs: 5000,
    watch: $('spectrum-canvas').closest('section'),
    onAnswer(res) {
      if (!res.ok) {
        state.stale = `The spectrum could not be read (HTTP ${res.status}).`;
        return render();
      }
      const s = readSpectrum(res.body);
      if (s.problem) {
        // Most likely caught while the station rewrote the file: keep the
        // last good drawing until the next answer.
        state.stale = `The last spectrum answer was ${s.problem}.`;
      } else {
        state.stale = '';
        state.points = s.points;
        state.note = s.message
          ? `${s.message}: the station has not written a spectrum.`
          : s.points.length
            ? ''
            : 'The spectrum holds no points.';
      }
      render();
    },
  });

  const peaks = new Poller(conn, {
    url: 'api/peaks',
    everyMs: 5000,
    watch: $('spectrum-canvas').closest('section'),
    onAnswer(res) {
      if (!res.ok) return renderPeaks(state.peaks, `The peaks could not be read (HTTP ${res.status}).`);
      const p = readPeaks(res.body);
      if (p.problem) return renderPeaks(state.peaks, `The last peak answer was ${p.problem}.`);
      state.peaks = p.peaks;
      renderPeaks(p.peaks, p.message ? `${p.message}.` : p.peaks.length ? '' : 'The last scan found no peaks.');
      render();
    },
  });
  render();
  return [spectrum, peaks];
}
