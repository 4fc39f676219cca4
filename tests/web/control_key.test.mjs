// The dashboard on a station with a control key, in Chromium against the real
// orva-web: the key form, the key kept per station, "Forget key", and the
// whole dashboard behind nginx under /station/.
// Needs ORVA_WEB (the orva-web binary); nginx (or $NGINX) for the proxy test.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { BINARY, LIMIT, launchBrowser, requireBinary, until } from './browser.mjs';
import { calls, freePort, makeStation, removeStation, startServer, stopProcess } from './fixture.mjs';

const NGINX = process.env.NGINX || ['/usr/sbin/nginx', '/usr/bin/nginx'].find((p) => fs.existsSync(p));

const KEY = 'c0ffee00c0ffee00c0ffee00c0ffee00';

let browser;

before(async () => {
  requireBinary();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

function writeKey(dir, key) {
  fs.writeFileSync(path.join(dir, 'control.key'), `${key}\n`, { mode: 0o600 });
  fs.chmodSync(path.join(dir, 'control.key'), 0o600);
}

// A stopped test station served by orva-web, with `key` in control.key when
// given, and a fresh browser context (its own local storage) on it.
async function station(t, key) {
  const dir = makeStation({ full: false, running: false });
  if (key) writeKey(dir, key);
  const server = await startServer(BINARY, dir, await freePort());
  const ctx = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  ctx.setDefaultTimeout(8000);
  t.after(async () => {
    await ctx.close();
    await server.stop();
    removeStation(dir);
  });
  return { dir, server, ctx };
}

// A page with its errors, native dialogs (prompt() and the like must not
// appear) and the Authorization header of each control POST recorded.
async function openPage(ctx, url) {
  const page = await ctx.newPage();
  const s = { page, errors: [], posts: [] };
  page.on('pageerror', (e) => s.errors.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && !/status of 401/.test(m.text()) && s.errors.push(m.text()));
  page.on('dialog', (d) => {
    s.errors.push(`native ${d.type()} dialog`);
    d.dismiss();
  });
  page.on('request', (r) => {
    if (r.method() === 'POST') s.posts.push(r.headers().authorization || '');
  });
  await page.goto(url);
  await until(async () => assert.equal(await page.textContent('#run-state'), 'Stopped'));
  return s;
}

const summary = (page) => page.textContent('#cmd-summary');
const keyFormOpen = (page) => page.locator('#key-dialog').evaluate((d) => d.open);
const stored = (page) =>
  page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)])));

async function enterKey(page, key) {
  await until(async () => assert.ok(await keyFormOpen(page), 'the key form is open'));
  await page.fill('#key-input', key);
  await page.press('#key-input', 'Enter');
}

