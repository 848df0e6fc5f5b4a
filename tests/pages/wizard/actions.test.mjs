// The wizard action URLs the page sends: the run query (folder and four options), the finish
// query, and the one-word cancel, uninstall and browse actions.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import {
  ACTION_HOST, BUILTIN_DEFAULT_DIR, goToStep, hookCall, navigationsStarted, openWizard, rawQuery,
  startWizardHarness, wizardState, closeWizards,
} from './wizard-page.mjs';

let harness;
before(async () => { harness = await startWizardHarness(); });
afterEach(closeWizards);
after(async () => { await harness?.close(); });

function assertActionUrl(url) {
  assert.equal(url.protocol, 'https:');
  assert.equal(url.host, ACTION_HOST);
  assert.equal(url.pathname, '/action');
  assert.equal(url.hash, '');
}

const ALL_ON = [true, true, true, true];
const PROFILE_DEFAULTS = {
  dir: 'C:\\Users\\Lan\\AppData\\Local\\Programs\\Vornak Plotmere',
  free: '96.3 GB khả dụng trên C: (Đủ điều kiện cài đặt)',
};

// typed: text typed into the folder input (null leaves the input as it is)
// boxes: desktop, start menu, runtime, registry
// query: the exact serialisation expected on the wire
// dir: the folder that must come out of Node's own form decoding
const RUN_CASES = [
  {
    name: 'non-ASCII letters and blanks',
    typed: 'C:\\Users\\Người Dùng\\Vornak Plotmere',
    boxes: ALL_ON,
    query: 'cmd=run&dir=C%3A%5CUsers%5CNg%C6%B0%E1%BB%9Di+D%C3%B9ng%5CVornak+Plotmere&dsk=1&sm=1&rt=1&reg=1',
    dir: 'C:\\Users\\Người Dùng\\Vornak Plotmere',
  },
  {
    name: '"&", "+", "#" and "=" travel escaped; surrounding blanks are trimmed',
    typed: '   D:\\R&D + Tools #1=ok\\Vornak Plotmere \t ',
    boxes: ALL_ON,
    query: 'cmd=run&dir=D%3A%5CR%26D+%2B+Tools+%231%3Dok%5CVornak+Plotmere&dsk=1&sm=1&rt=1&reg=1',
    dir: 'D:\\R&D + Tools #1=ok\\Vornak Plotmere',
  },
  {
    name: 'characters the form serializer keeps as they are',
    typed: 'E:\\a*b-c.d_e~f\'g(h)',
    boxes: ALL_ON,
    query: "cmd=run&dir=E%3A%5Ca*b-c.d_e%7Ef%27g%28h%29&dsk=1&sm=1&rt=1&reg=1",
    dir: 'E:\\a*b-c.d_e~f\'g(h)',
  },
  {
    name: 'an empty input sends the built-in default folder',
    typed: '',
    boxes: ALL_ON,
    query: 'cmd=run&dir=C%3A%5CUsers%5CPublic%5CPrograms%5CVornak+Plotmere&dsk=1&sm=1&rt=1&reg=1',
    dir: BUILTIN_DEFAULT_DIR,
  },
  {
    name: 'an all-blank input sends the folder of the defaults',
    defaults: PROFILE_DEFAULTS,
    typed: '    ',
    boxes: ALL_ON,
    query: 'cmd=run&dir=C%3A%5CUsers%5CLan%5CAppData%5CLocal%5CPrograms%5CVornak+Plotmere&dsk=1&sm=1&rt=1&reg=1',
    dir: PROFILE_DEFAULTS.dir,
  },
  {
    name: 'the folder of the defaults, untouched',
    defaults: PROFILE_DEFAULTS,
    typed: null,
    boxes: [true, false, true, false],
    query: 'cmd=run&dir=C%3A%5CUsers%5CLan%5CAppData%5CLocal%5CPrograms%5CVornak+Plotmere&dsk=1&sm=0&rt=1&reg=0',
    dir: PROFILE_DEFAULTS.dir,
  },
  {
    name: 'all four options unticked',
    typed: 'relative folder',
    boxes: [false, false, false, false],
    query: 'cmd=run&dir=relative+folder&dsk=0&sm=0&rt=0&reg=0',
    dir: 'relative folder',
  },
  {
    name: 'only the runtime unticked',
    typed: null,
    boxes: [true, true, false, true],
    query: 'cmd=run&dir=C%3A%5CUsers%5CPublic%5CPrograms%5CVornak+Plotmere&dsk=1&sm=1&rt=0&reg=1',
    dir: BUILTIN_DEFAULT_DIR,
  },
];

const BOX_IDS = ['#chkDesktop', '#chkStartMenu', '#chkRuntime', '#chkRegistry'];

