// Differential test: the C++ URL parser (through tests/url/url_driver) against Node's built-in
// WHATWG URL implementation, on the corpus in corpus.mjs. Every component must agree; for inputs
// that Node refuses only the refusal is compared, since Node's TypeError carries none of our texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { domainToASCII } from 'node:url';
import path from 'node:path';
import { cases, domains, divergences, domainDivergences } from './corpus.mjs';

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
    assert.notEqual(nodeParse(d.input, d.base).ok, d.ours.ok, `${d.input} no longer differs from Node`);
  });
});
