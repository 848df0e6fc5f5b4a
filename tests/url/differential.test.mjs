// Differential test: the C++ URL parser (through tests/url/url_driver) against Node's built-in
// WHATWG URL implementation, on the corpus in corpus.mjs. Every component must agree; for inputs
// that Node refuses only the refusal is compared, since Node's TypeError carries none of our texts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { domainToASCII, domainToUnicode } from 'node:url';
import path from 'node:path';
import { launchBrowser } from '../support/browser.mjs';
import { breaksLabelRules } from './label-rules.mjs';
import { cases, domains, divergences, domainDivergences, randomPieces, randomBases } from './corpus.mjs';

const buildDir = process.env.VORNAK_BUILD_DIR ?? path.resolve('build');
const driver = path.join(buildDir, 'tests', 'url', 'url_driver');
const FIELDS = ['href', 'protocol', 'username', 'password', 'hostname', 'port', 'host', 'pathname', 'search', 'hash'];

function runDriver(requests) {
  const r = spawnSync(driver, { input: requests.map((q) => JSON.stringify(q)).join('\n') + '\n', maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, `driver failed: ${r.stderr}`);
  const lines = r.stdout.toString('utf8').trim().split('\n');
  assert.equal(lines.length, requests.length, 'one answer per request');
  return lines.map((l) => JSON.parse(l));
}

function nodeParse(input, base) {
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    const out = { ok: true };
    for (const f of FIELDS) out[f] = u[f];
    return out;
  } catch {
    return { ok: false };
  }
}

function compare(expected, got) {
  if (got.driver_error) return [`driver error ${got.driver_error}`];
  if (expected.ok !== got.ok) return [`node ${expected.ok ? 'parses' : 'refuses'}, ours ${got.ok ? `gives ${got.href}` : `refuses (${got.error})`}`];
  if (!expected.ok) return [];
  return FIELDS.filter((f) => expected[f] !== got[f]).map((f) => `${f}: node ${JSON.stringify(expected[f])} ours ${JSON.stringify(got[f])}`);
}

test('corpus is large enough to mean something', () => {
  assert.ok(cases.length >= 300, `only ${cases.length} cases`);
});

test('every component agrees with Node on the corpus', () => {
  const requests = cases.map(([input, base]) => (base === undefined ? { input } : { input, base }));
  const answers = runDriver(requests);
  const mismatches = [];
  let refused = 0;
  requests.forEach((q, i) => {
    const expected = nodeParse(q.input, q.base);
    if (!expected.ok) refused++;
    const diffs = compare(expected, answers[i]);
    if (diffs.length) mismatches.push(`${JSON.stringify(q)}\n    ${diffs.join('\n    ')}`);
  });
  assert.ok(refused > 20 && refused < requests.length / 2, `refused ${refused} of ${requests.length}`);
  assert.deepEqual(mismatches, [], `${mismatches.length} of ${requests.length} differ:\n${mismatches.join('\n')}`);
});

test('refusals carry one of the parser texts', () => {
  const texts = new Set([
    'empty host', 'invalid international domain name', 'invalid port number', 'invalid IPv4 address',
    'invalid IPv6 address', 'invalid domain character', 'relative URL without a base',
    'relative URL with a cannot-be-a-base base',
  ]);
  const requests = cases.map(([input, base]) => (base === undefined ? { input } : { input, base }));
  const answers = runDriver(requests);
  const odd = answers.filter((a) => !a.ok && !texts.has(a.error)).map((a) => a.error);
  assert.deepEqual(odd, []);
});

test('domain to ASCII agrees with Node', () => {
  const answers = runDriver(domains.map((domain) => ({ domain })));
  const mismatches = [];
  domains.forEach((d, i) => {
    const expected = domainToASCII(d);  // '' for failure
    const got = answers[i].ok ? answers[i].ascii : '';
    if (expected !== got) mismatches.push(`${JSON.stringify(d)}: node ${JSON.stringify(expected)} ours ${JSON.stringify(got)}`);
  });
  assert.deepEqual(mismatches, []);
});

test('known domain divergences give the documented result', () => {
  const answers = runDriver(domainDivergences.map(({ domain }) => ({ domain })));
  domainDivergences.forEach((d, i) => {
    assert.equal(answers[i].ok ? answers[i].ascii : '', d.ours, d.domain);
    assert.notEqual(domainToASCII(d.domain), d.ours, `${d.domain} no longer differs from Node`);
  });
});

