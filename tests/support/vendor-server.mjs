// A stand-in for the vendor's web site, for page tests, end-to-end runs and the demo:
//   /favicon.png, /favicon.ico          reachability probes of the boot page
//   /api/v1/public/boot-config          JSON { country, custom_logo_url }, CORS for the local origin
//   /chart (and below it)               a stub chart application (tools/demo/stub-chart.html), or a
//                                       503 error page
// Every answer has a mode: 'ok', 'fail' (connection dropped), 'error' (HTTP 500, or 503 for the
// chart), 'slow' (answers after slowMs), 'never' (no answer at all); boot-config also 'invalid'
// (a body that is not JSON).
//
// In tests: `const site = installVendorSite(h.server, { favicon: 'never' })` adds the routes to the
// harness's https server; `site.set({ ... })` changes modes on the fly.
//
// Standalone (end-to-end runs, demo):
//   node tests/support/vendor-server.mjs --port 8443 --cert-dir <dir> [--favicon ok] [--ico ok]
//        [--boot-config ok] [--country VN] [--logo-url /x.png] [--chart stub|error]
//        [--canvas-delay 800] [--slow-ms 1500] [--chart-latency 0]
// listens on 127.0.0.1 only, makes a throwaway certificate in <dir> when none is there, and
// prints one JSON line with the port, the certificate's SPKI hash and the browser switches that
// point Chromium at it. Modes can be changed while it runs with a POST of a JSON object to
// /__vendor/modes (refused for requests that carry an Origin header, so pages cannot do it).
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeTestCertificate, spkiHashOf, TEST_SERVER_HOSTS } from './cert.mjs';
import { REPO_ROOT } from './paths.mjs';

export const VENDOR_HOSTS = Object.freeze(['vornak.example', 'app.vornak.example']);
export const LOCAL_PAGE_ORIGINS = Object.freeze(['http://vornak.localhost', 'vornak://localhost']);
export const STUB_CHART_PATH = path.join(REPO_ROOT, 'tools', 'demo', 'stub-chart.html');

const MODES = ['ok', 'fail', 'error', 'slow', 'never', 'invalid'];

export const DEFAULT_VENDOR_MODES = Object.freeze({
  favicon: 'ok',            // /favicon.png
  ico: 'ok',                // /favicon.ico
  bootConfig: 'ok',         // /api/v1/public/boot-config
  chart: 'stub',            // 'stub' or 'error'
  country: 'VN',            // boot-config fields; null leaves a field out
  customLogoUrl: null,
  canvasDelayMs: 800,       // the stub chart draws its canvas after this; negative: never
  slowMs: 1500,             // delay of the 'slow' mode
  chartLatencyMs: 0,        // the chart page answers after this, as a distant site would
});

function fallbackIcon() {
  const ico = path.join(REPO_ROOT, 'icons', 'icon.ico');
  return existsSync(ico) ? readFileSync(ico) : readFileSync(path.join(REPO_ROOT, 'assets_splash', 'favicon.png'));
}

function readAsset(name) {
  return readFileSync(path.join(REPO_ROOT, 'assets_splash', name));
}

function checkModes(modes) {
  for (const key of ['favicon', 'ico', 'bootConfig']) {
    if (!MODES.includes(modes[key])) throw new Error(`vendor site: unknown ${key} mode "${modes[key]}"`);
  }
  if (!['stub', 'error'].includes(modes.chart)) throw new Error(`vendor site: unknown chart mode "${modes.chart}"`);
}

