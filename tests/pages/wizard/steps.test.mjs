// The wizard page's step machine: which section, footer line and footer buttons each step shows,
// the terms gate, Back, the locked progress step and the jump to the last step.
import assert from 'node:assert/strict';
import { after, afterEach, before, describe, test } from 'node:test';
import {
  goToStep, hookCall, navigationsStarted, openWizard, rawQuery, startWizardHarness, wizardState, closeWizards,
} from './wizard-page.mjs';

const FOOTER = (n) => `Vornak Setup Wizard v1.10.4.0 · © 2026 Vornak Team · Bước ${n} / 6`;
const NEXT = 'Tiếp theo (Next >)';
const on = { visible: true, enabled: true };
const off = { visible: true, enabled: false };
const hidden = (b) => ({ visible: false, enabled: b.enabled });

let harness;
before(async () => { harness = await startWizardHarness(); });
afterEach(closeWizards);
after(async () => { await harness?.close(); });

// Checks one snapshot against the expected footer state of a step. A hidden button's enabled
// state is not part of what the user sees, so only its visibility is compared.
function assertStep(state, step, expected) {
  assert.equal(state.curStep, step, 'curStep');
  assert.deepEqual(state.shown, [step], 'exactly one section shown');
  assert.equal(state.footer, FOOTER(step), 'footer step text');
  for (const name of ['uninstall', 'back', 'next', 'cancel']) {
    const got = state[name];
    const want = expected[name];
    if (!want.visible) {
      assert.equal(got.visible, false, `${name} hidden on step ${step}`);
      continue;
    }
    assert.equal(got.visible, true, `${name} shown on step ${step}`);
    assert.equal(got.enabled, want.enabled, `${name} enabled on step ${step}`);
    if (want.label) assert.equal(got.label, want.label, `${name} label on step ${step}`);
  }
}

