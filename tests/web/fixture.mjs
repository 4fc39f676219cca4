// Test stations in temporary directories and the real orva-web serving them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const WEB_DIR = path.resolve(here, '../../web');

// The control script of a test station. Files beside it steer it: `state`
// holds running or stopped, `fail_<action>` makes that action print the
// file's text and exit 1, `hang_<action>` holds it until the file is removed
// (at most 15 s). Every call is appended to calls.log.
const FAKE_SCRIPT = `#!/bin/sh
cd "$(dirname "$0")" || exit 1
echo "$1" >> calls.log
i=0
while [ -e "hang_$1" ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done
if [ -e "fail_$1" ]; then cat "fail_$1"; exit 1; fi
case "$1" in
  status)
    if [ "$(cat state 2>/dev/null)" = running ]; then echo "orva running (pid 4242)"; exit 0; fi
    echo "orva stopped"; exit 3 ;;
  start) echo running > state; echo "started orva (pid 4242)" ;;
  stop) echo stopped > state; echo "stopped orva" ;;
  restart) echo running > state; echo "restarted orva (pid 4242)" ;;
esac
`;

// A level in dB at a frequency: noise floor with two carriers, repeatable.
function level(mhz, i) {
  const noise = ((i * 7919) % 97) / 97;
  const carrier = (f0, top, width) => top * Math.exp(-(((mhz - f0) / width) ** 2));
  return -96 + 4 * noise + carrier(403.5, 34, 0.02) + carrier(405.1, 26, 0.03);
}

export const SONDES = [
  // serial, records, age in seconds
  {
    serial: 'S1234567',
    age: 185,
    lines: [
      '{"subtype":"RS41-SGP","datetime":"2024-05-01T10:00:00Z","alt":1200}',
      '{"subtype":"RS41-SGP","datetime":"2024-05-01T10:05:00Z","alt":2750.4}',
      '{"subtype":"RS41-SGP","datetime":"2024-05-01T10:30:00Z","alt":12345.6}',
    ],
  },
  {
    serial: 'D2345678',
    age: 2 * 3600 + 60,
    lines: [
      '{"type":"DFM17","time":"2024-05-01T08:00:00Z","altitude":350}',
      '{"type":"DFM17","time":"2024-05-01T08:01:00Z","altitude":640}',
    ],
  },
  {
    serial: 'M3456789',
    age: 40,
    lines: ['{"type":"M10","datetime":"2024-05-01T11:00:00Z"}'],
  },
  {
    serial: 'S0000042',
    age: 3 * 86400,
    lines: Array.from(
      { length: 40 },
      (_, i) => `{"subtype":"RS41-SG","datetime":"2024-04-28T06:${String(i).padStart(2, '0')}:00Z","alt":${300 + i * 250}}`,
    ),
  },
];

export const LOG_LINES = Array.from({ length: 400 }, (_, i) => {
  const t = `2024-05-01T10:${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}Z`;
  if (i === 0) return `${t} starting decoder channel 1 (403.500 MHz)`;
  if (i === 1) return `${t} starting decoder channel 2 (405.100 MHz)`;
  if (i === 2) return `${t} starting decoder channel 3 (402.300 MHz)`;
  if (i === 5) return `${t} stopping decoder channel 2`;
  if (i === 398) return `${t} decoder 1: frame from <b>S1234567</b> & friends`;
  return `${t} decoder ${(i % 2) * 2 + 1}: frame ${i}`;
});

export const CONFIG = '[station]\nname = Test Hill\nlat = 52.52\n\n[decoders]\nchannels = 1,3\n';
export const OFFSETS = '403.500 RS41 +1.2 kHz\n405.100 DFM -0.4 kHz\n';

function write(dir, rel, text) {
  const p = path.join(dir, rel);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, text);
  return p;
}

// A station directory. `full` gives it everything the dashboard shows;
// otherwise it has only its control script and web pages.
export function makeStation({ full = true, running = true } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-web-station-'));
  fs.symlinkSync(WEB_DIR, path.join(dir, 'web'));
  write(dir, 'orva.sh', FAKE_SCRIPT);
  fs.chmodSync(path.join(dir, 'orva.sh'), 0o755);
  write(dir, 'state', running ? 'running\n' : 'stopped\n');
  if (!full) return dir;

  write(dir, 'pidfiles/orva.pid', '4242\n');
  write(dir, 'logs/orva.log', `${LOG_LINES.join('\n')}\n`);
  write(dir, 'config.ini', CONFIG);
  write(dir, 'offset_cache.txt', OFFSETS);
  const points = [];
  for (let i = 0; i <= 600; i++) {
    const f = 400 + i * 0.01;
    points.push([Number(f.toFixed(2)), Number(level(f, i).toFixed(1))]);
  }
  write(dir, 'data/spectrum_live.json', JSON.stringify({ points, updated: '2024-05-01T10:30:00Z' }));
  write(dir, 'data/scan_peaks.json', '{"peaks":[{"mhz":403.5,"db":-62.1},[405.1,-70.4]]}');
  const now = Date.now() / 1000;
  for (const s of SONDES) {
    const p = write(dir, `logs/sondes/${s.serial}.json`, `${s.lines.join('\n')}\n`);
    fs.utimesSync(p, now - s.age, now - s.age);
  }
  return dir;
}

export function appendLog(dir, line) {
  fs.appendFileSync(path.join(dir, 'logs/orva.log'), `${line}\n`);
}

export function calls(dir) {
  try {
    return fs.readFileSync(path.join(dir, 'calls.log'), 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export function removeStation(dir) {
  // A control script that outlived its server may still write into the
  // directory while it is removed: try again rather than fail the test.
  fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Starts orva-web on 127.0.0.1 and resolves once it says it listens.
export function startServer(binary, dir, port) {
  return new Promise((resolve, reject) => {
    const child = spawn(binary, ['-bind', '127.0.0.1', '-port', String(port), '-dir', dir], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    const fail = (why) => {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`orva-web did not start: ${why}\n${out}${err}`));
    };
    const timer = setTimeout(() => fail('no start-up line within 10 s'), 10000);
    child.on('error', (e) => fail(e.message));
    child.on('exit', (code) => fail(`exited with ${code}`));
    child.stderr.on('data', (d) => (err += d));
    child.stdout.on('data', (d) => {
      out += d;
      const m = /orva-web listening on (http:\/\/\S+)/.exec(out);
      if (!m) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      resolve({
        url: `http://127.0.0.1:${port}/`,
        child,
        stop: () => stopProcess(child),
      });
    });
  });
}

// SIGTERM, then SIGKILL if it has not ended within 2 s.
export function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const kill = setTimeout(() => child.kill('SIGKILL'), 2000);
    child.once('exit', () => {
      clearTimeout(kill);
      resolve();
    });
    child.kill('SIGTERM');
  });
}