// The site's request handler and its modes. handle(req, res) answers and returns true when the
// request is one of the site's paths, false otherwise.
export function createVendorSite(initial = {}) {
  const modes = { ...DEFAULT_VENDOR_MODES, ...initial };
  checkModes(modes);
  const log = [];

  function corsHeaders(req) {
    const origin = req.headers.origin;
    if (!origin || !LOCAL_PAGE_ORIGINS.includes(origin)) return {};
    return { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
  }

  // Runs `answer` according to a mode; 'error' and 'invalid' are the caller's to shape.
  function withMode(mode, req, res, answer, errorStatus = 500) {
    switch (mode) {
      case 'fail': req.socket.destroy(); return;
      case 'never': return;
      case 'error':
        res.writeHead(errorStatus, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store', ...corsHeaders(req) });
        res.end('error');
        return;
      case 'slow': setTimeout(() => { if (!res.destroyed) answer(); }, modes.slowMs); return;
      default: answer();
    }
  }

  function send(res, status, type, body, extra = {}) {
    res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra });
    res.end(body);
  }

  function bootConfigBody() {
    const body = {};
    if (modes.country !== null && modes.country !== undefined) body.country = modes.country;
    if (modes.customLogoUrl !== null && modes.customLogoUrl !== undefined) body.custom_logo_url = modes.customLogoUrl;
    return body;
  }

  function stubChartPage() {
    const config = JSON.stringify({ canvasDelayMs: modes.canvasDelayMs }).replace(/</g, '\\u003c');
    return readFileSync(STUB_CHART_PATH, 'utf8').replace('/*__STUB_CONFIG__*/null', config);
  }

  function handle(req, res) {
    const url = new URL(req.url, 'https://vornak.example');
    const p = url.pathname;
    log.push({ method: req.method, path: p, query: url.search, time: Date.now() });

    if (p === '/favicon.png') {
      withMode(modes.favicon, req, res, () => send(res, 200, 'image/png', readAsset('favicon.png')), 404);
      return true;
    }
    if (p === '/favicon.ico') {
      withMode(modes.ico, req, res, () => send(res, 200, 'image/x-icon', fallbackIcon()), 404);
      return true;
    }
    if (p === '/api/v1/public/boot-config') {
      if (req.method === 'OPTIONS') {
        send(res, 204, 'text/plain', '', { ...corsHeaders(req), 'Access-Control-Allow-Methods': 'GET' });
        return true;
      }
      withMode(modes.bootConfig === 'invalid' ? 'ok' : modes.bootConfig, req, res, () => {
        const body = modes.bootConfig === 'invalid' ? '{"country": ' : JSON.stringify(bootConfigBody());
        send(res, 200, 'application/json', body, corsHeaders(req));
      });
      return true;
    }
    if (p === '/chart' || p.startsWith('/chart/')) {
      const answer = () => {
        if (res.destroyed) return;
        if (modes.chart === 'error') {
          send(res, 503, 'text/html; charset=utf-8',
            '<!doctype html><title>503 Service Unavailable</title><h1>503 Service Unavailable</h1>');
        } else {
          send(res, 200, 'text/html; charset=utf-8', stubChartPage());
        }
      };
      if (modes.chartLatencyMs > 0) setTimeout(answer, modes.chartLatencyMs);
      else answer();
      return true;
    }
    return false;
  }

  return {
    modes,
    log,
    handle,
    set(changes) {
      const next = { ...modes, ...changes };
      checkModes(next);
      Object.assign(modes, next);
    },
    bootConfigBody,
  };
}

// Adds the site's routes to the page-test harness's server (tests/support/server.mjs) for the
// vendor's two hosts. Returns the site (modes, set, log) with remove() to take the routes away.
export function installVendorSite(server, initial = {}) {
  const site = createVendorSite(initial);
  const removers = ['/favicon.png', '/favicon.ico', '/api/v1/public/boot-config', /^\/chart(\/|$)/].map((p) =>
    server.route({ host: [...VENDOR_HOSTS], path: p }, (req, res) => { site.handle(req, res); }));
  site.remove = () => removers.forEach((r) => r());
  return site;
}

