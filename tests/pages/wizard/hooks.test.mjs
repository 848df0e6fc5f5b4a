// The page hooks native code calls: the defaults (from the wizard defaults script at document
// start), a browsed folder, progress lines and the end of the install.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import {
  BUILTIN_DEFAULT_DIR, goToStep, hookCall, openWizard, startWizardHarness, closeWizards,
} from './wizard-page.mjs';

const CHECKING_TEXT = 'Đang kiểm tra ổ đĩa... (Đủ điều kiện cài đặt)';

let harness;
before(async () => { harness = await startWizardHarness(); });
afterEach(closeWizards);
after(async () => { await harness?.close(); });

// What the page holds of the install folder and the free-space line.
function folderState(page) {
  return page.evaluate(() => ({
    defaultDir,
    input: document.getElementById('inpInstallDir').value,
    summary: document.getElementById('sumInstallDir').textContent,
    done: document.getElementById('doneInstallDir').textContent,
    free: document.getElementById('txtFreeDiskSpace').textContent,
  }));
}

describe('defaults from the wizard defaults script', () => {
  const CASES = [
    {
      name: 'a profile folder with an apostrophe',
      dir: "C:\\Users\\O'Neil\\AppData\\Local\\Programs\\Vornak Plotmere",
      free: '12.0 GB khả dụng trên C: (Đủ điều kiện cài đặt)',
    },
    {
      name: 'Vietnamese letters, and the failure text of the free space',
      dir: 'C:\\Users\\Đặng Thị Ánh\\AppData\\Local\\Programs\\Vornak Plotmere',
      free: 'Đủ dung lượng trống (Đủ điều kiện cài đặt)',
    },
    {
      name: "a backslash right before an apostrophe, and a trailing backslash",
      dir: "E:\\it\\'s\\",
      free: "2000.0 GB khả dụng trên e: (Đủ điều kiện cài đặt) \\'",
    },
  ];
  for (const c of CASES) {
    test(`${c.name} arrives unchanged`, async () => {
      const { page, errors } = await openWizard(harness, { defaults: { dir: c.dir, free: c.free } });
      assert.deepEqual(await folderState(page), { defaultDir: c.dir, input: c.dir, summary: c.dir, done: c.dir, free: c.free });
      assert.deepEqual(errors, []);
    });
  }

  test('empty texts change nothing', async () => {
    const a = await openWizard(harness, { defaults: { dir: '', free: '' } });
    assert.deepEqual(await folderState(a.page), {
      defaultDir: BUILTIN_DEFAULT_DIR, input: BUILTIN_DEFAULT_DIR,
      summary: BUILTIN_DEFAULT_DIR, done: BUILTIN_DEFAULT_DIR, free: CHECKING_TEXT,
    });
    const b = await openWizard(harness, { defaults: { dir: 'D:\\Vornak Plotmere', free: '' } });
    assert.equal((await folderState(b.page)).free, CHECKING_TEXT);
    assert.equal((await folderState(b.page)).input, 'D:\\Vornak Plotmere');
  });

  test('they arrive at DOMContentLoaded and again at load, replacing a folder typed in between', async () => {
    const dir = 'C:\\Users\\Minh\\AppData\\Local\\Programs\\Vornak Plotmere';
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    // Holding one image back keeps the load event waiting while the document is already parsed.
    const { page } = await openWizard(harness, {
      defaults: { dir, free: '50.5 GB khả dụng trên C: (Đủ điều kiện cài đặt)' },
      waitForLoad: false,
      beforeGoto: (p) => p.route('**/wiz_beacon_glow.png', async (route) => { await held; await route.fallback(); }),
    });
    await page.waitForFunction((d) => document.getElementById('inpInstallDir').value === d, dir);
    assert.equal(await page.evaluate(() => document.readyState), 'interactive');
    await page.evaluate(() => window.__showSetupPage(3));
    await page.fill('#inpInstallDir', 'D:\\Typed\\Before\\Load');
    assert.equal((await folderState(page)).input, 'D:\\Typed\\Before\\Load');
    release();
    await page.waitForFunction(() => document.readyState === 'complete');
    // The load listener runs while the document turns complete; wait for its answer to land.
    await page.waitForFunction((d) => document.getElementById('inpInstallDir').value === d, dir);
    const s = await folderState(page);
    assert.equal(s.input, dir);
    assert.equal(s.summary, dir);
  });
});

