// The real programs on a desktop, as a user meets them: the terminal against the stand-in vendor
// site (its maximised main window, a detached chart window) and the setup wizard, on a private X
// server without a window manager and with openbox. What the screen shows is read back from the X
// server: no part of the browser's own interface (info bars, translation offers, the exit bubble
// of full screen) lies over or above the page, a window's client area is exactly its page, every
// window carries the product's icon and was already the product's (title, class, icon, size: the
// main window's maximised) as it first appeared, leaving maximised lands inside the work area,
// and full screen set by the terminal's command covers the screen with the page alone.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { screenshotDir } from '../../support/screenshot.mjs';
import {
  assertShowsOnlyThePage, atoms, cardinals, crop, encodePng, geometry, icoCardinals, inside, missingDesktopTool, outerGeometry, screenshot,
  startDesktop, titledWindows, watchMaps, windowsTitled, workArea,
} from '../support/desktop.mjs';
import {
  connectBrowser, ICON, makeWindowsRoot, nativeInvoke, pageAt, programEnv, shutdown, startProgram, TERMINAL, WAIT, waitFor, WIZARD,
} from '../support/programs.mjs';
import { startVendor } from '../support/vendor.mjs';

const MAIN_TITLE = 'Vornak Plotmere — Multi-Chart Terminal v1.10.4.0';
const DETACHED_TITLE = 'Vornak Plotmere — Detached Multi-Chart Window';
const WIZARD_TITLE = 'Vornak Plotmere v1.10.4.0 — Setup Wizard';
// The application's default window icon: the 32 px image of the program icon.
const PRODUCT_ICON = icoCardinals(ICON, 32);

// The terminal's chart once the curtain has gone: nothing on it moves any more.
async function chartShown(page) {
  await page.waitForFunction(() => document.querySelector('#root canvas') && !document.getElementById('vornak-boot-curtain'),
    null, { timeout: WAIT });
}

// The X window with this title, once there is exactly one and it is mapped.
async function windowTitled(env, title) {
  return waitFor(`the window "${title}"`, async () => {
    const ids = await windowsTitled(env, title);
    if (ids.length !== 1) return null;
    return (await geometry(env, ids[0]).catch(() => ({}))).mapped ? ids[0] : null;
  }, { describe: async () => JSON.stringify((await titledWindows(env)).map((w) => w.title)) });
}

async function viewport(page) {
  return page.evaluate(() => ({ width: Math.round(innerWidth * devicePixelRatio), height: Math.round(innerHeight * devicePixelRatio) }));
}

function keep(name, image) {
  const dir = path.join(screenshotDir(), 'headed');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, `${name}.png`), encodePng(image));
}

// Full-HD desktops without and with a window manager, where the terminal's configured size fits;
// and a small one, where it does not and leaving maximised must still stay on the screen.
const desktops = [
  { windowManager: false, width: 1920, height: 1080, tag: 'bare' },
  { windowManager: true, width: 1920, height: 1080, tag: 'openbox' },
  { windowManager: true, width: 1280, height: 800, tag: 'openbox-small', only: 'restore' },
];

