// What the wizard page shows: its texts byte for byte, its colours and sizes, that it fits the
// 760 x 520 window on every step without scrolling, where text can be selected, and that its
// artwork keeps its place whether it loads or not. Also leaves one screenshot per step in the
// build folder for a person to look at.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';
import { screenshotDir } from '../../support/index.mjs';
import { captureWizardSteps } from './screenshots.mjs';
import { openWizard, startWizardHarness, closeWizards } from './wizard-page.mjs';

let harness;
before(async () => { harness = await startWizardHarness(); });
afterEach(closeWizards);
after(async () => { await harness?.close(); });

const CREDIT = '© 2026 Vornak Team';

// selector -> the exact text of every element it matches, in document order
const TEXTS = {
  '#page1 .sb-badge > strong': ['Vornak Plotmere v1.10.4.0'],
  '#page1 .sb-badge > span': [`64-bit Windows Native · ${CREDIT}`],
  '#page1 .wiz-pill': ['TRANG 1 / 6 · CHÀO MỪNG (WELCOME)'],
  '#page1 h1': ['Chào mừng bạn đến với Trình cài đặt Vornak Plotmere v1.10.4.0'],
  '#page1 .wiz-lead': ['Trình cài đặt sẽ thiết lập Vornak Plotmere v1.10.4.0 (64-bit) kèm trọn bộ Nhân trình duyệt Microsoft Edge WebView2 Chromium Runtime (211.3 MB) trên máy tính Windows của bạn.'],
  '#page1 .wiz-lead strong': ['Vornak Plotmere v1.10.4.0 (64-bit)', 'Microsoft Edge WebView2 Chromium Runtime (211.3 MB)'],
  '#page1 .wiz-group-title': ['Các thành phần tích hợp trong bộ cài đặt chính thức:', 'Hướng dẫn bắt đầu cài đặt'],
  '#page1 .feature-list li': [
    'Lõi ứng dụng Vornak Plotmere v1.10.4.0: Hỗ trợ lưới 1–16 biểu đồ đồng bộ Crosshair & Timeline 60 FPS.',
    'Nhân trình duyệt WebView2 Chromium Runtime (211.3 MB): Hoạt động độc lập trên mọi máy tính Windows.',
    'Hệ thống Biểu tượng & Lối tắt chuẩn Windows: Tự động gắn biểu tượng Ngọn Hải Đăng 7 tầng sắc nét.',
    'Bảo mật toàn vẹn cấp độ phần cứng: Kiểm soát luồng thực thi Control Flow Guard (CFG) & cô lập DLL.',
  ],
  '#page1 .feature-list li strong': [
    'Lõi ứng dụng Vornak Plotmere v1.10.4.0:', 'Nhân trình duyệt WebView2 Chromium Runtime (211.3 MB):',
    'Hệ thống Biểu tượng & Lối tắt chuẩn Windows:', 'Bảo mật toàn vẹn cấp độ phần cứng:',
  ],
  '#page1 .wiz-note': ['Nhấn nút Tiếp theo (Next >) bên dưới để xem Quy định sử dụng của Vornak và chọn thư mục cài đặt.'],
  '#page1 .wiz-note strong': ['Tiếp theo (Next >)'],

  '#page2 .wiz-banner h2': ['Trang 2 / 6: Quy Định & Điều Khoản Sử Dụng Của Vornak'],
  '#page2 .wiz-banner p': ['Vui lòng đọc kỹ và xác nhận đồng ý với quy định của Vornak trước khi tiếp tục cài đặt'],
  'label:has(#radAgree)': ['Tôi đã đọc và đồng ý với toàn bộ Quy định & Điều khoản sử dụng của Vornak'],
  'label:has(#radDecline)': ['Tôi không đồng ý với Quy định sử dụng (Không thể tiếp tục cài đặt)'],

  '#page3 .wiz-banner h2': ['Trang 3 / 6: Chọn Nơi Cài Đặt (Destination Folder)'],
  '#page3 .wiz-banner p': ['Chọn thư mục lưu trữ Vornak Plotmere v1.10.4.0 và kiểm tra dung lượng ổ cứng'],
  '#page3 .wiz-group-title': [
    'Thư mục cài đặt đích trên máy tính:', 'Thông số dung lượng ổ đĩa (Disk Space Requirements):',
    'Lưu ý về quyền truy cập thư mục Windows',
  ],
  '#btnResetDir': ['Khôi phục mặc định'],
  '#btnBrowseDir': ['Duyệt... (Browse...)'],
  '#page3 .disk-caption': ['Dung lượng cần thiết (App + WebView2 Runtime):', 'Dung lượng trống khả dụng trên ổ đĩa đích:'],
  '#page3 .disk-figure': ['238.5 MB (244,224 KB)', 'Đang kiểm tra ổ đĩa... (Đủ điều kiện cài đặt)'],
  '#page3 .wiz-note': ['Thư mục mặc định trong AppData\\Local\\Programs\\Vornak Plotmere giúp cài đặt và cập nhật tức thì mà không làm gián đoạn quyền quản trị Windows.'],
  '#page3 .wiz-note strong': ['AppData\\Local\\Programs\\Vornak Plotmere'],

  '#page4 .wiz-banner h2': ['Trang 4 / 6: Tùy Chọn Hiển Thị Lối Tắt & Sẵn Sàng Cài Đặt'],
  '#page4 .wiz-banner p': ['Chọn nơi tạo biểu tượng truy cập nhanh trên Desktop, Start Menu và kiểm tra trước khi cài đặt'],
  '#page4 .option-title': [
    'Hiển thị ngoài Màn hình chính (Desktop)', 'Hiển thị trong Start Menu Programs',
    'Giải nén kèm nhân Chromium Runtime', 'Đăng ký vào Windows Installed Apps',
  ],
  '#page4 .option-caption': [
    'Tạo biểu tượng Vornak Plotmere.lnk trên Desktop', 'Ghim lối tắt vào danh sách ứng dụng Start Menu',
    'Kèm bộ thư viện Microsoft Edge WebView2 (211.3 MB)', 'Hiển thị trong danh sách Quản lý Ứng dụng của Windows',
  ],
  '#page4 .wiz-group-title': ['Tóm tắt cấu hình đã chọn (Nhấn "Cài đặt ngay (Install)" để bắt đầu):'],
  '#page4 dt': ['Thư mục cài đặt đích:', 'Lối tắt & Thành phần:'],

  '#page5 .wiz-banner h2': ['Trang 5 / 6: Đang Giải Nén & Cài Đặt Hệ Thống'],
  '#page5 .wiz-banner p': ['Vui lòng chờ trong giây lát khi trình cài đặt giải nén dữ liệu và tạo lối tắt Windows'],
  '#txtProgStatus': ['Đang chuẩn bị giải nén gói cài đặt...'],
  '#txtProgPct': ['0%'],
  '#boxInstallLog > *': [`[Vornak Setup Engine v1.10.4.0 · ${CREDIT}] Sẵn sàng giải nén bộ cài đặt 64-bit...`],

  '#page6 .sb-badge > strong': ['CÀI ĐẶT THÀNH CÔNG 100%'],
  '#page6 .sb-badge > span': [`Vornak Plotmere v1.10.4.0 · ${CREDIT}`],
  '#page6 .wiz-pill': ['TRANG 6 / 6 · HOÀN TẤT CÀI ĐẶT (FINISH)'],
  '#page6 h1': ['Cài đặt Vornak Plotmere v1.10.4.0 hoàn tất!'],
  '#page6 .wiz-lead': ['Vornak Plotmere v1.10.4.0 (64-bit) cùng các lối tắt ngoài Màn hình chính (Desktop) và Start Menu đã sẵn sàng sử dụng trên máy tính của bạn.'],
  '#page6 .wiz-lead strong': ['Vornak Plotmere v1.10.4.0 (64-bit)'],
  '#page6 .wiz-group-title': ['Thông tin bản cài đặt đã hoàn tất:'],
  '#page6 dt': ['Thư mục đã cài đặt:', 'Trạng thái nhân đồ họa:'],
  '#page6 dd:not(#doneInstallDir)': ['Microsoft Edge WebView2 Chromium Runtime (64-bit) đã kích hoạt.'],
  'label:has(#chkLaunchNow) .option-title': ['Khởi chạy Vornak Plotmere v1.10.4.0 ngay sau khi đóng trình cài đặt'],
  'label:has(#chkLaunchNow) .option-caption': ['Tự động mở ứng dụng ngay khi bạn nhấn nút Hoàn tất (Finish)'],

  '#txtFooterStep': [`Vornak Setup Wizard v1.10.4.0 · ${CREDIT} · Bước 1 / 6`],
  '#btnUninstallOld': ['Gỡ bản cũ (Uninstall)'],
  '#btnBack': ['< Quay lại (Back)'],
  '#btnNext': ['Tiếp theo (Next >)'],
  '#btnCancel': ['Hủy bỏ (Cancel)'],
};

