// Saves a screenshot of a page for a person to look at (tests never compare pixels).
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BUILD_DIR } from './paths.mjs';

export function screenshotDir() {
  return process.env.VORNAK_SCREENSHOT_DIR
    || (BUILD_DIR ? path.join(BUILD_DIR, 'test-screenshots') : path.join(tmpdir(), 'vornak-test-screenshots'));
}

// Writes <dir>/<name>.png (name may hold sub-folders) or to an absolute path; returns the path.
export async function saveScreenshot(page, name, { fullPage = false } = {}) {
  const file = path.isAbsolute(name) ? name : path.join(screenshotDir(), name.endsWith('.png') ? name : `${name}.png`);
  mkdirSync(path.dirname(file), { recursive: true });
  await page.screenshot({ path: file, fullPage });
  return file;
}