describe('run action', () => {
  for (const c of RUN_CASES) {
    test(c.name, async () => {
      const { page, waitForActions, actions } = await openWizard(harness, { defaults: c.defaults });
      await goToStep(page, 3);
      if (c.typed !== null) await page.fill('#inpInstallDir', c.typed);
      await page.click('#btnNext');
      for (let i = 0; i < 4; i++) await page.setChecked(BOX_IDS[i], c.boxes[i]);
      await page.click('#btnNext');
      const [run] = await waitForActions(1);
      assertActionUrl(run);
      assert.equal(rawQuery(run), c.query);
      const params = new URLSearchParams(rawQuery(run));
      assert.deepEqual([...params.keys()], ['cmd', 'dir', 'dsk', 'sm', 'rt', 'reg']);
      assert.equal(params.get('dir'), c.dir);
      // The page stays loaded, on the progress step, and sends nothing else.
      assert.equal((await wizardState(page)).curStep, 5);
      assert.equal(actions.length, 1);
    });
  }

  test('the last step shows the folder as the page sent it, not the installed path', async () => {
    const { page, waitForActions } = await openWizard(harness);
    await goToStep(page, 3);
    await page.fill('#inpInstallDir', '  D:\\Apps  ');
    await page.click('#btnNext');
    await page.click('#btnNext');
    await waitForActions(1);
    await page.evaluate(hookCall.done('D:\\Apps\\VornakChart\\vornak-plotmere.exe'));
    assert.equal(await page.textContent('#doneInstallDir'), 'D:\\Apps');
  });

  test('installer_run_extraction serialises what it is given, in order', async () => {
    const { page, waitForActions } = await openWizard(harness);
    await page.evaluate(() => installer_run_extraction('C:\\a b\\ü', true, false, false, true));
    const [run] = await waitForActions(1);
    assert.equal(rawQuery(run), 'cmd=run&dir=C%3A%5Ca+b%5C%C3%BC&dsk=1&sm=0&rt=0&reg=1');
  });
});

describe('summary of step 4', () => {
  test('ticking boxes on step 4 leaves the summary until the step is shown again', async () => {
    const { page } = await openWizard(harness);
    await goToStep(page, 4);
    const summary = () => page.evaluate(() => [sumInstallDir.textContent, sumShortcuts.textContent]);
    const all = 'Desktop Shortcut, Start Menu, WebView2 Runtime (211.3 MB), Windows Installed Apps';
    assert.deepEqual(await summary(), [BUILTIN_DEFAULT_DIR, all]);
    for (const id of BOX_IDS) await page.uncheck(id);
    assert.deepEqual(await summary(), [BUILTIN_DEFAULT_DIR, all]);
    await page.click('#btnBack');
    await page.click('#btnNext');
    assert.deepEqual(await summary(), [BUILTIN_DEFAULT_DIR, 'Chỉ cài đặt lõi ứng dụng']);
    await page.check('#chkStartMenu');
    await page.check('#chkRegistry');
    await page.click('#btnBack');
    await page.fill('#inpInstallDir', '  F:\\Tools  ');
    await page.click('#btnNext');
    assert.deepEqual(await summary(), ['F:\\Tools', 'Start Menu, Windows Installed Apps']);
  });
});

describe('finish, cancel, uninstall and browse actions', () => {
  const FINISH_CASES = [
    {
      name: 'launch ticked, the installed path sent back',
      done: hookCall.done("C:\\Users\\O'Neil\\AppData\\Local\\Programs\\Vornak Plotmere\\vornak-plotmere.exe"),
      launch: true,
      query: 'cmd=finish&launch=1&exe=C%3A%5CUsers%5CO%27Neil%5CAppData%5CLocal%5CPrograms%5CVornak+Plotmere%5Cvornak-plotmere.exe',
    },
    {
      name: 'launch unticked',
      done: hookCall.done('D:\\Vornak Plotmere\\vornak-plotmere.exe'),
      launch: false,
      query: 'cmd=finish&launch=0&exe=D%3A%5CVornak+Plotmere%5Cvornak-plotmere.exe',
    },
    {
      name: 'no path given to __onSetupDone sends an empty exe',
      done: 'if(window.__onSetupDone) window.__onSetupDone();',
      launch: true,
      query: 'cmd=finish&launch=1&exe=',
    },
  ];
  for (const c of FINISH_CASES) {
    test(`finish: ${c.name}`, async () => {
      const { page, waitForActions } = await openWizard(harness);
      await page.evaluate(c.done);
      await page.setChecked('#chkLaunchNow', c.launch);
      await page.click('#btnNext');
      const [finish] = await waitForActions(1);
      assertActionUrl(finish);
      assert.equal(rawQuery(finish), c.query);
      const params = new URLSearchParams(rawQuery(finish));
      assert.deepEqual([...params.keys()], ['cmd', 'launch', 'exe']);
      assert.equal(params.get('exe'), await page.evaluate(() => installedExePath));
    });
  }

  for (const step of [1, 2, 3, 4]) {
    test(`cancel on step ${step} is sent at once`, async () => {
      const { page, waitForActions } = await openWizard(harness);
      await goToStep(page, step);
      await page.click('#btnCancel');
      const [cancel] = await waitForActions(1);
      assertActionUrl(cancel);
      assert.equal(rawQuery(cancel), 'cmd=cancel');
      assert.equal((await wizardState(page)).curStep, step);
    });
  }

  test('uninstall and browse carry only their command; each Browse click sends a new action', async () => {
    const { page, waitForActions } = await openWizard(harness);
    await page.click('#btnUninstallOld');
    await waitForActions(1);
    await goToStep(page, 3);
    await page.click('#btnBrowseDir');
    await waitForActions(2);
    await page.click('#btnBrowseDir');
    const sent = await waitForActions(3);
    sent.forEach(assertActionUrl);
    assert.deepEqual(sent.map(rawQuery), ['cmd=uninstall', 'cmd=browse', 'cmd=browse']);
    // Browsing alone changes nothing on the page.
    assert.equal(await page.inputValue('#inpInstallDir'), BUILTIN_DEFAULT_DIR);
    assert.equal((await navigationsStarted(page)).length, 3);
  });
});