// [selector, src attribute, alt] of every picture
const IMAGES = [
  ...[1, 6].flatMap((n) => [
    [`#page${n} .sb-wordmark`, 'wiz_brand_full.png', 'VORNAK'],
    [`#page${n} .sb-beacon`, 'wiz_beacon_glow.png', 'Vornak Beacon'],
  ]),
  ...[2, 3, 4, 5].flatMap((n) => [
    [`#page${n} .bn-wordmark`, 'wiz_brand_full.png', 'VORNAK'],
    [`#page${n} .bn-beacon`, 'wiz_beacon_glow.png', 'Beacon'],
  ]),
];

const PROPERTIES = {
  '--brand-navy-start': '#071022', '--brand-navy-mid': '#0d2142', '--brand-navy-end': '#132f5e',
  '--win-bg': '#f3f6fb', '--win-surface': '#ffffff', '--win-surface-sub': '#f8fafc',
  '--win-footer-bg': '#e9eef6', '--win-border': '#cbd5e1', '--text-primary': '#0f172a',
  '--text-secondary': '#334155', '--text-muted': '#64748b', '--win-accent': '#0067c0',
  '--win-accent-hover': '#005a9e', '--win-up': '#0f7b3f',
};

describe('texts', () => {
  test('document, visible texts and initial states are exact', async () => {
    const { page } = await openWizard(harness);
    assert.equal(await page.title(), 'Vornak Plotmere v1.10.4.0 — Setup Wizard');
    assert.equal(await page.getAttribute('html', 'lang'), 'vi');
    for (const [selector, texts] of Object.entries(TEXTS)) {
      const got = await page.$$eval(selector, (els) => els.map((e) => e.textContent));
      assert.deepEqual(got, texts, selector);
    }
    const initial = await page.evaluate(() => ({
      dir: inpInstallDir.value,
      radios: [radAgree.value, radAgree.name, radAgree.checked, radDecline.value, radDecline.name, radDecline.checked],
      boxes: [chkDesktop, chkStartMenu, chkRuntime, chkRegistry, chkLaunchNow].map((b) => b.checked),
      progress: [progNative.max, progNative.value],
      free: txtFreeDiskSpace.className.split(' ').includes('disk-ok'),
      state: [curStep, defaultDir, installedExePath],
      root: !!document.getElementById('vornak-setup-wizard-root'),
    }));
    assert.deepEqual(initial, {
      dir: 'C:\\Users\\Public\\Programs\\Vornak Plotmere',
      radios: ['agree', 'vornakLicense', false, 'decline', 'vornakLicense', true],
      boxes: [true, true, true, true, true],
      progress: [100, 0],
      free: true,
      state: [1, 'C:\\Users\\Public\\Programs\\Vornak Plotmere', ''],
      root: true,
    });
  });

  test('the terms have four numbered sections, each a heading and one paragraph', async () => {
    const { page } = await openWizard(harness);
    const sections = await page.$$eval('#boxLicenseText > *', (els) => els.map((e) => [e.tagName, e.textContent]));
    assert.deepEqual(sections.map(([tag]) => tag), ['H3', 'P', 'H3', 'P', 'H3', 'P', 'H3', 'P']);
    sections.filter(([tag]) => tag === 'H3').forEach(([, text], i) => assert.match(text, new RegExp(`^${i + 1}\\. \\S`)));
    for (const [, text] of sections.filter(([tag]) => tag === 'P')) assert.ok(text.length > 200, text);
    const all = sections.map(([, t]) => t).join('\n');
    assert.match(all, /sở hữu trí tuệ/);
    assert.match(all, /tài khoản/);
    assert.match(all, /gói thuê bao/);
    assert.match(all, /lời khuyên đầu tư, tư vấn tài chính/);
    assert.match(all, /chính sách an toàn hệ thống/);
  });

  test('every text is in composed (NFC) form, so Vietnamese letters match byte for byte', async () => {
    const { page } = await openWizard(harness);
    const text = await page.evaluate(() => document.documentElement.textContent + document.title);
    assert.equal(text, text.normalize('NFC'));
    // The few typographic characters that must be exactly these code points.
    assert.ok(text.includes('1\u201316'));
    assert.ok(!text.includes('\u2026'), 'no single-character ellipsis in the page texts');
  });

  test('pictures are relative to the page, with their alternative texts, and load as the real assets', async () => {
    const { page } = await openWizard(harness, { realArt: true });
    const got = [];
    for (const [selector] of IMAGES) {
      got.push(await page.$eval(selector, (img) => [img.getAttribute('src'), img.alt, img.naturalWidth, img.naturalHeight]));
    }
    assert.deepEqual(got, IMAGES.map(([, src, alt]) => [src, alt, ...(src === 'wiz_brand_full.png' ? [1920, 819] : [1254, 1254])]));
    assert.equal(await page.$$eval('img', (imgs) => imgs.length), IMAGES.length);
  });
});

