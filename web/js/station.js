// The station panel: running state, pid, channels, the control script's
// status text, and the Start, Stop and Restart buttons.
import { readStatus } from './data.js';
import { NetworkError, Poller, request } from './net.js';
import { sendWithKey, setupControlKey } from './control_key.js';

const $ = (id) => document.getElementById(id);

const ACTIONS = {
  start: { doing: 'Starting', confirm: null },
  stop: {
    doing: 'Stopping',
    confirm: {
      title: 'Stop the station?',
      text: 'All decoder channels stop and no radiosonde is received until it is started again.',
      ok: 'Stop',
    },
  },
  restart: {
    doing: 'Restarting',
    confirm: {
      title: 'Restart the station?',
      text: 'Decoding pauses while the station stops and starts again.',
      ok: 'Restart',
    },
  },
};

// Ask with the page's own dialog; resolves to true when confirmed.
function confirmAction(c) {
  const dlg = $('confirm');
  $('confirm-title').textContent = c.title;
  $('confirm-text').textContent = c.text;
  $('confirm-ok').textContent = c.ok;
  dlg.returnValue = '';
  return new Promise((resolve) => {
    dlg.addEventListener('close', () => resolve(dlg.returnValue === 'ok'), { once: true });
    dlg.showModal();
  });
}

export function setupStation(conn) {
  const buttons = [...document.querySelectorAll('.controls button')];
  let busy = false;
  let cmdCtl = null;

  function render(s) {
    const badge = $('run-state');
    badge.dataset.state = s.running ? 'running' : 'stopped';
    badge.textContent = s.running ? 'Running' : 'Stopped';
    document.title = `${badge.textContent} · orva station`;
    $('pid').textContent = s.pid || '—';
    const list = $('channels');
    list.replaceChildren(
      ...s.channels.map((ch) => {
        const li = document.createElement('li');
        li.textContent = ch === '' ? '(unnamed)' : ch;
        return li;
      }),
    );
    list.dataset.empty = s.channels.length ? '' : 'none active';
    $('status-raw').textContent = s.raw.trimEnd() || '(no text)';
    $('base-dir').textContent = s.baseDir || '—';
    $('web-dir').textContent = s.webDir || '—';
  }

  function showProblem(text) {
    const badge = $('run-state');
    badge.dataset.state = 'unknown';
    badge.textContent = 'Unknown';
    $('status-raw').textContent = text;
  }

  const poller = new Poller(conn, {
    url: 'api/status',
    everyMs: 5000,
    watch: document.querySelector('section.station'),
    // The status runs the control script: wait for it however long it takes
    // rather than start it again, and say that we are waiting.
    timeoutMs: 0,
    onAnswer(res) {
      if (!res.ok) return showProblem(`The status could not be read (HTTP ${res.status}): ${res.body.trim()}`);
      try {
        render(readStatus(res.body));
      } catch {
        showProblem('The status answer could not be read.');
      }
    },
    onWaiting(ms) {
      const el = $('status-wait');
      el.hidden = ms < 4000;
      el.textContent = `waiting for the control script… ${Math.round(ms / 1000)} s`;
    },
  });

  function updateButtons() {
    for (const b of buttons) b.disabled = busy || !conn.online;
  }

  function showCommand(state, summary, output) {
    const box = $('cmd');
    box.hidden = false;
    box.dataset.state = state;
    $('cmd-summary').textContent = summary;
    $('cmd-elapsed').textContent = '';
    const out = $('cmd-output');
    out.hidden = output === null;
    out.textContent = output === null ? '' : output.trimEnd() || '(no output)';
  }

  async function run(action) {
    if (busy || !conn.online) return;
    const a = ACTIONS[action];
    if (a.confirm && !(await confirmAction(a.confirm))) return;
    if (busy) return;
    busy = true;
    updateButtons();
    const started = Date.now();
    showCommand('running', `${a.doing}…`, null);
    const tick = setInterval(() => {
      $('cmd-elapsed').textContent = `${Math.round((Date.now() - started) / 1000)} s`;
    }, 1000);
    cmdCtl = new AbortController();
    try {
      const signal = cmdCtl.signal;
      const res = await sendWithKey((headers) => request(`api/${action}`, { method: 'POST', headers, signal }));
      conn.ok();
      if (res.status === 200) showCommand('ok', `${action} succeeded`, res.body);
      else showCommand('failed', `${action} failed (HTTP ${res.status})`, res.body);
    } catch (err) {
      if (err instanceof NetworkError) conn.lost();
      showCommand(
        'failed',
        `${action}: the connection was lost before the station answered; its result is unknown, see the status.`,
        null,
      );
    } finally {
      clearInterval(tick);
      cmdCtl = null;
      busy = false;
      updateButtons();
      poller.refresh();
    }
  }

  for (const b of buttons) b.addEventListener('click', () => run(b.dataset.action));
  setupControlKey();
  conn.addEventListener('change', () => {
    // Without a link the answer cannot arrive: stop waiting for it.
    if (!conn.online && cmdCtl) cmdCtl.abort();
    updateButtons();
  });
  updateButtons();
  return poller;
}
