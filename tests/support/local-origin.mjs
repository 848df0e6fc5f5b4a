// The window host's local origin, http://vornak.localhost/, served to a Playwright browser
// context from assets_splash/ by request interception, with the lookup rules, content types and
// headers the host uses for its embedded assets.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT } from './paths.mjs';

export const LOCAL_ORIGIN_HOST = 'vornak.localhost';
export const LOCAL_ORIGIN = `http://${LOCAL_ORIGIN_HOST}`;
export const ASSETS_DIR = path.join(REPO_ROOT, 'assets_splash');

// The content-security policy of the local pages. It mirrors the application configuration in
// config/ (owned there); a test compares the two, so change both together.
export const LOCAL_PAGES_CSP = "default-src 'self' https://vornak.example https://app.vornak.example; connect-src 'self' https://vornak.example https://app.vornak.example wss://vornak.example wss://app.vornak.example wss://*.exchange-a.example:9443 wss://fstream.exchange-a.example wss://fstream.exchange-a.example:443 wss://dstream.exchange-a.example wss://dstream.exchange-a.example:443 wss://ws.exchange-b.example:8443 https://*.exchange-a.example https://www.exchange-b.example; frame-src 'self' https://*.payments.example https://payments.example https://pay.vornak.example; img-src 'self' data: blob: https://vornak.example https://app.vornak.example; style-src 'self' 'unsafe-inline' https://vornak.example https://fonts.googleapis.com; font-src 'self' data: https://fonts.gstatic.com; script-src 'self' 'unsafe-inline' https://vornak.example https://app.vornak.example; object-src 'none'; frame-ancestors 'none'; base-uri 'self'";

// The policy as the host writes it into the header: directives split at ";", trimmed, split at
// blanks, and joined again with single blanks and "; ".
export function cspHeaderValue(policy = LOCAL_PAGES_CSP) {
  return policy.split(';')
    .map((d) => d.trim())
    .filter((d) => d.length > 0)
    .map((d) => d.split(/\s+/).join(' '))
    .join('; ');
}

// Keys of the embedded asset table: every file directly in assets_splash/, plus the wizard's brand
// picture, which the program stores as the same stream as the logo.
export function loadAssetTable(dir = ASSETS_DIR) {
  const table = new Map();
  for (const name of readdirSync(dir).sort()) {
    if (name.startsWith('.')) continue;
    const file = path.join(dir, name);
    if (statSync(file).isFile()) table.set(`/${name}`, file);
  }
  if (!table.has('/wiz_brand_full.png') && table.has('/logo-vornak-full.png')) {
    table.set('/wiz_brand_full.png', table.get('/logo-vornak-full.png'));
  }
  return table;
}

// Percent-decoding where byte sequences that are not UTF-8 become U+FFFD.
export function decodePathLeniently(text) {
  const bytes = [];
  const enc = new TextEncoder();
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '%' && /^[0-9a-fA-F]{2}$/.test(text.slice(i + 1, i + 3))) {
      bytes.push(parseInt(text.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      const cp = text.codePointAt(i);
      const ch = String.fromCodePoint(cp);
      if (ch.length === 2) i++;
      bytes.push(...enc.encode(ch));
    }
  }
  return new TextDecoder('utf-8', { fatal: false }).decode(new Uint8Array(bytes));
}

// The asset keys the host tries, in order, for a request URL.
export function candidateKeys(requestUrl) {
  let p = new URL(requestUrl).pathname;
  if (p.endsWith('/')) p = p.slice(0, -1);
  p = decodePathLeniently(p);
  p = p === '' ? 'index.html' : p.replace(/^\//, '');
  const key = '/' + p.split(/[/\\]/).join('/');
  return [key, `${key}.html`, `${key}/index.html`, '/index.html'];
}

function sniffContentType(bytes, key) {
  if (bytes.length >= 8 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    return 'image/png';
  }
  const head = bytes.subarray(0, 512).toString('latin1').replace(/^\uFEFF|^\xEF\xBB\xBF/, '').trimStart().toLowerCase();
  if (/^<(!doctype html|html|head|body|script|title|!--)/.test(head)) return 'text/html';
  const ext = path.extname(key).toLowerCase();
  return {
    '.html': 'text/html', '.htm': 'text/html', '.png': 'image/png', '.ico': 'image/x-icon',
    '.js': 'text/javascript', '.css': 'text/css', '.json': 'application/json', '.svg': 'image/svg+xml',
  }[ext] || 'application/octet-stream';
}

// Resolves one request the way the host does. `extra` maps asset keys to strings or Buffers and
// overrides or adds to the table (test fixtures). Returns { key, status, headers, body }.
export function resolveLocal(requestUrl, { table = loadAssetTable(), extra = {}, windowOrigin = LOCAL_ORIGIN } = {}) {
  for (const key of candidateKeys(requestUrl)) {
    let body = null;
    if (Object.prototype.hasOwnProperty.call(extra, key)) body = Buffer.from(extra[key]);
    else if (table.has(key)) body = readFileSync(table.get(key));
    if (body === null) continue;
    const headers = { 'Content-Type': sniffContentType(body, key), 'Access-Control-Allow-Origin': windowOrigin };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = cspHeaderValue();
    return { key, status: 200, headers, body };
  }
  const p = new URL(requestUrl).pathname;
  return { key: null, status: 500, headers: { 'Content-Type': 'text/plain' }, body: Buffer.from(`asset not found: ${p}`) };
}

// Serves http://vornak.localhost/ in a browser context. Options: { extra, dir }.
// Returns { requests } (the URLs asked for) for tests that need to see them.
export async function serveLocalOrigin(context, { extra = {}, dir = ASSETS_DIR } = {}) {
  const table = loadAssetTable(dir);
  const requests = [];
  await context.route(`${LOCAL_ORIGIN}/**`, async (route) => {
    const request = route.request();
    requests.push(request.url());
    let windowOrigin = LOCAL_ORIGIN;
    try {
      const frameUrl = new URL(request.frame().url());
      if (frameUrl.protocol === 'http:' || frameUrl.protocol === 'https:') windowOrigin = frameUrl.origin;
    } catch { /* no frame yet (first navigation) */ }
    const answer = resolveLocal(request.url(), { table, extra, windowOrigin });
    await route.fulfill({ status: answer.status, headers: answer.headers, body: answer.body });
  });
  return { requests };
}
