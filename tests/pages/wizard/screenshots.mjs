// Takes one screenshot of each of the six wizard steps at the window's size, in a realistic
// state (defaults arrived, terms accepted, an install under way, a finished install).
//
//   node tests/pages/wizard/screenshots.mjs [output folder]
//
// writes wizard-step1.png ... wizard-step6.png, by default into docs/screenshots/.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { REPO_ROOT } from '../../support/index.mjs';
import { hookCall, openWizard, saveScreenshot, startWizardHarness } from './wizard-page.mjs';

export const SAMPLE_DEFAULTS = Object.freeze({
  dir: 'C:\\Users\\Minh Anh\\AppData\\Local\\Programs\\Vornak Plotmere',
  free: '182.4 GB khả dụng trên C: (Đủ điều kiện cài đặt)',
});

const SAMPLE_PROGRESS = [
  [3, 'Đang khởi tạo thư mục đích và kiểm tra chữ ký bộ cài...'],
  [14, 'Đang giải nén: vornak-plotmere.exe (1/13)'],
  [20, 'Đang giải nén: icon.ico (2/13)'],
  [26, 'Đang giải nén: WebView2Runtime/msedgewebview2.exe (3/13)'],
  [32, 'Đang giải nén: WebView2Runtime/msedge.dll (4/13)'],
  [38, 'Đang giải nén: WebView2Runtime/resources.pak (5/13)'],
  [44, 'Đang giải nén: WebView2Runtime/icudtl.dat (6/13)'],
  [51, 'Đang giải nén: WebView2Runtime/v8_context_snapshot.bin (7/13)'],
  [57, 'Đang giải nén: WebView2Runtime/Locales/vi.pak (8/13)'],
];

// Waits until every image of the page has settled (loaded or failed), so shots are stable.
async function imagesSettled(page) {
  await page.evaluate(() => Promise.all([...document.images].map((img) => (img.complete
    ? null
    : new Promise((resolve) => { img.addEventListener('load', resolve); img.addEventListener('error', resolve); })))));
  await page.evaluate(() => document.fonts.ready);
}

// Returns the six file paths written to `dir`.
export async function captureWizardSteps(harness, dir, { local = {} } = {}) {
  const files = [];
  const { page } = await openWizard(harness, { defaults: SAMPLE_DEFAULTS, local, realArt: true });
  const shot = async (n) => {
    await imagesSettled(page);
    await page.mouse.move(0, 0);
    files.push(await saveScreenshot(page, path.join(dir, `wizard-step${n}.png`)));
  };
  await shot(1);
  await page.click('#btnNext');
  await page.check('#radAgree');
  await shot(2);
  await page.click('#btnNext');
  await shot(3);
  await page.click('#btnNext');
  await shot(4);
  // Step 5 without sending the run action, so the page shows the install as native code drives it.
  await page.evaluate(() => window.__showSetupPage(5));
  for (const [pct, msg] of SAMPLE_PROGRESS) await page.evaluate(hookCall.progress(pct, msg));
  await shot(5);
  await page.evaluate(hookCall.done(`${SAMPLE_DEFAULTS.dir}\\vornak-plotmere.exe`));
  await shot(6);
  await page.context().close();
  return files;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = path.resolve(process.argv[2] || path.join(REPO_ROOT, 'docs', 'screenshots'));
  const harness = await startWizardHarness();
  try {
    for (const f of await captureWizardSteps(harness, dir)) console.log(f);
  } finally {
    await harness.close();
  }
}
