// Boot curtain script in headless Chromium, this tree beside a baseline revision
// (VORNAK_BENCH_BASELINE, default "main", read with git): its size, and the time the browser
// spends on it at document start of a page that is not the chart (the script stops there at
// once, so the time is its compile), registered the way the window host registers page scripts.
// Two figures per side: the first page of a fresh renderer, and the next page in that renderer.
// The time is measured by the page: a mark in a page script before it and one after it.
// Environment: BENCH_RUNS (fresh renderers per side, default 9).
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/support/browser.mjs';
import { REPO_ROOT } from '../tests/support/paths.mjs';

const RUNS = Number(process.env.BENCH_RUNS || 9);
const REVISION = process.env.VORNAK_BENCH_BASELINE || 'main';
const FILES = ['src/scripts/boot_curtain.js', 'assets_splash/favicon.png', 'assets_splash/logo-vornak-full.png'];

function curtainScript(read) {
  const [template, favicon, logo] = FILES.map(read);
  const uri = (png) => 'data:image/png;base64,' + png.toString('base64');
  return template.toString('utf8').split('__EMBEDDED_FAVICON_DATA_URI__').join(uri(favicon))
    .split('__EMBEDDED_LOGO_DATA_URI__').join(uri(logo));
}

// The window host runs a page script in the main frame only by wrapping it so.
const asPageScript = (script) => `if (window.top === window) (function () {\n${script}\n}).call(window);\n`;

const sides = [{ name: 'this tree', script: curtainScript((f) => readFileSync(path.join(REPO_ROOT, f))) }];
try {
  const commit = execFileSync('git', ['-C', REPO_ROOT, 'rev-parse', '--short', `${REVISION}^{commit}`],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  const read = (f) => execFileSync('git', ['-C', REPO_ROOT, 'show', `${commit}:${f}`],
    { maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] });
  sides.push({ name: `baseline ${REVISION} (${commit})`, script: curtainScript(read) });
} catch {
  console.log(`baseline: revision "${REVISION}" cannot be read with git; this tree's figures only`);
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
const max = (v) => Math.max(...v);

const browser = await launchBrowser();
try {
  // One renderer per run: a fresh browser context never shares a renderer with another.
  async function run(script) {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.route('http://bench.localhost/**',
        (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }));
      const cdp = await context.newCDPSession(page);
      await cdp.send('Page.enable');
      for (const source of ['performance.mark("before")', asPageScript(script), 'performance.mark("after")'])
        await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source });
      const times = [];
      for (const address of ['http://bench.localhost/first', 'http://bench.localhost/next']) {
        await page.goto(address);
        times.push(await page.evaluate(() => performance.measure('curtain', 'before', 'after').duration));
      }
      return times;
    } finally {
      await context.close();
    }
  }

  for (const side of sides) {
    side.first = [];
    side.next = [];
  }
  for (let i = 0; i < RUNS; i++) {
    for (const side of sides) {
      const [first, next] = await run(side.script);
      side.first.push(first);
      side.next.push(next);
    }
  }

  const row = (label, cells) => console.log(label.padEnd(34) + cells.map((c) => String(c).padStart(24)).join(''));
  row('', sides.map((s) => s.name));
  row('curtain script, bytes', sides.map((s) => Buffer.byteLength(s.script).toLocaleString('en-US')));
  row('first page, ms (median / max)', sides.map((s) => `${median(s.first).toFixed(1)} / ${max(s.first).toFixed(1)}`));
  row('next page, ms (median / max)', sides.map((s) => `${median(s.next).toFixed(1)} / ${max(s.next).toFixed(1)}`));
  console.log(`(${RUNS} fresh renderers per side, the sides taking turns)`);
} finally {
  await browser.close();
}
