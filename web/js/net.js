// Talking to orva-web over a link that may be weak or gone.
//
// Every endpoint has its own Poller, and a Poller never has more than one
// request out: asking it to refresh while a request is out only marks that
// one more run is wanted once the answer is in. When a request cannot reach
// the server the whole page goes offline: the Pollers stop, and one small
// probe retries with growing pauses until the server answers again.

const BACKOFF_MS = [2000, 4000, 8000, 16000, 30000];
const PROBE_URL = 'icon.svg';
const PROBE_TIMEOUT_MS = 8000;

export class NetworkError extends Error {}

// Seconds that the station's clock is ahead of ours, from the Date header of
// its answers; used for "3 min ago" so that a phone with a wrong clock still
// shows the right age.
let clockSkewMs = 0;
export function stationNow() {
  return Date.now() + clockSkewMs;
}
function noteServerDate(response) {
  const d = Date.parse(response.headers.get('Date') || '');
  if (Number.isFinite(d)) clockSkewMs = d + 500 - Date.now(); // Date has whole seconds
}

// fetch() that turns "could not reach the server" (including a time-out)
// into NetworkError and leaves HTTP answers of any status to the caller.
// With `ifNoneMatch` (an ETag of an earlier answer) the server answers 304
// and no body when its answer is still the same. The browser's cache stays
// out of it (the answers say no-store): the page keeps the answer itself.
export async function request(url, { method = 'GET', headers = {}, timeoutMs = 0, signal, ifNoneMatch } = {}) {
  const ctl = new AbortController();
  const abort = () => ctl.abort();
  let timedOut = false;
  const timer = timeoutMs
    ? setTimeout(() => {
        timedOut = true;
        ctl.abort();
      }, timeoutMs)
    : 0;
  if (signal) {
    if (signal.aborted) ctl.abort();
    else signal.addEventListener('abort', abort, { once: true });
  }
  try {
    const sent = ifNoneMatch ? { ...headers, 'If-None-Match': ifNoneMatch } : headers;
    const res = await fetch(url, { method, headers: sent, cache: 'no-store', signal: ctl.signal });
    const body = await res.text();
    noteServerDate(res);
    return { status: res.status, ok: res.ok, body, etag: res.headers.get('ETag') || '' };
  } catch (err) {
    if (timedOut) throw new NetworkError('no answer in time');
    if (ctl.signal.aborted) throw err; // cancelled by the page
    throw new NetworkError(err && err.message ? err.message : 'network error');
  } finally {
    clearTimeout(timer);
    if (signal) signal.removeEventListener('abort', abort);
  }
}

// The page's idea of whether the server can be reached. Fires "change" when
// it goes offline or back online, and "show" when only what the page shows
// about it changes (the first answer, a probe starting or being planned).
export class Connection extends EventTarget {
  constructor() {
    super();
    this.online = true;
    this.failures = 0;
    this.retryAt = 0;
    this.probeTimer = 0;
    this.probing = false;
    this.lastOk = 0;
  }

  ok() {
    const first = !this.lastOk;
    this.lastOk = Date.now();
    if (this.online) {
      if (first) this.dispatchEvent(new Event('show'));
      return;
    }
    this.online = true;
    this.failures = 0;
    clearTimeout(this.probeTimer);
    this.dispatchEvent(new Event('change'));
  }

  lost() {
    if (!this.online) return;
    this.online = false;
    this.failures = 0;
    this.dispatchEvent(new Event('change'));
    this.scheduleProbe();
  }

  scheduleProbe() {
    const wait = BACKOFF_MS[Math.min(this.failures, BACKOFF_MS.length - 1)];
    this.retryAt = Date.now() + wait;
    clearTimeout(this.probeTimer);
    this.probeTimer = setTimeout(() => this.probe(), wait);
    this.dispatchEvent(new Event('show'));
  }

