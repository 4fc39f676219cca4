// The Uploads panel: for each upload target its state, the frames waiting,
// the last success as an age and the last error. The error is a server's
// text from the network: it is set as text only, never as markup.
import { formatAgo, formatUtc, readUploads } from './data.js';
import { Poller } from './net.js';

const $ = (id) => document.getElementById(id);

const TITLES = { tracker: 'Tracker', aprs: 'APRS-IS' };
const STATES = {
  ok: 'OK',
  retrying: 'Retrying',
  refused: 'Refused',
  off: 'Off',
  'disk full': 'Disk full',
  error: 'Error',
};

// `label` names the value where narrow screens hide the header row.
function cell(tag, text, className, label) {
  const el = document.createElement(tag);
  el.textContent = text;
  if (className) el.className = className;
  if (label) el.dataset.label = label;
  return el;
}

function targetRow(t, nowSeconds) {
  const tr = document.createElement('tr');
  tr.dataset.name = t.name;
  tr.append(cell('th', TITLES[t.name] || t.name, 'c-name'));
  tr.firstChild.scope = 'row';
  const state = cell('td', '', 'c-state', 'State');
  const badge = cell('span', t.enabled ? STATES[t.state] : 'Off', 'badge');
  badge.dataset.state = t.enabled ? t.state : 'off';
  state.append(badge);
  if (t.connected !== null && t.enabled) state.append(` ${t.connected ? 'connected' : 'not connected'}`);
  tr.append(state);
  tr.append(cell('td', t.enabled ? String(t.queued) : '—', 'c-queued num', 'Queued'));
  // Frames the tracker does not take: refused ones and those of a type it
  // does not know.
  const notSent = [
    t.refused ? `${t.refused} refused` : '',
    t.skipped ? `${t.skipped} of an unknown type left out` : '',
  ].filter(Boolean);
  tr.append(cell('td', `${t.sent}${notSent.length ? ` (${notSent.join(', ')})` : ''}`, 'c-sent', 'Sent'));
  const ok = cell('td', t.lastOk ? formatAgo(nowSeconds - t.lastOk) : 'never', 'c-last-ok', 'Last success');
  if (t.lastOk) ok.title = formatUtc(t.lastOk);
  tr.append(ok);
  const err = cell('td', t.lastError || '—', 'c-error', 'Last error');
  if (t.lastErrorTime) err.title = formatUtc(t.lastErrorTime);
  tr.append(err);
  return tr;
}

export function setupUploads(conn) {
  const body = $('uploads-table').tBodies[0];
  const note = $('uploads-msg');
  let last = { targets: [], message: 'Loading…' };

  function render() {
    const now = Date.now() / 1000;
    body.replaceChildren(...last.targets.map((t) => targetRow(t, now)));
    const text = last.problem || (last.targets.length ? '' : last.message || 'No upload target.');
    note.textContent = text;
    note.hidden = !text;
  }

  // Ages go on growing between answers.
  setInterval(render, 1000);
  const poller = new Poller(conn, {
    url: 'api/uploads',
    everyMs: 5000,
    watch: $('uploads-table').closest('section'),
    onAnswer(res) {
      if (!res.ok) {
        last = { ...last, problem: `The upload state could not be read (HTTP ${res.status}).` };
      } else {
        try {
          last = { ...readUploads(res.body), problem: '' };
        } catch {
          last = { ...last, problem: 'The last upload state answer was not JSON.' };
        }
      }
      render();
    },
  });
  render();
  return poller;
}
