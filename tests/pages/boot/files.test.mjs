// The stored forms of the terminal's local pages and of the boot curtain template: exact sizes,
// the placeholders the terminal fills in, clean UTF-8 with LF line ends, nothing fetched from
// outside the vendor's origins.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { REPO_ROOT } from '../../support/paths.mjs';
import { bootCurtainScript } from '../../support/vendor-server-pages.mjs';

const FILES = [
  { file: 'assets_splash/index.html', size: 45763 },
  { file: 'assets_splash/offline_splash.html', size: 4829 },
  { file: 'src/scripts/boot_curtain.js', size: 24229 },
];

const read = (file) => readFileSync(path.join(REPO_ROOT, file));

for (const { file, size } of FILES) {
  test(`${file}: ${size} bytes of UTF-8 with LF line ends`, () => {
    const bytes = read(file);
    assert.equal(bytes.length, size);
    const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
    assert.ok(!text.includes('\r'), 'no CR');
    assert.ok(!text.startsWith('\uFEFF'), 'no byte-order mark');
    assert.ok(text.endsWith('\n'));
  });

  test(`${file}: loads nothing from outside the vendor's origins`, () => {
    const text = read(file).toString('utf8');
    const hosts = new Set([...text.matchAll(/\b(?:https?|wss?):\/\/([a-z0-9.-]+)/gi)].map((m) => m[1].toLowerCase()));
    hosts.delete('www.w3.org'); // the SVG namespace name, never fetched
    assert.deepEqual([...hosts].filter((h) => h !== 'vornak.example' && h !== 'app.vornak.example'), []);
  });
}

test('the curtain template holds its placeholders inside single-quoted strings', () => {
  const text = read('src/scripts/boot_curtain.js').toString('utf8');
  const quoted = (name) => text.split(`'${name}'`).length - 1;
  const anywhere = (name) => text.split(name).length - 1;
  assert.deepEqual([anywhere('__EMBEDDED_FAVICON_DATA_URI__'), quoted('__EMBEDDED_FAVICON_DATA_URI__')], [1, 1]);
  assert.deepEqual([anywhere('__EMBEDDED_LOGO_DATA_URI__'), quoted('__EMBEDDED_LOGO_DATA_URI__')], [2, 2]);
});

test('the built curtain script carries the images as quoted data URIs and no placeholder', () => {
  const script = bootCurtainScript();
  assert.ok(!script.includes('__EMBEDDED_'));
  const favicon = read('assets_splash/favicon.png');
  const logo = read('assets_splash/logo-vornak-full.png');
  const uri = (png) => 'data:image/png;base64,' + png.toString('base64');
  const quoted = (png) => script.split(`'${uri(png)}'`).length - 1;
  assert.deepEqual([quoted(favicon), quoted(logo)], [1, 2]);
  assert.equal(Buffer.byteLength(script), 24229 - 29 - 2 * 26 + uri(favicon).length + 2 * uri(logo).length);
});