describe('control key on the dashboard', { concurrency: false }, () => {
  test('without a key file nothing changes', LIMIT, async (t) => {
    const { dir, server, ctx } = await station(t, null);
    const { page, errors, posts } = await openPage(ctx, server.url);
    await page.click('button[data-action="start"]');
    await until(async () => assert.equal(await summary(page), 'start succeeded'));
    assert.equal(await keyFormOpen(page), false);
    assert.equal(await page.isVisible('#key-forget'), false);
    assert.deepEqual(posts, ['']);
    assert.ok(calls(dir).includes('start'));
    assert.deepEqual(errors, []);
  });

  test('a 401 asks for the key once, the key is kept and sent, a wrong one is not kept', LIMIT, async (t) => {
    const { dir, server, ctx } = await station(t, KEY);
    const s = await openPage(ctx, server.url);
    const { page } = s;
    assert.equal(await page.isVisible('#key-forget'), false);

    // A wrong key: refused, nothing runs, nothing kept.
    await page.click('button[data-action="start"]');
    await enterKey(page, 'not-the-key-not-the-key');
    await until(async () => assert.equal(await summary(page), 'start failed (HTTP 401)'));
    assert.equal(await page.textContent('#cmd-output'), 'wrong control key');
    assert.deepEqual(await stored(page), {});
    assert.ok(!calls(dir).includes('start'));

    // The right key, with blanks around it as pasted.
    await page.click('button[data-action="start"]');
    await enterKey(page, `  ${KEY} `);
    await until(async () => assert.equal(await summary(page), 'start succeeded'));
    assert.deepEqual(await stored(page), { 'orva.control-key:/': KEY });
    assert.ok(await page.isVisible('#key-forget'));

    // After a reload the kept key goes with the request: no form.
    await page.reload();
    await until(async () => assert.equal(await page.textContent('#run-state'), 'Running'));
    await page.click('button[data-action="stop"]');
    await page.click('#confirm-ok');
    await until(async () => assert.equal(await summary(page), 'stop succeeded'));
    assert.equal(await keyFormOpen(page), false);
    assert.deepEqual(s.posts, ['', 'Bearer not-the-key-not-the-key', '', `Bearer ${KEY}`, `Bearer ${KEY}`]);
    assert.deepEqual(
      calls(dir).filter((c) => c !== 'status'),
      ['start', 'stop'],
    );

    // Forget key: gone from the browser, the next request asks again.
    await page.click('#key-forget');
    assert.deepEqual(await stored(page), {});
    assert.equal(await page.isVisible('#key-forget'), false);
    await page.click('button[data-action="start"]');
    await until(async () => assert.ok(await keyFormOpen(page)));
    assert.equal(await page.isVisible('#key-refused'), false);
    await page.click('#key-cancel');
    await until(async () => assert.equal(await summary(page), 'start failed (HTTP 401)'));
    assert.deepEqual(
      calls(dir).filter((c) => c !== 'status'),
      ['start', 'stop'],
    );
    assert.deepEqual(s.errors, []);
  });

  test('a kept key the station no longer takes is dropped and asked for again', LIMIT, async (t) => {
    const { dir, server, ctx } = await station(t, KEY);
    const { page, errors } = await openPage(ctx, server.url);
    await page.click('button[data-action="start"]');
    await enterKey(page, KEY);
    await until(async () => assert.equal(await summary(page), 'start succeeded'));

    const next = 'a-new-key-of-the-station-0123456789';
    writeKey(dir, next);
    await page.click('button[data-action="start"]');
    await until(async () => assert.ok(await keyFormOpen(page)));
    assert.ok(await page.isVisible('#key-refused'), 'the form says the kept key was refused');
    assert.deepEqual(await stored(page), {});
    await enterKey(page, next);
    await until(async () => assert.equal(await summary(page), 'start succeeded'));
    assert.deepEqual(await stored(page), { 'orva.control-key:/': next });
    assert.deepEqual(errors, []);
  });

  test('behind nginx at /station/: the page loads, the key form works, a start goes through', LIMIT, async (t) => {
    if (!NGINX) return t.skip('nginx is not installed');
    const { dir, server, ctx } = await station(t, KEY);
    const proxy = await startNginx(server.url);
    t.after(() => proxy.stop());

    const s = await openPage(ctx, `${proxy.url}station/`);
    const { page } = s;
    const paths = [];
    page.on('request', (r) => paths.push(new URL(r.url()).pathname));
    await page.click('button[data-action="start"]');
    await enterKey(page, KEY);
    await until(async () => assert.equal(await summary(page), 'start succeeded'));
    assert.ok(calls(dir).includes('start'));
    assert.deepEqual(await stored(page), { 'orva.control-key:/station/': KEY });
    await until(async () => assert.equal(await page.textContent('#run-state'), 'Running'));
    assert.ok(paths.length > 0 && paths.every((p) => p.startsWith('/station/')), paths.join(' '));
    assert.deepEqual(s.errors, []);
  });
});

// nginx on a free port of 127.0.0.1 with /station/ passed to `upstream`, its
// configuration, logs and temporary files in a directory of its own.
async function startNginx(upstream) {
  const port = await freePort();
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'orva-nginx-'));
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map((k) => `  ${k}_temp_path ${prefix}/${k};\n`)
    .join('');
  fs.writeFileSync(
    path.join(prefix, 'nginx.conf'),
    `daemon off;\nmaster_process off;\nworker_processes 1;\npid ${prefix}/nginx.pid;\n` +
      `error_log ${prefix}/error.log;\nevents { worker_connections 64; }\n` +
      `http {\n  access_log off;\n${temp}` +
      `  server {\n    listen 127.0.0.1:${port};\n` +
      `    location /station/ {\n      proxy_pass ${upstream};\n      proxy_set_header Host $http_host;\n    }\n` +
      `  }\n}\n`,
  );
  const child = spawn(NGINX, ['-p', `${prefix}/`, '-e', `${prefix}/error.log`, '-c', `${prefix}/nginx.conf`], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const stop = async () => {
    await stopProcess(child);
    fs.rmSync(prefix, { recursive: true, force: true });
  };
  const url = `http://127.0.0.1:${port}/`;
  const end = Date.now() + 10000;
  while (Date.now() < end) {
    if (child.exitCode !== null) break;
    if ((await statusOf(`${url}station/`)) === 200) return { url, stop };
    await new Promise((r) => setTimeout(r, 100));
  }
  const log = fs.existsSync(`${prefix}/error.log`) ? fs.readFileSync(`${prefix}/error.log`, 'utf8') : '';
  await stop();
  throw new Error(`nginx did not start: ${err}${log}`);
}

function statusOf(url) {
  return new Promise((resolve) => {
    const req = http.get(url, { timeout: 1000 }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', () => resolve(0));
    req.on('timeout', () => req.destroy());
  });
}