test('known divergences give the documented result', () => {
  const answers = runDriver(divergences.map(({ input, base }) => (base === undefined ? { input } : { input, base })));
  divergences.forEach((d, i) => {
    const a = answers[i];
    assert.equal(a.ok, d.ours.ok, d.input);
    if (!d.ours.ok) assert.equal(a.error, d.ours.error, d.input);
    else assert.equal(a.href, d.ours.href, d.input);
    // Still a divergence: if Node comes round to the same answer, the entry belongs in the corpus.
    const node = nodeParse(d.input, d.base);
    assert.ok(node.ok !== d.ours.ok || node.href !== d.ours.href, `${d.input} no longer differs from Node`);
  });
});

// Where Node's URL differs on the rules of international domain names, Chromium's URL parser (the
// browser engine of the terminal's windows) is the second opinion.
let chromium;
before(async () => { chromium = await launchBrowser(); });
after(async () => { await chromium?.close(); });

async function chromiumHostnames(inputs) {
  const page = await chromium.newPage();
  try {
    return await page.evaluate((list) => list.map((input) => {
      try { return new URL(input).hostname; } catch { return null; }
    }), inputs);
  } finally {
    await page.close();
  }
}

test('Chromium gives this parser\'s answer where it differs from Node on purpose', async () => {
  const entries = [
    ...domainDivergences.filter((d) => d.chromium).map((d) => ({ input: `http://${d.domain}/`, hostname: d.ours || null })),
    ...divergences.filter((d) => d.chromium).map((d) => ({ input: d.input, hostname: d.ours.ok ? new URL(d.ours.href).hostname : null })),
  ];
  assert.ok(entries.length >= 15, `only ${entries.length} entries`);
  const hostnames = await chromiumHostnames(entries.map((e) => e.input));
  const wrong = entries.filter((e, i) => hostnames[i] !== e.hostname).map((e) => `${JSON.stringify(e.input)}: chromium ${JSON.stringify(hostnames[entries.indexOf(e)])}`);
  assert.deepEqual(wrong, []);
});

// The classes of difference that random inputs reach, each with entries in divergences above.
function isKnownDivergence(q, expected, got) {
  const special = ['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:'];
  // ".." that empties the path of a non-special URL.
  if (expected.ok && got.ok && expected.pathname === '' && got.pathname === '/' && !special.includes(expected.protocol) &&
      got.href === expected.href.replace(/^([^?#]*)/, '$1/')) return true;
  // A reference with a "#" after other text, against a base with an opaque path.
  if (expected.ok && !got.ok && got.error === 'relative URL with a cannot-be-a-base base' && q.input.includes('#')) return true;
  if (got.ok || got.error !== 'invalid international domain name' || !expected.ok) return false;
  // Node's host breaks the bidi rule (it checks only labels that begin right-to-left) or the
  // joiners' rules.
  if (breaksLabelRules(expected.hostname)) return true;
  // A-labels that decode to ASCII alone, or that do not encode back to themselves.
  const aLabels = expected.hostname.split('.').filter((l) => l.startsWith('xn--'));
  if (aLabels.some((l) => /^[\x00-\x7f]*$/.test(domainToUnicode(l)) || domainToASCII(domainToUnicode(l)) !== l)) return true;
  return false;
}

test('random inputs agree with Node (fixed seed)', () => {
  // Fixed by default; VORNAK_URL_RANDOM_SEED and VORNAK_URL_RANDOM_COUNT explore further by hand.
  let seed = Number(process.env.VORNAK_URL_RANDOM_SEED ?? 20240611);
  const total = Number(process.env.VORNAK_URL_RANDOM_COUNT ?? 6000);
  const next = () => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed >>> 8;
  };
  const requests = [];
  for (let i = 0; i < total; i++) {
    let input = next() % 2 ? `${randomPieces[next() % 8]}:` : '';
    const count = 1 + (next() % 10);
    for (let k = 0; k < count; k++) input += randomPieces[next() % randomPieces.length];
    const base = randomBases[next() % randomBases.length];
    requests.push(base === undefined ? { input } : { input, base });
  }
  const answers = runDriver(requests);
  const mismatches = [];
  let parsed = 0;
  requests.forEach((q, i) => {
    const expected = nodeParse(q.input, q.base);
    if (expected.ok) parsed++;
    if (isKnownDivergence(q, expected, answers[i])) return;
    const diffs = compare(expected, answers[i]);
    if (diffs.length) mismatches.push(`${JSON.stringify(q)}\n    ${diffs.join('\n    ')}`);
  });
  assert.ok(parsed > requests.length / 4, `only ${parsed} inputs parse`);
  assert.deepEqual(mismatches, [], `${mismatches.length} of ${requests.length} differ:\n${mismatches.join('\n')}`);
});
