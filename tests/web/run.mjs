// Runs the dashboard's browser tests against one orva-web binary:
//   node run.mjs <orva-web> <output dir for screenshots>
// Needs `npm ci` in this directory and Chromium at /usr/bin/chromium (or $CHROMIUM).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const [binary, out] = process.argv.slice(2);
if (!binary || !out) {
  console.error('usage: node run.mjs <orva-web binary> <output dir>');
  process.exit(2);
}
if (!fs.existsSync(path.join(here, 'node_modules', 'playwright-core'))) {
  console.error(`playwright-core is missing: run "npm ci" in ${here}`);
  process.exit(1);
}
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
if (!fs.existsSync(chromium)) {
  console.error(`no Chromium at ${chromium}: install Debian's chromium package`);
  process.exit(1);
}

const shots = path.resolve(out, 'screenshots');
const child = spawn(
  process.execPath,
  ['--test', ...['dashboard.test.mjs', 'control_key.test.mjs', 'flight.test.mjs', 'overview.test.mjs'].map((f) => path.join(here, f))],
  {
    cwd: here,
    stdio: 'inherit',
    env: { ...process.env, ORVA_WEB: path.resolve(binary), ORVA_WEB_SHOTS: shots },
  },
);
// The whole run is bounded; the test file tears down its servers and browser.
const limit = setTimeout(() => {
  console.error('browser tests took longer than 4 minutes: stopped');
  child.kill('SIGKILL');
}, 240000);
child.on('exit', (code, signal) => {
  clearTimeout(limit);
  if (code === 0) console.log(`screenshots: dashboard-*.png, flight-*.png and overview-*.png in ${shots}`);
  process.exit(code ?? (signal ? 1 : 0));
});
