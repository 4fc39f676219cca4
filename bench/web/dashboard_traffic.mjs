// What the dashboard costs a phone's data plan and the station's processor:
// Chromium at phone size opens the dashboard on a station for a while with
// the page shown, then as long with it hidden, and the bytes that went over
// the wire (both ways, heads included) and the server's CPU time (its own
// and the control script's) are reported per hour, with the answers by path.
//
// Two stations: the demo (examples/station, its receiver not running) on
// the 24 h period, and a busy one on the 7-day period: 50 logs of the
// bench station's shape spread over 7 days, two of them live (a record
// appended to each every second, as a receiver does), and, as the bench
// station, no spectrum, peaks or station log.
//
//   node bench/web/dashboard_traffic.mjs --web build/bench/server/orva-web \
//        --gen build/bench/bench/server/orva-gen-station [--minutes 10] [--only demo|busy]
//
// Needs what the browser tests need (npm ci in tests/web, Debian's chromium).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchContext } from '../../tests/web/browser.mjs';
import { freePort, startServer, stopProcess } from '../../tests/web/fixture.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const args = Object.fromEntries(
  process.argv.slice(2).flatMap((a, i, all) => (a.startsWith('--') ? [[a.slice(2), all[i + 1]]] : [])),
);
const WEB = path.resolve(args.web || 'build/bench/server/orva-web');
const GEN = path.resolve(args.gen || 'build/bench/bench/server/orva-gen-station');
const MINUTES = Number(args.minutes || 10);
const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
const TICK = Number(execFileSync('getconf', ['CLK_TCK']).toString()) || 100;

const FAKE_SCRIPT = '#!/bin/sh\necho "orva running (pid 4242)"\n';

// The demo station as checked in, in a directory of its own with the
// dashboard of this tree.
function demoStation() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-traffic-demo-'));
  fs.cpSync(path.join(root, 'examples/station'), dir, { recursive: true, verbatimSymlinks: true, preserveTimestamps: true });
  fs.rmSync(path.join(dir, 'web'), { force: true });
  fs.symlinkSync(path.join(root, 'web'), path.join(dir, 'web'));
  fs.writeFileSync(path.join(dir, 'orva.sh'), FAKE_SCRIPT, { mode: 0o755 });
  return { dir, hours: '24', live: [] };
}

// 50 generated logs (8000 records each, as the bench station's), their last
// writes spread over 7 days, the two newest live.
function busyStation() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-traffic-busy-'));
  execFileSync(GEN, [dir, '50', '8000'], { stdio: 'inherit' });
  fs.writeFileSync(path.join(dir, 'config.ini'), '[station]\nlatitude = 48.5\nlongitude = 11.5\naltitude_m = 500\n');
  fs.symlinkSync(path.join(root, 'web'), path.join(dir, 'web'));
  fs.writeFileSync(path.join(dir, 'orva.sh'), FAKE_SCRIPT, { mode: 0o755 });
  const sondes = path.join(dir, 'logs/sondes');
  const logs = fs.readdirSync(sondes).filter((f) => f.endsWith('.json')).sort().map((f) => path.join(sondes, f));
  const now = Date.now() / 1000;
  logs.forEach((f, i) => {
    const t = now - 3600 - (i * (7 * 86400 - 7200)) / logs.length;
    fs.utimesSync(f, t, t);
  });
  return { dir, hours: '168', live: logs.slice(0, 2) };
}

// Appends each live log's last record again every second.
function keepLive(logs) {
  const last = logs.map((f) => {
    const lines = fs.readFileSync(f, 'utf8').trimEnd().split('\n');
    return `${lines.at(-1)}\n`;
  });
  const timer = setInterval(() => logs.forEach((f, i) => fs.appendFileSync(f, last[i])), 1000);
  return () => clearInterval(timer);
}

function cpuSeconds(pid) {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = f.slice(f.lastIndexOf(')') + 2).split(' ');
  // utime, stime, cutime, cstime: fields 14 to 17 of the line
  return fields.slice(11, 15).reduce((a, b) => a + Number(b), 0) / TICK;
}

