// The stand-in vendor site run as its own program, the way end-to-end runs and the demo start it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const SERVER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'vendor-server.mjs');
const certDir = mkdtempSync(path.join(tmpdir(), 'vornak-vendor-test-'));
let child;
let info;

function request(method, urlPath, { origin, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: '127.0.0.1', port: info.port, method, path: urlPath, servername: 'vornak.example',
      rejectUnauthorized: false, headers: { Host: 'vornak.example', ...(origin ? { Origin: origin } : {}) },
    }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

before(async () => {
  child = spawn(process.execPath, [SERVER, '--port', '0', '--cert-dir', certDir, '--country', 'VN', '--logo-url', '/season.png'],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  info = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      if (out.includes('\n')) resolve(JSON.parse(out.split('\n')[0]));
    });
    child.once('exit', (code) => reject(new Error(`vendor server ended with ${code}`)));
  });
});

after(() => {
  if (child) child.kill('SIGTERM');
  rmSync(certDir, { recursive: true, force: true });
});

test('it reports its port, certificate and the switches that point Chromium at it', () => {
  assert.ok(info.port > 0);
  assert.match(info.spkiHash, /^[A-Za-z0-9+/]{43}=$/);
  assert.deepEqual(info.browserArgs, [
    `--host-resolver-rules=MAP vornak.example:443 127.0.0.1:${info.port}, MAP app.vornak.example:443 127.0.0.1:${info.port}`,
    `--ignore-certificate-errors-spki-list=${info.spkiHash}`,
  ]);
});

test('boot-config answers JSON with CORS for the local origin only', async () => {
  const local = await request('GET', '/api/v1/public/boot-config?lang=vi', { origin: 'http://vornak.localhost' });
  assert.equal(local.status, 200);
  assert.deepEqual(JSON.parse(local.text), { country: 'VN', custom_logo_url: '/season.png' });
  assert.equal(local.headers['access-control-allow-origin'], 'http://vornak.localhost');
  const other = await request('GET', '/api/v1/public/boot-config', { origin: 'https://elsewhere.example' });
  assert.equal(other.headers['access-control-allow-origin'], undefined);
});

test('modes change at run time, but never from a page', async () => {
  assert.equal((await request('POST', '/__vendor/modes', { origin: 'http://vornak.localhost', body: '{"chart":"error"}' })).status, 403);
  assert.equal((await request('GET', '/chart')).status, 200);
  assert.equal((await request('POST', '/__vendor/modes', { body: '{"chart":"error"}' })).status, 200);
  const page = await request('GET', '/chart');
  assert.equal(page.status, 503);
  assert.match(page.text, /<title>503 Service Unavailable<\/title>/);
  assert.equal((await request('POST', '/__vendor/modes', { body: '{"favicon":"sometimes"}' })).status, 400);
  assert.equal((await request('POST', '/__vendor/modes', { body: '{"chart":"stub","canvasDelayMs":250}' })).status, 200);
  assert.match((await request('GET', '/chart/x')).text, /"canvasDelayMs":250/);
});

test('bad arguments end it with a usage note', () => {
  const r = spawnSync(process.execPath, [SERVER, '--port', '8443'], { encoding: 'utf8' });
  assert.equal(r.status, 2);
  assert.match(r.stderr, /--cert-dir <dir> is required/);
  assert.match(r.stderr, /usage: node tests\/support\/vendor-server\.mjs/);
});
