// The real terminal's boot against the stand-in vendor site in more conditions than the
// start-to-end run covers: a site that answers at once, a site that takes connections but never
// answers (the boot page's own time limit decides that it is offline; it hands off once the site
// answers again), and a chart application that answers with an error page (the window goes back
// to the boot page's reconnect state).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  connectBrowser, makeOpenerRecorder, makeWindowsRoot, pageAt, programEnv, shutdown, startProgram, TERMINAL, WAIT, waitFor, waitForHandoff,
} from '../support/programs.mjs';
import { startVendor } from '../support/vendor.mjs';

const CHART = 'https://vornak.example/chart';

function startTerminal(vendor, name) {
  const win = makeWindowsRoot(name);
  const opener = makeOpenerRecorder(win);
  const startedAt = Date.now();
  const term = startProgram(TERMINAL, [], { env: programEnv(win, { browserArgs: vendor.browserArgs(), opener }), cwd: win.root });
  return { win, term, startedAt };
}

function handOffs(vendor) {
  return vendor.requests.filter((r) => r.host === 'vornak.example' && r.path === '/chart');
}

describe('a vendor site that answers at once', () => {
  let vendor, run, browser;
  before(async () => {
    vendor = await startVendor();
    run = startTerminal(vendor, 'boot-online');
    browser = await connectBrowser(path.join(run.win.browserAppDir, 'EBWebView'), { program: run.term });
  });
  after(async () => {
    await shutdown({ browsers: [browser], programs: [run?.term], win: run?.win, vendor });
  });

  test('gets probed, and the main window is handed over to the chart with the boot parameters', async () => {
    const main = await pageAt(browser, /^https:\/\/vornak\.example\/chart/);
    await waitFor('the hand-off request', () => handOffs(vendor).length > 0);
    const [handOff, ...more] = handOffs(vendor);
    assert.deepEqual(more, []);
    const probes = vendor.requests.filter((r) => r.path === '/favicon.png' && r.time <= handOff.time);
    assert.ok(probes.length > 0 && probes.every((p) => /^\d+$/.test(p.query.get('_probe'))), 'the boot page probed the site with a fresh query');
    assert.equal(new Set(probes.map((p) => p.query.get('_probe'))).size, probes.length, 'two probes shared a query');
    assert.equal(handOff.query.get('vornak_lang'), 'vi');
    // The boot start: the boot page's own when its first probe answered within the probe's time
    // limit, the hand-off's when a busy machine let that limit pass first. Either lies between
    // the program's start and the hand-off.
    const ts = Number(handOff.query.get('vornak_boot_ts'));
    assert.ok(ts >= run.startedAt && ts <= handOff.time, `vornak_boot_ts ${ts} not in [${run.startedAt}, ${handOff.time}]`);
    await main.waitForURL(CHART, { timeout: WAIT });
  });
});

describe('a vendor site that never answers', () => {
  let vendor, run, browser, main;
  before(async () => {
    vendor = await startVendor({ favicon: 'never', ico: 'never', bootConfig: 'never' });
    run = startTerminal(vendor, 'boot-silent');
    browser = await connectBrowser(path.join(run.win.browserAppDir, 'EBWebView'), { program: run.term });
    main = await pageAt(browser, /^http:\/\/vornak\.localhost\/index\.html/);
  });
  after(async () => {
    await shutdown({ browsers: [browser], programs: [run?.term], win: run?.win, vendor });
  });

  test('leaves the boot page in its reconnect state once the probe\'s time is up', async () => {
    await main.waitForFunction(() => {
      const panel = document.getElementById('panelOffline');
      return panel && !panel.hidden && getComputedStyle(panel).display !== 'none';
    }, null, { timeout: WAIT });
    assert.match(await main.evaluate(() => document.getElementById('retryCountdown').textContent), /^0[0-6]s$/);
    // Asked, never answered: the page's own time limit took it offline.
    assert.ok(vendor.requests.some((r) => r.path === '/favicon.png'), 'the boot page never probed the site');
    assert.deepEqual(handOffs(vendor), []);
    assert.equal(main.url(), 'http://vornak.localhost/index.html');
  });

  test('hands the window over once the site answers again', async () => {
    const answeringAt = Date.now();
    vendor.setModes({ favicon: 'ok', ico: 'ok', bootConfig: 'ok' });
    await waitForHandoff(main, CHART);
    await waitFor('the hand-off request', () => handOffs(vendor).length > 0);
    const [handOff] = handOffs(vendor);
    // From the reconnect state the boot starts anew at the hand-off.
    const ts = Number(handOff.query.get('vornak_boot_ts'));
    assert.ok(ts >= answeringAt && ts <= handOff.time, `vornak_boot_ts ${ts} not in [${answeringAt}, ${handOff.time}]`);
    await main.waitForFunction(() => !!document.querySelector('#root canvas'), null, { timeout: WAIT });
  });
});

describe('a vendor site whose chart application answers with an error page', () => {
  let vendor, run, browser, main;
  const visited = [];
  before(async () => {
    vendor = await startVendor({ chart: 'error' });
    run = startTerminal(vendor, 'boot-chart-error');
    browser = await connectBrowser(path.join(run.win.browserAppDir, 'EBWebView'), { program: run.term });
    main = await pageAt(browser, /^(http:\/\/vornak\.localhost|https:\/\/vornak\.example)\//);
    main.on('framenavigated', (f) => { if (f === main.mainFrame()) visited.push(f.url()); });
  });
  after(async () => {
    await shutdown({ browsers: [browser], programs: [run?.term], win: run?.win, vendor });
  });

  test('sends the main window back to the boot page\'s reconnect state, and reaches the chart once it answers', async () => {
    // The error page went out, and the window came back to the local origin's reconnect state.
    await waitFor('the boot page in its reconnect state after the error page', () =>
      handOffs(vendor).length > 0 && visited.includes('http://vornak.localhost/index.html?mode=offline'),
    { describe: () => JSON.stringify({ visited, chart: handOffs(vendor).map((r) => r.url) }) });
    vendor.setModes({ chart: 'stub' });
    await main.waitForFunction(() => location.href.startsWith('https://vornak.example/chart') && !!document.querySelector('#root canvas'),
      null, { timeout: WAIT });
  });
});