for (const { windowManager, width: screenWidth, height: screenHeight, tag, only } of desktops) {
  const desk = `${windowManager ? 'with openbox' : 'without a window manager'}, ${screenWidth} x ${screenHeight}`;
  const skip = missingDesktopTool({ windowManager });
  const whole = !only;

  describe(`the programs on a desktop ${desk}`, { skip: skip || false }, () => {
    let desktop, mapWatch, vendor, win, term, browser, main, mainXid, mainMaximised, wizard, wizardBrowser;

    before(async () => {
      desktop = await startDesktop({ width: screenWidth, height: screenHeight, windowManager });
      mapWatch = await watchMaps(desktop.env);
      vendor = await startVendor({ canvasDelayMs: 300 });
      win = makeWindowsRoot(`look-${tag}`);
      const env = programEnv(win, { browserArgs: vendor.browserArgs(), extra: { ...desktop.env, VORNAK_HEADLESS: '0' } });
      term = startProgram(TERMINAL, [], { env, cwd: win.root });
      browser = await connectBrowser(path.join(win.browserAppDir, 'EBWebView'), { program: term });
      main = await pageAt(browser, /^https:\/\/vornak\.example\/chart/).catch(async (e) => {
        // What the desktop showed instead, for whoever reads the failure.
        keep(`no-chart-${tag}`, await screenshot(desktop.env));
        throw e;
      });
      await chartShown(main);
      mainXid = await windowTitled(desktop.env, MAIN_TITLE);
      // The main window opens maximised.
      const area = await workArea(desktop);
      await waitFor('the main window to fill the work area', async () => {
        const g = await outerGeometry(desktop.env, mainXid);
        return g.x === area.x && g.y === area.y && g.width === area.width && g.height === area.height;
      });
      mainMaximised = await geometry(desktop.env, mainXid);
    });

    after(async () => {
      await shutdown({ browsers: [browser, wizardBrowser], programs: [term, wizard], win, vendor });
      await mapWatch?.stop();
      await desktop?.stop();
    });

    if (whole) test('the maximised main window shows the chart alone, with the product\'s icon', { timeout: 240_000 }, async () => {
      const env = desktop.env;
      await waitFor('the product\'s icon on the main window',
        async () => JSON.stringify(await cardinals(env, mainXid, '_NET_WM_ICON')) === JSON.stringify(PRODUCT_ICON));
      const shown = await assertShowsOnlyThePage(env, mainXid, main, 'the main window');
      if (windowManager) keep('terminal', await screenshot(env));
      else keep(`terminal-${tag}`, shown);
    });

    test('leaving maximised gives the configured size, centred, or as much as the work area holds; maximising fills it again', { timeout: 240_000 }, async () => {
      const env = desktop.env;
      const area = await workArea(desktop);
      const maximised = await geometry(env, mainXid);
      assert.deepEqual(await nativeInvoke(main, 'app_window_toggle_maximize', {}), { ok: true, value: false });
      await waitFor('the main window to leave maximised', async () => {
        // The window manager says so; without one, the window no longer fills the work area.
        if (windowManager) return !(await atoms(env, mainXid, '_NET_WM_STATE')).some((a) => /MAXIMIZED/.test(a));
        const g = await outerGeometry(env, mainXid);
        return g.width < area.width || g.height < area.height || g.x !== area.x || g.y !== area.y;
      });
      // Settled once the window has left its maximised place, lies inside the work area and the
      // page has its size.
      const restored = await waitFor('the main window to lie inside the work area', async () => {
        const outer = await outerGeometry(env, mainXid);
        if (!inside(outer, area)) return null;
        const g = await geometry(env, mainXid);
        if (['x', 'y', 'width', 'height'].every((k) => g[k] === maximised[k])) return null;
        const v = await viewport(main);
        return v.width === g.width && v.height === g.height ? { g, outer } : null;
      }, { describe: async () => JSON.stringify({ outer: await outerGeometry(env, mainXid), area }) });
      const { g, outer } = restored;
      const frame = { w: outer.width - g.width, h: outer.height - g.height };
      if (1600 + frame.w <= area.width && 920 + frame.h <= area.height) {
        assert.deepEqual([g.width, g.height], [1600, 920], `the configured size: ${JSON.stringify({ g, outer, maximised })}`);
        const centre = (r) => [r.x + r.width / 2, r.y + r.height / 2];
        const [cx, cy] = centre(g), [ax, ay] = centre(area);
        assert.ok(Math.abs(cx - ax) <= 16 && Math.abs(cy - ay) <= 16, `the window ${JSON.stringify(g)} is not centred in ${JSON.stringify(area)}`);
      } else {
        // Too large for this screen: as large as the work area holds, its title bar on the screen.
        assert.deepEqual([outer.width, outer.height], [Math.min(area.width, 1600 + frame.w), Math.min(area.height, 920 + frame.h)]);
      }
      await assertShowsOnlyThePage(env, mainXid, main, 'the restored main window');
      keep(`restored-${tag}`, await screenshot(env));

      assert.deepEqual(await nativeInvoke(main, 'app_window_toggle_maximize', {}), { ok: true, value: true });
      await waitFor('the main window to fill the work area again', async () => {
        const o = await outerGeometry(env, mainXid);
        return o.x === area.x && o.y === area.y && o.width === area.width && o.height === area.height;
      });
    });

    if (whole) test('full screen set by the terminal\'s command covers the screen with the page alone', { timeout: 240_000 }, async () => {
      const env = desktop.env;
      const screen = { x: 0, y: 0, width: desktop.width, height: desktop.height };
      assert.deepEqual(await nativeInvoke(main, 'app_window_toggle_fullscreen', {}), { ok: true, value: true });
      await waitFor('the main window to cover the screen', async () => {
        const g = await geometry(env, mainXid);
        return g.x === 0 && g.y === 0 && g.width === screen.width && g.height === screen.height;
      });
      await main.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [screen.width, screen.height], { timeout: WAIT });
      if (windowManager) assert.ok((await atoms(env, mainXid, '_NET_WM_STATE')).includes('_NET_WM_STATE_FULLSCREEN'));
      // The browser shows its exit bubble as full screen begins, for a few seconds: looked for at once.
      await assertShowsOnlyThePage(env, mainXid, main, 'the main window in full screen');
      assert.deepEqual(await nativeInvoke(main, 'app_window_toggle_fullscreen', {}), { ok: true, value: false });
      const area = await workArea(desktop);
      await waitFor('the main window to be maximised again', async () => {
        const g = await outerGeometry(env, mainXid);
        return g.x === area.x && g.y === area.y && g.width === area.width && g.height === area.height;
      });
    });

    if (whole) test('a detached chart window shows its chart alone, with the product\'s icon, inside the screen', { timeout: 240_000 }, async () => {
      const env = desktop.env;
      const opened = await nativeInvoke(main, 'app_open_detached_chart_window', {});
      assert.equal(opened.ok, true, opened.error);
      const detached = await pageAt(browser, /^https:\/\/vornak\.example\/chart/, { except: [main] });
      await detached.waitForFunction(() => document.querySelector('#root canvas'), null, { timeout: WAIT });
      const xid = await windowTitled(env, DETACHED_TITLE);
      await waitFor('the product\'s icon on the detached window',
        async () => JSON.stringify(await cardinals(env, xid, '_NET_WM_ICON')) === JSON.stringify(PRODUCT_ICON));
      assert.deepEqual(await viewport(detached), { width: 1440, height: 860 });
      const outer = await outerGeometry(env, xid);
      assert.ok(inside(outer, { x: 0, y: 0, width: desktop.width, height: desktop.height }), JSON.stringify(outer));
      const shown = await assertShowsOnlyThePage(env, xid, detached, 'the detached chart window');
      keep(`detached-${tag}`, shown);
      // A window that opened normal goes back to its own size and place after being maximised.
      const area = await workArea(desktop);
      const normal = await geometry(env, xid);
      await waitFor('the native bridge in the detached window', () => detached.evaluate(() => typeof window.__vornakNativeInvoke === 'function'), {
        describe: () => detached.evaluate(() => JSON.stringify({ internals: typeof window.__VORNAK_INTERNALS__, url: location.href })),
      });
      assert.deepEqual(await nativeInvoke(detached, 'app_window_toggle_maximize', {}), { ok: true, value: true });
      await waitFor('the detached window to fill the work area', async () => {
        const o = await outerGeometry(env, xid);
        return o.x === area.x && o.y === area.y && o.width === area.width && o.height === area.height;
      });
      assert.deepEqual(await nativeInvoke(detached, 'app_window_toggle_maximize', {}), { ok: true, value: false });
      await waitFor('the detached window back at its normal place', async () => {
        const g = await geometry(env, xid);
        return ['x', 'y', 'width', 'height'].every((k) => g[k] === normal[k]);
      }, { describe: async () => JSON.stringify({ now: await geometry(env, xid), normal }) });
      // Closed from outside, as the window manager's close button does (the command that closes a
      // window from its page is the terminal suite's).
      await detached.close();
      await waitFor('the detached window to go away', async () => (await windowsTitled(env, DETACHED_TITLE)).length === 0);
    });

    if (whole) test('the wizard\'s window shows its whole page, footer included, with the product\'s icon', { timeout: 240_000 }, async () => {
      const env = desktop.env;
      const wizWin = makeWindowsRoot(`look-wizard-${tag}`);
      try {
        wizard = startProgram(WIZARD, [], {
          env: programEnv(wizWin, { extra: { ...desktop.env, VORNAK_HEADLESS: '0' } }),
          cwd: wizWin.root,
        });
        wizardBrowser = await connectBrowser(path.join(wizWin.browserAppDir, 'EBWebView'), { program: wizard });
        const page = await pageAt(wizardBrowser, /^http:\/\/vornak\.localhost\/setup_wizard\.html$/);
        // The window may be found while its document is still being parsed.
        await page.waitForSelector('.wiz-footer', { timeout: WAIT });
        await page.waitForLoadState('load');
        const xid = await windowTitled(env, WIZARD_TITLE);
        // A window without an icon of its own carries the application's default icon.
        await waitFor('the product\'s icon on the wizard\'s window',
          async () => JSON.stringify(await cardinals(env, xid, '_NET_WM_ICON')) === JSON.stringify(PRODUCT_ICON));
        assert.deepEqual(await viewport(page), { width: 760, height: 520 });
        const footer = await page.evaluate(() => {
          const r = document.querySelector('.wiz-footer').getBoundingClientRect();
          return { top: r.top, bottom: r.bottom, height: innerHeight };
        });
        assert.ok(footer.top >= 0 && footer.bottom <= footer.height, `the footer lies outside the window: ${JSON.stringify(footer)}`);
        const outer = await outerGeometry(env, xid);
        assert.ok(inside(outer, await workArea(desktop)), JSON.stringify(outer));
        await assertShowsOnlyThePage(env, xid, page, 'the wizard\'s window');
        keep(`wizard-${tag}`, crop(await screenshot(env), outer));
      } finally {
        await shutdown({ browsers: [wizardBrowser], programs: [wizard], win: wizWin });
        wizardBrowser = null;
        wizard = null;
      }
    });

    // After the tests above have opened the main window, a detached chart window and the
    // wizard's window: each was already the product's when it first appeared on the screen, not
    // the browser's window made the product's a moment later.
    if (whole) test('every window was first shown with its own title, class, icon and size', { timeout: 60_000 }, () => {
      const firsts = new Map();
      for (const m of mapWatch.maps()) if (!firsts.has(m.client)) firsts.set(m.client, m);
      const shown = [...firsts.values()];
      const summary = JSON.stringify(shown.map(({ icon, ...m }) => ({ ...m, icon: icon.slice(0, 2) })));
      assert.deepEqual(shown.map((m) => m.title).sort(), [DETACHED_TITLE, MAIN_TITLE, WIZARD_TITLE].sort(), summary);
      // The main window opens maximised, and is shown so from the first: without a window manager
      // at the work area (or a pixel short each way, as the browser makes a window that large,
      // when the host could not give it the last pixel before it showed); with one, at the
      // browser's reckoning of the maximised size, which the window manager then trims to its
      // frame (or, should the browser show it before it is asked to maximise it, at its normal
      // size).
      const maximised = [mainMaximised.width, mainMaximised.height];
      const sizes = { [MAIN_TITLE]: maximised, [DETACHED_TITLE]: [1440, 860], [WIZARD_TITLE]: [760, 520] };
      for (const m of shown) {
        assert.deepEqual(m.class, ['vornak-plotmere', 'Vornak Plotmere'], `the class of "${m.title}"`);
        assert.equal(JSON.stringify(m.icon), JSON.stringify(PRODUCT_ICON), `the icon of "${m.title}"`);
        const reckoned = m.title === MAIN_TITLE && (windowManager
          ? (m.width === 1600 && m.height === 920) || (Math.abs(m.width - maximised[0]) <= 8 && Math.abs(m.height - maximised[1]) <= 32)
          : m.width === maximised[0] - 1 && m.height === maximised[1] - 1);
        if (!reckoned) assert.deepEqual([m.width, m.height], sizes[m.title], `the size of "${m.title}"`);
      }
    });
  });
}