describe('step machine', () => {
  test('each step shows its section, footer text and buttons', async () => {
    const { page, waitForActions, errors } = await openWizard(harness);
    const expected = {
      1: { uninstall: on, back: hidden(on), next: { ...on, label: NEXT }, cancel: on },
      2: { uninstall: hidden(on), back: on, next: { ...off, label: NEXT }, cancel: on },
      3: { uninstall: hidden(on), back: on, next: { ...on, label: NEXT }, cancel: on },
      4: { uninstall: hidden(on), back: on, next: { ...on, label: 'Cài đặt ngay (Install)' }, cancel: on },
      5: { uninstall: hidden(on), back: off, next: { ...off, label: 'Đang cài đặt...' }, cancel: off },
      6: { uninstall: hidden(on), back: hidden(on), next: { ...on, label: 'Hoàn tất (Finish)' }, cancel: hidden(on) },
    };
    assertStep(await wizardState(page), 1, expected[1]);
    await page.click('#btnNext');
    assertStep(await wizardState(page), 2, expected[2]);
    await page.check('#radAgree');
    await page.click('#btnNext');
    assertStep(await wizardState(page), 3, expected[3]);
    await page.click('#btnNext');
    assertStep(await wizardState(page), 4, expected[4]);
    await page.click('#btnNext');
    assertStep(await wizardState(page), 5, expected[5]);
    const [run] = await waitForActions(1);
    assert.equal(new URLSearchParams(rawQuery(run)).get('cmd'), 'run');
    await page.evaluate(hookCall.done('C:\\Apps\\Vornak Plotmere\\vornak-plotmere.exe'));
    assertStep(await wizardState(page), 6, expected[6]);
    assert.deepEqual(errors, []);
  });

  test('terms: decline is preselected, agree enables Next, decline disables it again', async () => {
    const { page } = await openWizard(harness);
    await goToStep(page, 2);
    const radios = () => page.evaluate(() => [radAgree.checked, radDecline.checked, btnNext.disabled]);
    assert.deepEqual(await radios(), [false, true, true]);
    await page.check('#radAgree');
    assert.deepEqual(await radios(), [true, false, false]);
    await page.check('#radDecline');
    assert.deepEqual(await radios(), [false, true, true]);
    // Clicking the label text works the same way as the radio itself.
    await page.click('text=Tôi đã đọc và đồng ý');
    assert.deepEqual(await radios(), [true, false, false]);
  });

  test('a click on the disabled Next button does nothing', async () => {
    const { page } = await openWizard(harness);
    await goToStep(page, 2);
    await page.click('#btnNext', { force: true });
    await page.click('#btnNext', { force: true });
    const state = await wizardState(page);
    assert.equal(state.curStep, 2);
    assert.equal(state.next.enabled, false);
    assert.deepEqual(await navigationsStarted(page), []);
  });

  test('Back is offered on steps 2 to 4 and walks one step back', async () => {
    const { page } = await openWizard(harness);
    await goToStep(page, 4);
    const steps = [];
    for (let i = 0; i < 3; i++) {
      await page.click('#btnBack');
      const s = await wizardState(page);
      steps.push([s.curStep, s.back.visible, s.next.enabled, s.next.label]);
    }
    assert.deepEqual(steps, [
      [3, true, true, NEXT],
      // the terms stay accepted, so Next stays usable on step 2
      [2, true, true, NEXT],
      // back on step 1, Next is enabled again and Back is gone
      [1, false, true, NEXT],
    ]);
    assert.equal((await wizardState(page)).uninstall.visible, true);
  });

  test('from step 2 with the terms declined, Back leads to a usable step 1', async () => {
    const { page } = await openWizard(harness);
    await goToStep(page, 2);
    await page.click('#btnBack');
    const s = await wizardState(page);
    assert.equal(s.curStep, 1);
    assert.equal(s.next.enabled, true);
    await page.click('#btnNext');
    assert.equal((await wizardState(page)).next.enabled, false);
  });

  test('step 5 offers no way back or out, also after a failure line at 100 %', async () => {
    const { page, waitForActions } = await openWizard(harness);
    await goToStep(page, 4);
    await page.click('#btnNext');
    await waitForActions(1);
    const failure = 'Không tìm thấy gói dữ liệu nén trong Setup.exe (Vui lòng tải lại bản Full Setup).';
    await page.evaluate(hookCall.progress(3, 'Đang khởi tạo thư mục đích và kiểm tra chữ ký bộ cài...'));
    await page.evaluate(hookCall.progress(100, failure));
    for (const id of ['#btnBack', '#btnNext', '#btnCancel']) await page.click(id, { force: true });
    const s = await wizardState(page);
    assert.equal(s.curStep, 5);
    assert.deepEqual([s.back, s.next.enabled, s.cancel], [off, false, off]);
    const shown = await page.evaluate(() => [txtProgPct.textContent, txtProgStatus.textContent, progNative.value]);
    assert.deepEqual(shown, ['100%', failure, 100]);
    // Only the run action was ever started.
    assert.deepEqual((await navigationsStarted(page)).map((u) => new URL(u).searchParams.get('cmd')), ['run']);
  });

  for (const from of [1, 2, 3, 4, 5]) {
    test(`__onSetupDone shows the last step from step ${from}`, async () => {
      const { page } = await openWizard(harness);
      if (from <= 4) await goToStep(page, from);
      else await page.evaluate(() => window.__showSetupPage(5));
      await page.evaluate(hookCall.done('C:\\X\\vornak-plotmere.exe'));
      const s = await wizardState(page);
      assertStep(s, 6, {
        uninstall: { visible: false }, back: { visible: false },
        next: { ...on, label: 'Hoàn tất (Finish)' }, cancel: { visible: false },
      });
      assert.equal(await page.evaluate(() => installedExePath), 'C:\\X\\vornak-plotmere.exe');
    });
  }

  test('the Uninstall button sends its action and the page stays on step 1', async () => {
    const { page, waitForActions } = await openWizard(harness);
    await page.click('#btnUninstallOld');
    const [action] = await waitForActions(1);
    assert.equal(rawQuery(action), 'cmd=uninstall');
    assert.equal(await page.getAttribute('#btnUninstallOld', 'title'), 'Gỡ sạch bản cài đặt cũ khỏi máy tính');
    const s = await wizardState(page);
    assert.equal(s.curStep, 1);
    assert.equal(s.uninstall.visible, true);
    await page.click('#btnNext');
    assert.equal((await wizardState(page)).uninstall.visible, false);
  });
});
