// The https test server on 127.0.0.1 (random port) that stands in for every remote host a page
// may reach: Chromium maps the vendor's hosts, TradingView and Telegram to it (see browser.mjs).
// Tests give it routes per host and path; a route may answer, answer late, fail or never answer.
import https from 'node:https';
import { testCertificate } from './cert.mjs';

function hostOf(req) {
  const raw = String(req.headers.host || '').toLowerCase();
  if (raw.startsWith('[')) return raw.slice(0, raw.indexOf(']') + 1);
  const colon = raw.lastIndexOf(':');
  return colon >= 0 ? raw.slice(0, colon) : raw;
}

function matches(pattern, value) {
  if (pattern === undefined || pattern === null || pattern === '*') return true;
  if (pattern instanceof RegExp) return pattern.test(value);
  if (typeof pattern === 'function') return Boolean(pattern(value));
  if (Array.isArray(pattern)) return pattern.some((p) => matches(p, value));
  return String(pattern).toLowerCase() === value.toLowerCase();
}

function pathMatches(pattern, value) {
  if (typeof pattern === 'string' && pattern !== '*') return pattern === value;
  return matches(pattern, value);
}

// Ready-made route handlers. Each returns a (req, res) function.
export const reply = {
  // Any body with a status and headers. opts: { status, type, headers, delayMs }.
  send(body, opts = {}) {
    return (req, res) => {
      const run = () => {
        if (res.destroyed) return;
        const headers = { 'Cache-Control': 'no-store', ...(opts.headers || {}) };
        if (opts.type) headers['Content-Type'] = opts.type;
        res.writeHead(opts.status ?? 200, headers);
        res.end(body);
      };
      if (opts.delayMs) setTimeout(run, opts.delayMs); else run();
    };
  },
  html(body, opts = {}) {
    return reply.send(body, { type: 'text/html; charset=utf-8', ...opts });
  },
  text(body, opts = {}) {
    return reply.send(body, { type: 'text/plain; charset=utf-8', ...opts });
  },
  json(value, opts = {}) {
    return reply.send(JSON.stringify(value), { type: 'application/json', ...opts });
  },
  // Delays any handler by ms.
  slow(ms, handler) {
    return (req, res) => { setTimeout(() => { if (!res.destroyed) handler(req, res); }, ms); };
  },
  // Drops the connection without an answer (the browser sees a network error).
  fail() {
    return (req) => { req.socket.destroy(); };
  },
  // Never answers; the connection stays open until the server closes.
  hang() {
    return () => {};
  },
  status(code, body = '') {
    return reply.send(body, { status: code, type: 'text/plain; charset=utf-8' });
  },
};

// Starts the server. Returns an object with:
//   port, cert (see cert.mjs), origin(host) -> 'https://host'
//   route({ host, path, method }, handler) -> removes the route when called; later routes win
//   requests: every request seen, { host, method, path, url, headers, time }
//   reset(): drops routes and the request log; close()
// host and path may be a string (host compared case-insensitively, path exactly, without the
// query), '*', a RegExp, a predicate or an array of those. Unmatched requests get 404.
export async function startTestServer(options = {}) {
  const cert = options.cert || testCertificate();
  let routes = [];
  const requests = [];
  const sockets = new Set();

  const server = https.createServer({ cert: cert.cert, key: cert.key }, (req, res) => {
    const url = new URL(req.url, 'https://placeholder.invalid');
    const entry = {
      host: hostOf(req), method: req.method, path: url.pathname, url: req.url,
      query: url.searchParams, headers: req.headers, time: Date.now(),
    };
    requests.push(entry);
    for (let i = routes.length - 1; i >= 0; i--) {
      const r = routes[i];
      if (matches(r.host, entry.host) && pathMatches(r.path, entry.path) && matches(r.method, req.method)) {
        try {
          r.handler(req, res, entry);
        } catch (err) {
          if (!res.headersSent) res.writeHead(500, { 'Content-Type': 'text/plain' });
          res.end(String(err && err.stack || err));
        }
        return;
      }
    }
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(`no test route for ${entry.host}${entry.path}`);
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  server.on('secureConnection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  server.on('tlsClientError', () => {});

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port || 0, '127.0.0.1', resolve);
  });

  return {
    port: server.address().port,
    cert,
    requests,
    origin(host = 'vornak.example') { return `https://${host}`; },
    route(spec, handler) {
      const r = { host: spec.host, path: spec.path, method: spec.method, handler };
      routes.push(r);
      return () => { routes = routes.filter((x) => x !== r); };
    },
    requestsTo(host, path) {
      return requests.filter((e) => matches(host, e.host) && (path === undefined || pathMatches(path, e.path)));
    },
    reset() { routes = []; requests.length = 0; },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(() => resolve()));
    },
  };
}