describe('look', () => {
  test('custom properties, fonts and the window frame', async () => {
    const { page } = await openWizard(harness);
    const got = await page.evaluate((names) => {
      const root = getComputedStyle(document.documentElement);
      const props = Object.fromEntries(names.map((n) => [n, root.getPropertyValue(n).trim()]));
      const body = getComputedStyle(document.body);
      const frame = document.getElementById('vornak-setup-wizard-root');
      const fs = getComputedStyle(frame);
      const r = frame.getBoundingClientRect();
      const mono = ['#inpInstallDir', '.disk-figure', '#txtFreeDiskSpace', '#boxInstallLog']
        .map((s) => getComputedStyle(document.querySelector(s)).fontFamily.split(',')[0].trim());
      return {
        props,
        font: [body.fontFamily, body.fontSize, body.lineHeight],
        frame: [fs.borderTopWidth, fs.borderTopStyle, fs.borderTopColor, fs.borderLeftColor, fs.borderBottomWidth, fs.borderRightWidth],
        rect: [r.left, r.top, r.width, r.height],
        mono,
        free: getComputedStyle(document.getElementById('txtFreeDiskSpace')).color,
      };
    }, Object.keys(PROPERTIES));
    assert.deepEqual(got.props, PROPERTIES);
    assert.deepEqual(got.font, ['"Segoe UI Variable Display", "Segoe UI", system-ui, sans-serif', '13px', '18.85px']);
    assert.deepEqual(got.frame, ['1px', 'solid', 'rgb(148, 163, 184)', 'rgb(148, 163, 184)', '1px', '1px']);
    assert.deepEqual(got.rect, [0, 0, 760, 520]);
    assert.deepEqual(got.mono, ['Consolas', 'Consolas', 'Consolas', 'Consolas']);
    assert.equal(got.free, 'rgb(15, 123, 63)');
  });

  // Measures the shown step: fixed sizes, buttons, and anything that would not fit.
  const measure = (page) => page.evaluate(() => {
    const active = document.querySelector('.wiz-page.is-active');
    const box = (sel) => {
      const e = active.querySelector(sel);
      if (!e) return null;
      const r = e.getBoundingClientRect();
      return [Math.round(r.width * 100) / 100, Math.round(r.height * 100) / 100];
    };
    const scroller = document.scrollingElement;
    window.scrollTo(0, 10000);
    const overflow = [];
    for (const e of [...active.querySelectorAll('.wiz-content, .wiz-body, .wiz-group, .option, .wiz-banner-text'), document.querySelector('.wiz-footer')]) {
      if (e.scrollHeight > e.clientHeight + 1 || e.scrollWidth > e.clientWidth + 1) overflow.push(e.className || e.id);
    }
    const footer = document.querySelector('.wiz-footer').getBoundingClientRect();
    const buttons = [...document.querySelectorAll('.wiz-footer .btn, .wiz-page.is-active .btn')]
      .filter((b) => getComputedStyle(b).display !== 'none')
      .map((b) => {
        const r = b.getBoundingClientRect();
        const s = getComputedStyle(b);
        return { id: b.id, w: r.width, h: r.height, opacity: s.opacity, disabled: b.disabled, bg: s.backgroundColor, color: s.color };
      });
    return {
      page: [scroller.scrollWidth, scroller.scrollHeight, window.scrollX, window.scrollY],
      footer: [footer.top, footer.height],
      sidebar: box('.wiz-sidebar'),
      sbWordmark: box('.sb-wordmark'),
      sbBeacon: box('.sb-beacon'),
      banner: box('.wiz-banner'),
      bnWordmark: box('.bn-wordmark'),
      bnBeacon: box('.bn-beacon'),
      terms: box('#boxLicenseText'),
      log: box('#boxInstallLog'),
      progress: box('#progNative'),
      overflow,
      buttons,
    };
  });

  test('every step fits the window, with its fixed sizes', async () => {
    const { page } = await openWizard(harness, { realArt: true });
    const steps = {};
    for (let n = 1; n <= 6; n++) {
      await page.evaluate((s) => window.__showSetupPage(s), n);
      // Long texts must still fit: a long folder in every place that shows it.
      await page.evaluate(() => window.__onBrowseSelected('C:\\Users\\Nguyễn Thị Phương Thảo\\AppData\\Local\\Programs\\Vornak Plotmere', '1843.7 GB khả dụng trên C: (Đủ điều kiện cài đặt)'));
      steps[n] = await measure(page);
    }
    for (const [n, m] of Object.entries(steps)) {
      const split = n === '1' || n === '6';
      assert.deepEqual(m.page, [760, 520, 0, 0], `step ${n}: the page never scrolls`);
      assert.deepEqual(m.footer, [520 - 1 - 56, 56], `step ${n}: footer`);
      assert.deepEqual(m.overflow, [], `step ${n}: content that does not fit`);
      if (split) {
        assert.deepEqual(m.sidebar, [240, 520 - 2 - 56], `step ${n}: sidebar`);
        assert.equal(m.sbWordmark[0], 196, `step ${n}: wordmark width`);
        assert.equal(m.sbBeacon[1], 195, `step ${n}: beacon height`);
        assert.equal(m.banner, null);
      } else {
        assert.deepEqual(m.banner, [760 - 2, 68], `step ${n}: banner`);
        assert.equal(m.bnWordmark[1], 38, `step ${n}: banner wordmark height`);
        assert.equal(m.bnBeacon[1], 44, `step ${n}: banner beacon height`);
        assert.equal(m.sidebar, null);
      }
      for (const b of m.buttons) {
        assert.ok(b.w >= 104 && b.h >= 32, `step ${n}: ${b.id} is ${b.w} x ${b.h}`);
        assert.equal(b.opacity, b.disabled ? '0.45' : '1', `step ${n}: ${b.id} opacity`);
      }
    }
    assert.equal(steps[2].terms[1], 218);
    assert.equal(steps[5].log[1], 195);
    assert.equal(steps[5].progress[1], 18);
    const primary = steps[3].buttons.filter((b) => b.id === 'btnNext' || b.id === 'btnBrowseDir');
    assert.deepEqual(primary.map((b) => [b.id, b.bg, b.color]).sort(), [
      ['btnBrowseDir', 'rgb(0, 103, 192)', 'rgb(255, 255, 255)'],
      ['btnNext', 'rgb(0, 103, 192)', 'rgb(255, 255, 255)'],
    ]);
  });

  test('navy frames: sidebar and banner gradients, banner line and heading', async () => {
    const { page } = await openWizard(harness);
    const got = await page.evaluate(() => {
      const side = getComputedStyle(document.querySelector('#page1 .wiz-sidebar'));
      const banner = getComputedStyle(document.querySelector('#page3 .wiz-banner'));
      const h2 = getComputedStyle(document.querySelector('#page3 .wiz-banner h2'));
      const sub = getComputedStyle(document.querySelector('#page3 .wiz-banner p'));
      const log = getComputedStyle(document.getElementById('boxInstallLog'));
      return {
        side: side.backgroundImage,
        banner: [banner.backgroundImage, banner.borderBottomWidth, banner.borderBottomColor],
        h2: [h2.fontSize, h2.fontWeight, h2.color],
        sub: sub.color,
        log: [log.backgroundColor, log.color, log.fontSize],
      };
    });
    assert.match(got.side, /^linear-gradient\(rgb\(7, 16, 34\) 0%, rgb\(13, 33, 66\) 54%, rgb\(19, 47, 94\) 100%\)$/);
    assert.match(got.banner[0], /^linear-gradient\(90deg, rgb\(7, 16, 34\) 0%, .*rgb\(21, 53, 104\) 100%\)$/);
    assert.deepEqual(got.banner.slice(1), ['2px', 'rgb(2, 132, 199)']);
    assert.deepEqual(got.h2, ['15px', '700', 'rgb(255, 255, 255)']);
    assert.equal(got.sub, 'rgb(203, 213, 225)');
    assert.deepEqual(got.log, ['rgb(11, 19, 36)', 'rgb(226, 232, 240)', '11.5px']);
  });

  test('text can be selected only in the terms and the folder input', async () => {
    const { page } = await openWizard(harness);
    const selectionAfterTripleClick = async (selector) => {
      await page.evaluate(() => window.getSelection().removeAllRanges());
      await page.click(selector, { clickCount: 3 });
      return page.evaluate(() => window.getSelection().toString().length > 0);
    };
    const got = {};
    got.title = await selectionAfterTripleClick('#page1 h1');
    got.lead = await selectionAfterTripleClick('#page1 .wiz-lead');
    got.footer = await selectionAfterTripleClick('#txtFooterStep');
    await page.click('#btnNext');
    got.terms = await selectionAfterTripleClick('#boxLicenseText p');
    got.banner = await selectionAfterTripleClick('#page2 .wiz-banner h2');
    await page.check('#radAgree');
    await page.click('#btnNext');
    got.caption = await selectionAfterTripleClick('#page3 .disk-caption');
    await page.click('#inpInstallDir', { clickCount: 3 });
    got.input = await page.evaluate(() => {
      const i = document.getElementById('inpInstallDir');
      return i.selectionEnd - i.selectionStart === i.value.length;
    });
    assert.deepEqual(got, { title: false, lead: false, footer: false, terms: true, banner: false, input: true, caption: false });
  });

  test('pictures that fail to load keep their boxes and hide their broken-image marks', async () => {
    const junk = Buffer.from('not a picture');
    const { page } = await openWizard(harness, { local: { '/wiz_brand_full.png': junk, '/wiz_beacon_glow.png': junk } });
    const first = await measure(page);
    assert.deepEqual([first.sbWordmark, first.sbBeacon], [[196, 84], [195, 195]]);
    assert.deepEqual(first.overflow, []);
    const hidden = await page.$$eval('img', (imgs) => imgs.map((i) => getComputedStyle(i).visibility));
    assert.deepEqual(hidden, IMAGES.map(() => 'hidden'));
    await page.evaluate(() => window.__showSetupPage(4));
    const banner = await measure(page);
    assert.deepEqual([banner.banner, banner.bnWordmark, banner.bnBeacon], [[758, 68], [89, 38], [44, 44]]);
  });

  test('a walk through all six steps raises no script error or policy violation', async () => {
    const dir = path.join(screenshotDir(), 'wizard');
    const { page, errors } = await openWizard(harness, { realArt: true });
    await page.click('#btnNext');
    await page.check('#radAgree');
    await page.click('#btnNext');
    await page.click('#btnBrowseDir');
    await page.click('#btnNext');
    await page.click('#btnNext');
    await page.evaluate(() => window.__onSetupProgress(50, 'x'));
    await page.evaluate(() => window.__onSetupDone('C:\\x.exe'));
    await page.click('#btnNext');
    assert.deepEqual(errors, []);
    // One picture of each step for a person to look at (nothing compares pixels).
    const files = await captureWizardSteps(harness, dir);
    assert.equal(files.length, 6);
  });
});