describe('browsed folder and reset', () => {
  const DEFAULTS = {
    dir: 'C:\\Users\\Lan\\AppData\\Local\\Programs\\Vornak Plotmere',
    free: '96.3 GB khả dụng trên C: (Đủ điều kiện cài đặt)',
  };
  const BROWSED = { dir: 'D:\\Apps\\Vornak Plotmere', free: '512.0 GB khả dụng trên D: (Đủ điều kiện cài đặt)' };

  for (const withDefaults of [true, false]) {
    test(`a browsed folder keeps the default; Reset returns to ${withDefaults ? 'the defaults\' folder' : 'the built-in folder'}`, async () => {
      const { page } = await openWizard(harness, { defaults: withDefaults ? DEFAULTS : null });
      const home = withDefaults ? DEFAULTS.dir : BUILTIN_DEFAULT_DIR;
      const homeFree = withDefaults ? DEFAULTS.free : CHECKING_TEXT;
      await goToStep(page, 3);
      await page.evaluate(hookCall.browse(BROWSED.dir, BROWSED.free));
      assert.deepEqual(await folderState(page), {
        defaultDir: home, input: BROWSED.dir, summary: BROWSED.dir, done: BROWSED.dir, free: BROWSED.free,
      });
      await page.click('#btnResetDir');
      // Reset puts the folder back; the free-space line stays the last one a hook sent.
      assert.deepEqual(await folderState(page), {
        defaultDir: home, input: home, summary: home, done: home, free: BROWSED.free,
      });
      assert.notEqual(homeFree, BROWSED.free);
    });
  }

  test('a browse answer with empty texts changes nothing; an apostrophe in a folder arrives unchanged', async () => {
    const { page } = await openWizard(harness, { defaults: DEFAULTS });
    await page.evaluate(hookCall.browse('', ''));
    assert.deepEqual(await folderState(page), {
      defaultDir: DEFAULTS.dir, input: DEFAULTS.dir, summary: DEFAULTS.dir, done: DEFAULTS.dir, free: DEFAULTS.free,
    });
    await page.evaluate(hookCall.browse("F:\\Bob's\\Vornak Plotmere", ''));
    const s = await folderState(page);
    assert.equal(s.input, "F:\\Bob's\\Vornak Plotmere");
    assert.equal(s.free, DEFAULTS.free);
  });

  test('typing a folder or resetting never touches the free-space line', async () => {
    const { page } = await openWizard(harness);
    await goToStep(page, 3);
    assert.equal((await folderState(page)).free, CHECKING_TEXT);
    await page.fill('#inpInstallDir', 'Z:\\Elsewhere');
    await page.click('#btnNext');
    await page.click('#btnBack');
    await page.click('#btnResetDir');
    assert.equal((await folderState(page)).free, CHECKING_TEXT);
  });
});

describe('progress lines', () => {
  const logRows = (page) => page.evaluate(() => [...document.querySelectorAll('#boxInstallLog > *')].map((r) => r.textContent));
  const FIRST_ROW = '[Vornak Setup Engine v1.10.4.0 · © 2026 Vornak Team] Sẵn sàng giải nén bộ cài đặt 64-bit...';

  test('each line updates bar, percentage and status and is appended to the log as plain text', async () => {
    const { page, errors } = await openWizard(harness);
    await page.evaluate(() => window.__showSetupPage(5));
    const lines = [
      [8, 'Đang giải nén: vornak-plotmere.exe (1/10)'],
      [16, '<b>bold</b> & <img src=x onerror="window.__pwned=1"> stays text'],
      [24, "C:\\Users\\O'Neil\\it\\'s done \\\\ twice"],
      [32, ''],
    ];
    for (const [pct, msg] of lines) {
      await page.evaluate(hookCall.progress(pct, msg));
      const shown = await page.evaluate(() => [progNative.value, txtProgPct.textContent, txtProgStatus.textContent]);
      assert.deepEqual(shown, [pct, `${pct}%`, msg]);
    }
    assert.deepEqual(await logRows(page), [FIRST_ROW, ...lines.map(([p, m]) => `[${p}%] ${m}`)]);
    const injected = await page.evaluate(() => ({
      elements: document.querySelectorAll('#boxInstallLog b, #boxInstallLog img, #txtProgStatus *').length,
      ran: window.__pwned === 1,
    }));
    assert.deepEqual(injected, { elements: 0, ran: false });
    assert.deepEqual(errors, []);
  });

  test('the log follows its end, also after the user scrolled up', async () => {
    const { page } = await openWizard(harness);
    await page.evaluate(() => window.__showSetupPage(5));
    const atEnd = () => page.evaluate(() => {
      const log = document.getElementById('boxInstallLog');
      return log.scrollHeight > log.clientHeight && log.scrollTop + log.clientHeight >= log.scrollHeight - 1;
    });
    for (let i = 1; i <= 30; i++) await page.evaluate(hookCall.progress(8 + i, `Đang giải nén: file-${i}.bin (${i}/30)`));
    assert.equal(await atEnd(), true);
    await page.evaluate(() => { document.getElementById('boxInstallLog').scrollTop = 0; });
    await page.evaluate(hookCall.progress(91, 'Đang tạo biểu tượng ngoài Màn hình chính (Desktop Shortcut)...'));
    assert.equal(await atEnd(), true);
    assert.equal((await logRows(page)).length, 32);
  });

  test('a line arriving on another step updates the controls and keeps the rows', async () => {
    const { page } = await openWizard(harness);
    await page.evaluate(hookCall.progress(3, 'Đang khởi tạo thư mục đích và kiểm tra chữ ký bộ cài...'));
    assert.equal(await page.evaluate(() => curStep), 1);
    await page.evaluate(() => window.__showSetupPage(5));
    await page.evaluate(hookCall.progress(100, 'Cài đặt hoàn tất 100%!'));
    assert.deepEqual(await logRows(page), [
      FIRST_ROW,
      '[3%] Đang khởi tạo thư mục đích và kiểm tra chữ ký bộ cài...',
      '[100%] Cài đặt hoàn tất 100%!',
    ]);
    assert.deepEqual(await page.evaluate(() => [progNative.value, txtProgPct.textContent]), [100, '100%']);
  });
});