  // Try the server now (also what "Retry now" does). One probe at a time.
  async probe() {
    if (this.online || this.probing) return;
    clearTimeout(this.probeTimer);
    this.probing = true;
    this.dispatchEvent(new Event('show'));
    try {
      await request(`${PROBE_URL}?probe=${Date.now()}`, { timeoutMs: PROBE_TIMEOUT_MS });
      this.probing = false;
      this.ok();
    } catch {
      this.probing = false;
      this.failures += 1;
      if (!this.online) this.scheduleProbe();
    }
  }
}

// Reads one endpoint every `everyMs` while the page is online and visible,
// and, with `watch` (the panel that shows it), while that panel is on
// screen: a panel scrolled away skips its turns, and asks at once when it
// comes back with a turn skipped. Asked outright (refresh(): the page shown
// again, back online, the reader's own action), it asks wherever it is.
// An answer that came with an ETag is kept, and the next request for the
// same URL asks for it to be sent only if it changed: a 304 is handed on as
// the kept answer, marked `unchanged`.
//   url: a string or a function giving the current URL
//   onAnswer(response): an HTTP answer arrived (any status)
//   onWaiting(ms): called each second while a request is out (for "waiting")
//   timeoutMs: give up and go offline after this long (0: wait for ever,
//     for answers that wait on the control script)
export class Poller {
  constructor(conn, { url, everyMs, timeoutMs = 20000, onAnswer, onWaiting, watch }) {
    Object.assign(this, { conn, url, everyMs, timeoutMs, onAnswer, onWaiting });
    this.offscreen = false;
    this.skipped = false;
    if (watch && typeof IntersectionObserver === 'function') {
      new IntersectionObserver(([e]) => {
        this.offscreen = !e.isIntersecting;
        if (!this.offscreen && this.skipped && !document.hidden) this.refresh();
      }).observe(watch);
    }
    this.inFlight = null;
    this.again = false;
    this.timer = 0;
    this.paused = false;
    this.ctl = null;
    this.kept = null; // { url, etag, body } of the last tagged answer
    conn.addEventListener('change', () => {
      if (conn.online) this.refresh();
      else if (this.ctl) this.ctl.abort(); // the link is gone: do not wait on it
    });
  }

  // Ask for a fresh answer soon: now while its panel is on screen, else
  // once it is.
  refreshIfShown() {
    if (this.offscreen) this.skipped = true;
    else this.refresh();
  }

  // Ask for a fresh answer as soon as possible.
  refresh() {
    this.skipped = false;
    if (this.inFlight) {
      this.again = true;
      return this.inFlight;
    }
    clearTimeout(this.timer);
    this.inFlight = this.run().finally(() => {
      this.inFlight = null;
      if (this.again && this.conn.online) {
        this.again = false;
        this.refresh();
      } else {
        this.again = false;
        this.schedule();
      }
    });
    return this.inFlight;
  }

  schedule() {
    clearTimeout(this.timer);
    if (!this.everyMs || this.paused || !this.conn.online) return;
    this.timer = setTimeout(() => {
      if (document.hidden) this.schedule();
      else this.refreshIfShown();
    }, this.everyMs);
  }

  setPaused(paused) {
    this.paused = paused;
    if (paused) clearTimeout(this.timer);
    else this.refresh();
  }

  async run() {
    if (!this.conn.online) return;
    const started = Date.now();
    const tick = this.onWaiting ? setInterval(() => this.onWaiting(Date.now() - started), 1000) : 0;
    this.ctl = new AbortController();
    try {
      const url = typeof this.url === 'function' ? this.url() : this.url;
      const kept = this.kept && this.kept.url === url ? this.kept : null;
      let res = await request(url, { timeoutMs: this.timeoutMs, signal: this.ctl.signal, ifNoneMatch: kept?.etag });
      if (res.status === 304 && kept) res = { status: 200, ok: true, body: kept.body, etag: kept.etag, unchanged: true };
      else this.kept = res.ok && res.etag ? { url, etag: res.etag, body: res.body } : null;
      this.conn.ok();
      this.onAnswer(res);
    } catch (err) {
      if (err instanceof NetworkError) this.conn.lost();
      else if (!(err && err.name === 'AbortError')) throw err;
    } finally {
      clearInterval(tick);
      this.ctl = null;
      if (this.onWaiting) this.onWaiting(0);
    }
  }
}