// ---------------------------------------------------------------------------------- standalone
function parseArgs(argv) {
  const opts = { port: 8443, certDir: null, modes: {} };
  const take = (i) => {
    if (i + 1 >= argv.length) throw new Error(`missing value after ${argv[i]}`);
    return argv[i + 1];
  };
  const keys = {
    '--favicon': 'favicon', '--ico': 'ico', '--boot-config': 'bootConfig', '--chart': 'chart',
    '--country': 'country', '--logo-url': 'customLogoUrl',
  };
  for (let i = 0; i < argv.length; i += 2) {
    const a = argv[i];
    if (a === '--port') opts.port = Number(take(i));
    else if (a === '--cert-dir') opts.certDir = take(i);
    else if (a === '--canvas-delay') opts.modes.canvasDelayMs = Number(take(i));
    else if (a === '--slow-ms') opts.modes.slowMs = Number(take(i));
    else if (a === '--chart-latency') opts.modes.chartLatencyMs = Number(take(i));
    else if (keys[a]) opts.modes[keys[a]] = take(i) === 'none' ? null : take(i);
    else throw new Error(`unknown argument ${a}`);
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) throw new Error('--port needs a port number');
  if (!opts.certDir) throw new Error('--cert-dir <dir> is required');
  return opts;
}

function readJsonBody(req) {
  return new Promise((resolve, reject) => {
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => {
      text += chunk;
      if (text.length > 65536) reject(new Error('body too large'));
    });
    req.on('end', () => {
      try { resolve(JSON.parse(text || '{}')); } catch (err) { reject(err); }
    });
    req.on('error', reject);
  });
}

export async function startVendorServer({ port = 8443, certDir, modes = {} }) {
  mkdirSync(certDir, { recursive: true });
  const haveCert = existsSync(path.join(certDir, 'cert.pem')) && existsSync(path.join(certDir, 'key.pem'));
  const cert = haveCert
    ? { cert: readFileSync(path.join(certDir, 'cert.pem')), key: readFileSync(path.join(certDir, 'key.pem')) }
    : makeTestCertificate(certDir);
  const site = createVendorSite(modes);
  const server = https.createServer({ cert: cert.cert, key: cert.key }, (req, res) => {
    if (req.url.startsWith('/__vendor/modes')) {
      if (req.method !== 'POST' || req.headers.origin) {
        res.writeHead(403, { 'Content-Type': 'text/plain' });
        res.end('forbidden');
        return;
      }
      readJsonBody(req).then((changes) => {
        site.set(changes);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(site.modes));
      }, (err) => {
        res.writeHead(400, { 'Content-Type': 'text/plain' });
        res.end(String(err.message || err));
      }).catch((err) => {
        res.writeHead(400, { 'Content-Type': 'text/plain' });
        res.end(String(err.message || err));
      });
      return;
    }
    if (!site.handle(req, res)) {
      res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('not found');
    }
  });
  server.on('tlsClientError', () => {});
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const actualPort = server.address().port;
  const spkiHash = spkiHashOf(cert.cert);
  const rules = TEST_SERVER_HOSTS.filter((h) => VENDOR_HOSTS.includes(h)).map((h) => `MAP ${h}:443 127.0.0.1:${actualPort}`);
  return {
    server,
    site,
    port: actualPort,
    spkiHash,
    browserArgs: [`--host-resolver-rules=${rules.join(', ')}`, `--ignore-certificate-errors-spki-list=${spkiHash}`],
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`vendor-server: ${err.message}\n` +
      'usage: node tests/support/vendor-server.mjs --port 8443 --cert-dir <dir> [--favicon MODE] [--ico MODE]\n' +
      '       [--boot-config MODE] [--country CC|none] [--logo-url URL|none] [--chart stub|error]\n' +
      '       [--canvas-delay MS] [--slow-ms MS] [--chart-latency MS]     MODE: ok fail error slow never (boot-config also invalid)\n');
    process.exit(2);
  }
  startVendorServer(opts).then((v) => {
    process.stdout.write(JSON.stringify({
      port: v.port,
      spkiHash: v.spkiHash,
      browserArgs: v.browserArgs,
      // Pages on the local origin reach this loopback server only with Chromium's local-network
      // access check off: add the feature to the browser's one --disable-features list.
      disableFeature: 'LocalNetworkAccessChecks',
      modes: v.site.modes,
    }) + '\n');
    const stop = () => v.close().then(() => process.exit(0));
    process.on('SIGINT', stop);
    process.on('SIGTERM', stop);
  }, (err) => {
    process.stderr.write(`vendor-server: ${err.message}\n`);
    process.exit(1);
  });
}