// Every request of the page with the bytes each way, from Chromium's own
// accounting of the wire (heads and bodies).
async function watchTraffic(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  const live = new Map();
  const done = [];
  cdp.on('Network.requestWillBeSent', (e) => live.set(e.requestId, { url: new URL(e.request.url), sent: 0, received: 0, status: 0 }));
  cdp.on('Network.requestWillBeSentExtraInfo', (e) => {
    const r = live.get(e.requestId);
    if (!r) return;
    r.sent = `GET ${r.url.pathname}${r.url.search} HTTP/1.1\r\n`.length;
    for (const [k, v] of Object.entries(e.headers)) r.sent += k.length + v.length + 4;
    r.sent += 2;
  });
  cdp.on('Network.responseReceived', (e) => {
    const r = live.get(e.requestId);
    if (r) r.status = e.response.status;
  });
  cdp.on('Network.loadingFinished', (e) => {
    const r = live.get(e.requestId);
    if (!r) return;
    r.received = e.encodedDataLength;
    done.push(r);
    live.delete(e.requestId);
  });
  return { take: () => done.splice(0) };
}

function hide(page, hidden) {
  return page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

function summary(name, phase, seconds, requests, cpu) {
  const perHour = 3600 / seconds;
  const byPath = new Map();
  for (const r of requests) {
    const p = byPath.get(r.url.pathname) || { n: 0, bytes: 0, s304: 0 };
    p.n += 1;
    p.bytes += r.received + r.sent;
    if (r.status === 304) p.s304 += 1;
    byPath.set(r.url.pathname, p);
  }
  const received = requests.reduce((a, r) => a + r.received, 0);
  const sent = requests.reduce((a, r) => a + r.sent, 0);
  console.log(
    `${name} ${phase}: ${requests.length} requests in ${seconds.toFixed(0)} s; per hour ` +
      `${((received + sent) * perHour / 1e6).toFixed(2)} MB (${((received * perHour) / 1e6).toFixed(2)} received, ` +
      `${((sent * perHour) / 1e6).toFixed(2)} sent), server CPU ${(cpu * perHour).toFixed(2)} s`,
  );
  for (const [p, v] of [...byPath].sort((a, b) => b[1].bytes - a[1].bytes))
    console.log(`   ${p.padEnd(20)} ${String(v.n).padStart(5)} requests (${v.s304} 304) ${((v.bytes * perHour) / 1e6).toFixed(3)} MB/h`);
}

async function measure(name, station, context) {
  const port = await freePort();
  const server = await startServer(WEB, station.dir, port);
  const stopLive = keepLive(station.live);
  const page = await context.newPage();
  const traffic = await watchTraffic(page);
  try {
    await page.goto(server.url);
    await page.selectOption('#ov-hours', station.hours);
    await page.waitForTimeout(15000); // loaded, the first answers in
    const first = traffic.take();
    console.log(`${name}: the page and its first answers ${(first.reduce((a, r) => a + r.received + r.sent, 0) / 1e6).toFixed(2)} MB`);
    for (const phase of ['shown', 'hidden']) {
      if (phase === 'hidden') await hide(page, true);
      traffic.take();
      const cpu0 = cpuSeconds(server.child.pid);
      const t0 = Date.now();
      await page.waitForTimeout(MINUTES * 60000);
      summary(name, phase, (Date.now() - t0) / 1000, traffic.take(), cpuSeconds(server.child.pid) - cpu0);
    }
  } finally {
    stopLive();
    await page.close();
    await stopProcess(server.child);
    fs.rmSync(station.dir, { recursive: true, force: true });
  }
}

const chrome = await launchContext(PHONE);
try {
  console.log(`${MINUTES} min shown and ${MINUTES} min hidden on each station, scaled to an hour`);
  if (args.only !== 'busy') await measure('demo', demoStation(), chrome.context);
  if (args.only !== 'demo') await measure('busy', busyStation(), chrome.context);
} finally {
  await chrome.close();
}
