// Texts that native code places into page scripts reach the page exactly as given, whatever
// characters they hold: the scripts are the ones the wizard's own code builds (printed by
// wizard_page_scripts), run in the page the way the window host runs them (Runtime.evaluate of
// the script's text, the defaults script at document start).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { BUILD_DIR, cdpSessionFor } from '../../support/index.mjs';
import { closeWizards, openWizard, startWizardHarness } from './wizard-page.mjs';

const SCRIPTS_TOOL = path.join(BUILD_DIR || 'build', 'tests', 'pages', 'wizard', 'wizard_page_scripts');

function nativeScript(...args) {
  return execFileSync(SCRIPTS_TOOL, args, { encoding: 'utf8' });
}

// Texts that break a single-quoted string unless escaped, and neighbours that must not change.
const TEXTS = [
  ['a line feed', 'Đang giải nén: runtime/a\nb.bin (3/9)'],
  ['a carriage return', 'Đang giải nén: a\rb.bin (3/9)'],
  ['CR LF', 'first\r\nsecond'],
  ['line and paragraph separators', 'x\u2028y\u2029z'],
  ['a backslash before a line feed', 'C:\\\n'],
  ['an apostrophe next to a line feed', "O'Neil\n'"],
  ['the escapes as plain text', 'C:\\new\\rates\\u2028'],
  ['a line feed at each end', '\nmiddle\n'],
];

let harness;
before(async () => {
  assert.ok(existsSync(SCRIPTS_TOOL), `${SCRIPTS_TOOL} is missing: build the tree first`);
  harness = await startWizardHarness();
});
afterEach(closeWizards);
after(async () => { await harness?.close(); });

// Runs a script as the window host does; fails with the page's exception when it throws or does
// not parse.
async function evaluateAsHost(page, script) {
  const cdp = await cdpSessionFor(page);
  const r = await cdp.send('Runtime.evaluate', { expression: script });
  assert.equal(r.exceptionDetails, undefined, `the script failed: ${JSON.stringify(r.exceptionDetails)}\n${script}`);
}

// Records the arguments each hook receives, then lets the page's own hook run.
async function recordHooks(page) {
  await page.evaluate(() => {
    window.__hookCalls = [];
    for (const name of ['__onSetupProgress', '__onSetupDone', '__onBrowseSelected']) {
      const own = window[name];
      window[name] = (...args) => { window.__hookCalls.push([name, ...args]); return own(...args); };
    }
  });
}

describe('native page scripts carry any text', () => {
  test('progress lines arrive exactly, in the hook, the status and the log', async () => {
    const { page, errors } = await openWizard(harness);
    await page.evaluate(() => window.__showSetupPage(5));
    await recordHooks(page);
    for (const [, text] of TEXTS) await evaluateAsHost(page, nativeScript('progress', '61', text));
    const seen = await page.evaluate(() => ({
      calls: window.__hookCalls,
      rows: [...document.querySelectorAll('#boxInstallLog .log-row')].slice(1).map((r) => r.textContent),
      status: document.getElementById('txtProgStatus').textContent,
    }));
    assert.deepEqual(seen.calls, TEXTS.map(([, t]) => ['__onSetupProgress', 61, t]));
    assert.deepEqual(seen.rows, TEXTS.map(([, t]) => `[61%] ${t}`));
    assert.equal(seen.status, TEXTS.at(-1)[1]);
    assert.deepEqual(errors, []);
  });

  test('a 100 % error line naming a file with a line break ends the progress at 100 %', async () => {
    const { page } = await openWizard(harness);
    await page.evaluate(() => window.__showSetupPage(5));
    await evaluateAsHost(page, nativeScript('progress', '74', 'Đang giải nén: runtime/a\nb.bin (7/9)'));
    const line = 'Không thể ghi tệp: runtime/a\nb.bin (Vui lòng chọn thư mục khác).';
    await evaluateAsHost(page, nativeScript('progress', '100', line));
    assert.deepEqual(await page.evaluate(() => [progNative.value, txtProgPct.textContent, txtProgStatus.textContent, curStep]),
      [100, '100%', line, 5]);
  });

  test('the completion call and a browsed folder arrive exactly', async () => {
    const { page } = await openWizard(harness);
    await recordHooks(page);
    const exe = "C:\\Users\\O'Neil\u2028\\Vornak Plotmere\\vornak-plotmere.exe";
    const free = '12.5 GB khả dụng trên C:\n(Đủ điều kiện cài đặt)\r';
    const dir = "D:\\Bob's\u2029\\Vornak Plotmere";
    await evaluateAsHost(page, nativeScript('browse', dir, free));
    await evaluateAsHost(page, nativeScript('done', exe));
    const seen = await page.evaluate(() => ({
      calls: window.__hookCalls,
      input: document.getElementById('inpInstallDir').value,
      free: document.getElementById('txtFreeDiskSpace').textContent,
      step: curStep,
    }));
    assert.deepEqual(seen, { calls: [['__onBrowseSelected', dir, free], ['__onSetupDone', exe]], input: dir, free, step: 6 });
  });

  for (const [name, text] of TEXTS) {
    test(`the defaults script with ${name} arrives exactly`, async () => {
      const dir = `C:\\Users\\${text}\\Vornak Plotmere`;
      const free = `${text} GB khả dụng trên C: (Đủ điều kiện cài đặt)`;
      const { page, errors } = await openWizard(harness, {
        beforeGoto: async (p) => {
          const cdp = await cdpSessionFor(p);
          await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: nativeScript('defaults', dir, free) });
        },
      });
      assert.deepEqual(await page.evaluate(() => [defaultDir, document.getElementById('txtFreeDiskSpace').textContent]), [dir, free]);
      assert.deepEqual(errors, []);
    });
  }
});
