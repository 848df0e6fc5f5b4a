/*
 * Vornak Plotmere boot curtain: covers the vendor's chart application with the boot screen and
 * carries on the boot page's progress until the chart has drawn (or a time limit passes), so the
 * start reads as one boot. It lives in a shadow root, out of the page's reach.
 */
(function () {
  'use strict';

  var VENDOR_HOST = 'vornak.example';
  var VENDOR_ORIGIN = 'https://vornak.example';
  var VENDOR_APP_ORIGIN = 'https://app.vornak.example';

  var HOST_ID = 'vornak-boot-curtain';
  var COMPLETED_KEY = 'vornak_boot_curtain_completed';
  var FAVICON_SRC = '__EMBEDDED_FAVICON_DATA_URI__';

  var BOOT_FILL_MS = 2450;
  var BOOT_PCT_CAP = 96;
  var MIN_TOTAL_BOOT_MS = 2800;
  var MAX_TOTAL_BOOT_MS = 7200;
  var HANDOFF_MAX_AGE_MS = 12000;
  var CANVAS_SETTLE_MS = 600;
  var EASE_OUT = 'cubic-bezier(0.16, 1, 0.3, 1)';
  var PAPER_HEX = '#090d16';
  var SLOGAN_JOIN = ' \u00A0 ';

  var DICT = {
    vi: {
      status: 'Đang khởi động',
      slogan: 'SOI MỌI SÓNG' + SLOGAN_JOIN + 'GIÓNG MỌI LỆNH',
      lead: 'Tín hiệu dẫn đường phân tích kỹ thuật đa khung biểu đồ.',
      desc: 'Đang đồng bộ danh mục theo dõi và bảo mật phiên làm việc…',
      s1L: 'Bước 01', s1T: 'Khởi tạo lõi đồ thị v1.10.4.0',
      s2L: 'Bước 02', s2T: 'Thiết lập kênh bảo mật',
      s3L: 'Bước 03', s3T: 'Đồng bộ dữ liệu thị trường…',
      done: 'Hoàn tất',
      loading: 'Đang tải',
      colophon: 'Vornak Plotmere v1.10.4.0 — © Vornak Team. Bảo lưu mọi quyền.',
      minT: 'Thu nhỏ', maxT: 'Phóng to', resT: 'Khôi phục kích thước', closeT: 'Đóng'
    },
    en: {
      status: 'Initializing',
      slogan: 'LIGHT UP ALL WAVES' + SLOGAN_JOIN + 'LIGHT UP YOUR TRADES',
      lead: 'Multi-chart technical analysis navigation Plotmere.',
      desc: 'Syncing watchlists and secure workspace session…',
      s1L: 'Step 01', s1T: 'Initialize chart engine v1.10.4.0',
      s2L: 'Step 02', s2T: 'Establish secure channel',
      s3L: 'Step 03', s3T: 'Syncing live market data…',
      done: 'Completed',
      loading: 'Loading',
      colophon: 'Vornak Plotmere v1.10.4.0 — © Vornak Team. All rights reserved.',
      minT: 'Minimize', maxT: 'Maximize', resT: 'Restore down', closeT: 'Close'
    }
  };

  var RINGS = [[105, 95, 46], [755, 110, 52], [115, 235, 42], [745, 245, 48], [210, 335, 44], [655, 340, 50]];
  var RING_ZONES = [[65, 175, 60, 310], [685, 795, 60, 310], [95, 765, 255, 450]];

  // The boot page's style sheet for the shadow root (px, never rem: rem follows the vendor's page).
  var CSS = [
    ':host{all:initial}*,*::before,*::after{box-sizing:border-box}[hidden]{display:none!important}',
    '.frame{--paper:oklch(12% 0.018 258);--paper-2:oklch(15.5% 0.022 256);--ink:oklch(95% 0.014 85);',
    '--ink-2:oklch(83% 0.02 250);--muted:oklch(66% 0.028 252);--rule:oklch(26% 0.028 255);--rule-2:oklch(37% 0.04 78);',
    '--accent:oklch(80% 0.155 76);--accent-2:oklch(86% 0.14 82);position:relative;display:grid;',
    'grid-template-rows:auto 1fr auto;',
    'height:100%;overflow:hidden;isolation:isolate;background:var(--paper);color:var(--ink);',
    'font:14px/1.5 "Plus Jakarta Sans","IBM Plex Sans",sans-serif;user-select:none}',
    '.frame::before{content:"";position:absolute;inset:0;z-index:-1;pointer-events:none;background:radial-gradient(',
    'ellipse 70% 55% at 50% 46%,oklch(22% 0.045 76 / 0.42),transparent 72%),linear-gradient(to right,',
    'oklch(26% 0.028 255 / 0.5) 1px,transparent 1px) 0 0 / 48px 48px,linear-gradient(to bottom,',
    'oklch(26% 0.028 255 / 0.5) 1px,transparent 1px) 0 0 / 48px 48px;',
    'mask-image:radial-gradient(ellipse 80% 70% at 50% 48%,#000 30%,transparent 100%)}',
    '.mono{font-family:"JetBrains Mono",ui-monospace,monospace;font-variant-numeric:tabular-nums}',
    '.plotmere-rail{display:flex;align-items:center;gap:10px;height:40px;padding:0 8px 0 14px;',
    'background:var(--paper-2);border-bottom:1px solid var(--rule)}',
    '.rail-brand{display:flex;align-items:center;gap:9px;min-width:0;white-space:nowrap}',
    '.rail-icon{width:16px;height:16px;display:block;flex:none}',
    '.rail-title{font-size:13px;font-weight:600}',
    '.rail-version{font-size:11px;color:var(--muted);padding:1px 6px;border:1px solid var(--rule)}',
    '.status-pill{display:inline-flex;align-items:center;gap:7px;height:22px;margin-left:4px;padding:0 10px 0 8px;',
    'font-size:11px;font-weight:600;letter-spacing:0.04em;color:oklch(76% 0.14 242);background:oklch(21% 0.045 245);',
    'border:1px solid oklch(76% 0.14 242 / 0.28)}',
    '.status-dot{width:6px;height:6px;border-radius:50%;background:currentColor;box-shadow:0 0 6px currentColor}',
    '.rail-drag{flex:1 1 auto;align-self:stretch;min-height:24px}.rail-actions{display:none}',
    '.stage{display:grid;place-items:center;min-height:0;padding:clamp(12px, 3.2vh, 44px) clamp(12px, 3vw, 40px)}',
    '.stage-card{position:relative;width:100%;max-width:860px;',
    'padding:clamp(16px, 3.4vh, 34px) clamp(18px, 3.6vw, 40px) clamp(16px, 3.2vh, 30px);',
    'background:var(--paper-2);border:1px solid var(--rule)}',
    '.stage-card::before,.stage-card::after{content:"";position:absolute;width:14px;height:14px;',
    'pointer-events:none;border:0 solid var(--accent)}',
    '.stage-card::before{top:-1px;left:-1px;border-top-width:2px;border-left-width:2px}',
    '.stage-card::after{right:-1px;bottom:-1px;border-right-width:2px;border-bottom-width:2px}',
    '.ambient-rings{position:absolute;inset:0;width:100%;height:100%;z-index:0;overflow:hidden;pointer-events:none}',
    '.ambient-gold-ring{fill:none;stroke:var(--accent);stroke-width:1.4;vector-effect:non-scaling-stroke;',
    'opacity:0;transform-box:fill-box;transform-origin:center;animation:ring-swell 3.2s cubic-bezier(0.16, 1, 0.3, 1) infinite}',
    '@keyframes ring-swell{0%{transform:scale(0.35);opacity:0}22%{opacity:0.78}100%{transform:scale(1.75);opacity:0}}',
    '.stage-inner{position:relative;z-index:1}',
    '.hero{display:flex;flex-direction:column;align-items:center;text-align:center}',
    '.azimuth-dial{position:relative;width:min(470px, 100%, 60vh);aspect-ratio:520 / 220;display:grid;',
    'place-items:center;overflow:hidden;background:var(--paper);border:1px solid var(--rule-2)}',
    '.dial-art{position:absolute;inset:0;width:100%;height:100%}',
    '.dial-art *{fill:none;stroke:var(--rule);stroke-width:1;vector-effect:non-scaling-stroke}',
    '.boot-logo{position:relative;z-index:1;display:block;width:79%;max-width:370px;height:auto;',
    'aspect-ratio:640 / 276;object-fit:contain;filter:drop-shadow(0 6px 18px oklch(5% 0.02 258 / 0.7))}',
    '.beam-sweep{position:absolute;top:0;bottom:0;left:0;z-index:2;width:96px;',
    'background:linear-gradient(90deg,transparent 0%,oklch(80% 0.155 76 / 0.07) 30%,oklch(86% 0.14 82 / 0.24) 50%,',
    'oklch(80% 0.155 76 / 0.07) 70%,transparent 100%);mix-blend-mode:screen;',
    'animation:beam-sweep 2.6s cubic-bezier(0.65, 0, 0.35, 1) infinite alternate}',
    '@keyframes beam-sweep{0%{transform:translateX(-20%);opacity:0.35}50%{opacity:0.92}',
    '100%{transform:translateX(390%);opacity:0.35}}',
    '.slogan{margin:clamp(10px, 2.2vh, 22px) 0 0;font:600 clamp(21px, 3.5vh, 29px)/1.2 "Instrument Serif",',
    '"Playfair Display",Georgia,serif;letter-spacing:0.045em;text-wrap:balance;background:linear-gradient(92deg,var(--ink) 0%,',
    'var(--ink) 46%,var(--accent-2) 100%);background-clip:text;-webkit-text-fill-color:transparent}',
    '.lead{max-width:560px;margin:clamp(4px, 0.9vh, 8px) 0 0;font-size:14.5px;color:var(--ink-2)}',
    '.boot-panel{margin-top:clamp(14px, 3vh, 28px)}',
    '.progress-row{display:flex;align-items:baseline;justify-content:space-between;gap:16px;',
    'margin-bottom:8px;font-size:13px;color:var(--ink-2)}',
    '.progress-desc,.step-title,.colophon{min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}',
    '.progress-pct{flex:none;font-size:15px;font-weight:600;color:var(--ink)}',
    '.progress-track{position:relative;height:8px;overflow:hidden;background:var(--paper);',
    'box-shadow:inset 0 0 0 1px var(--rule)}',
    '.progress-fill{position:absolute;inset:0;transform-origin:0 50%;background:',
    'linear-gradient(90deg,oklch(80% 0.155 76 / 0.78),var(--accent) 70%,var(--accent-2))}',
    '.step-cards{display:grid;grid-template-columns:repeat(3, minmax(0, 1fr));gap:10px;',
    'margin-top:clamp(10px, 2vh, 16px)}',
    '.step-card{position:relative;padding:9px 12px 10px;text-align:left;background:var(--paper);',
    'border:1px solid var(--rule)}',
    '.step-card.is-current{background:oklch(22% 0.045 76);border-color:var(--rule-2)}',
    '.step-card.is-current::before{content:"";position:absolute;left:-1px;right:-1px;top:-1px;height:2px;',
    'background:var(--accent)}',
    '.step-head{display:flex;align-items:baseline;justify-content:space-between;gap:8px;font-size:11px;',
    'font-weight:600;letter-spacing:0.06em;text-transform:uppercase}',
    '.step-head span{color:var(--muted);white-space:nowrap}.is-current .step-head .st{color:var(--accent)}',
    '.step-card.is-done .step-head .st{color:oklch(78% 0.15 152)}',
    '.step-title{margin-top:3px;font-size:13px;font-weight:500;line-height:1.35}',
    '@media (max-width: 52rem){.step-cards{grid-template-columns:minmax(0, 1fr);gap:6px}}',
    '@media (min-width: 1800px) and (min-height: 1000px){.stage-card{zoom:1.2}}',
    '@media (min-width: 2200px) and (min-height: 1300px){.stage-card{zoom:1.4}}',
    '.plotmere-foot{display:flex;align-items:center;min-height:36px;padding:0 14px;font-size:11.5px;',
    'color:var(--muted);background:var(--paper-2);border-top:1px solid var(--rule)}',
    '@media (prefers-reduced-motion: reduce){*,*::before,*::after{animation-duration:0.01ms!important;',
    'animation-iteration-count:1!important;transition-duration:0.01ms!important}}'
  ].join('');

  function readLocal(key) {
    try { return localStorage.getItem(key); } catch (e) { return null; }
  }

  function isLang(v) {
    return v === 'vi' || v === 'en';
  }

  function calcBootPctFromElapsed(ms) {
    return ms > 0 ? Math.min(BOOT_PCT_CAP, Math.max(10, Math.round(10 + 86 * Math.min(1, ms / BOOT_FILL_MS)))) : 10;
  }

  function randBetween(lo, hi) {
    return Math.round(lo + Math.random() * (hi - lo));
  }

  function isVornakChart(loc) {
    var host = String(loc.hostname).toLowerCase();
    return (host === VENDOR_HOST || host.slice(-VENDOR_HOST.length - 1) === '.' + VENDOR_HOST) &&
      loc.pathname.indexOf('/chart') === 0;
  }

  // The vendor's page writes this storage too: show a stored logo only from a data image, the
  // vendor's origins or a path here. Browsers read "/\" as "//" and drop tabs and line breaks.
  function isSafeLogoSrc(v) {
    if (typeof v !== 'string' || /[\t\n\r]/.test(v)) return false;
    if (v.indexOf('data:image/') === 0 || v.indexOf(VENDOR_ORIGIN + '/') === 0 || v.indexOf(VENDOR_APP_ORIGIN + '/') === 0) return true;
    return v.charAt(0) === '/' && v.charAt(1) !== '/' && v.charAt(1) !== '\\';
  }

  function chooseLang(params) {
    var lang = params.get('vornak_lang');
    if (isLang(lang)) return lang;
    lang = readLocal('vornak_lang');
    if (isLang(lang)) return lang;
    if (String(readLocal('vornak_detected_country')).toUpperCase() === 'VN') return 'vi';
    var zone = '', nav = '';
    try { zone = Intl.DateTimeFormat().resolvedOptions().timeZone.toLowerCase(); } catch (e) {}
    try { nav = navigator.language.toLowerCase(); } catch (e) {}
    return /ho_chi_minh|saigon/.test(zone) || nav.indexOf('vi') === 0 ? 'vi' : 'en';
  }

  // Drops the hand-off parameters from the address in place; the rest stays as written.
  function dropHandoffParams(loc) {
    var kept = loc.search.slice(1).split('&').filter(function (part) {
      var name = part.split('=')[0];
      try { name = decodeURIComponent(name.replace(/\+/g, ' ')); } catch (e) {}
      return part && !/^vornak_(boot_ts|boot_pct|lang)$/.test(name);
    });
    history.replaceState(history.state, '', loc.pathname + (kept.length ? '?' + kept.join('&') : '') + loc.hash);
  }

  // Element builder (tag, class, attributes, children; "svg:" tags): no markup for Trusted Types
  // to block.
  function h(tag, cls, attrs, kids) {
    var node = tag.indexOf('svg:') === 0 ? document.createElementNS('http://www.w3.org/2000/svg', tag.slice(4)) : document.createElement(tag);
    if (cls) node.setAttribute('class', cls);
    Object.keys(attrs || {}).forEach(function (k) { node.setAttribute(k, attrs[k]); });
    (kids || []).forEach(function (kid) {
      node.appendChild(typeof kid === 'string' ? document.createTextNode(kid) : kid);
    });
    return node;
  }

  var STROKE = { fill: 'none', stroke: 'currentColor', 'stroke-width': '1.4' };

  // A 16 x 16 glyph of [tag, attributes] shapes.
  function glyph(id, shapes) {
    var svg = h('svg:svg', '', { viewBox: '0 0 16 16', 'aria-hidden': 'true' }, shapes.map(function (s) {
      return h('svg:' + s[0], '', Object.assign({}, STROKE, s[1]));
    }));
    if (id) svg.id = id;
    return svg;
  }

  function start() {
    var loc = window.location;
    if (!isVornakChart(loc)) return;

    var params = new URLSearchParams(loc.search);
    var hasBootParam = params.has('vornak_boot_ts') || params.has('vornak_boot_pct');
    try {
      if (!hasBootParam && sessionStorage.getItem(COMPLETED_KEY) === '1') return;
    } catch (e) { /* no storage: not completed */ }

    var now = Date.now();
    var stamp = Number(params.get('vornak_boot_ts') || 0);
    var bootStartEpochMs = (stamp > 0 && now - stamp >= 0 && now - stamp < HANDOFF_MAX_AGE_MS) ? stamp : now;
    var firstElapsed = Math.max(0, now - bootStartEpochMs);
    var curPct = calcBootPctFromElapsed(firstElapsed);
    var startScale = Math.min(0.96, Math.max(0.10, 0.10 + 0.86 * Math.min(1, firstElapsed / BOOT_FILL_MS)));
    var lang = chooseLang(params);
    var firstCanvasReadyAt = 0;
    var curtainClosing = false;

    if (hasBootParam && window.history && typeof window.history.replaceState === 'function') {
      try { dropHandoffParams(loc); } catch (e) {}
    }

    var t = DICT[lang];
    var logoSrc = readLocal('vornak_cached_boot_logo_' + lang) || '__EMBEDDED_LOGO_DATA_URI__';
    if (!isSafeLogoSrc(logoSrc)) logoSrc = '__EMBEDDED_LOGO_DATA_URI__';

    if (document.documentElement) document.documentElement.style.backgroundColor = PAPER_HEX;

    var host = document.createElement('div');
    host.id = HOST_ID;
    // Styles go through the CSSOM: a vendor policy without 'unsafe-inline' cannot refuse them.
    host.style.cssText = [
      'all:initial', 'display:block', 'position:fixed', 'inset:0', 'margin:0', 'padding:0', 'border:0',
      'z-index:2147483646', 'pointer-events:auto', 'opacity:1',
      'transition:opacity 240ms ' + EASE_OUT, 'background:' + PAPER_HEX, 'background:oklch(12% 0.018 258)'
    ].join(' !important;') + ' !important';
    var shadow = host.attachShadow({ mode: 'open' });
    var sheet = new CSSStyleSheet();
    sheet.replaceSync(CSS);
    shadow.adoptedStyleSheets = [sheet];

    var ringNodes = RINGS.map(function (c, k) {
      var ring = h('svg:circle', 'ambient-gold-ring', { cx: c[0], cy: c[1], r: c[2] });
      // Continue the boot page's rings in the phase they have reached since the boot start.
      ring.style.animationDelay = -((firstElapsed + 550 * k) % 3200) + 'ms';
      return ring;
    });
    var beam = h('span', 'beam-sweep', { id: 'cBeamSweep' });
    beam.style.animationDelay = -(firstElapsed % 5200) + 'ms';

    var dial = h('div', 'azimuth-dial', { id: 'cAzimuthDial' }, [
      h('svg:svg', 'dial-art', { viewBox: '0 0 520 220' }, [h('svg:g', '', { opacity: '0.65' }, [
        h('svg:circle', '', { cx: 260, cy: 110, r: 98, 'stroke-dasharray': '4 6' }),
        h('svg:circle', '', { cx: 260, cy: 110, r: 148 }),
        h('svg:circle', '', { cx: 260, cy: 110, r: 198, 'stroke-dasharray': '2 8' }),
        h('svg:line', '', { x1: 20, y1: 110, x2: 500, y2: 110, opacity: '0.45' })
      ])]),
      beam
    ]);

    var fill = h('div', 'progress-fill', { id: 'cFill' });
    fill.style.transition = 'none';
    fill.style.transform = 'scaleX(' + startScale.toFixed(4) + ')';
    var pctText = h('span', 'progress-pct mono', { id: 'cPct' }, [curPct + '%']);
    var cards = [1, 2, 3].map(function (n) {
      return h('div', 'step-card', { id: 'cCard' + n }, [
        h('div', 'step-head', {}, [h('span', '', {}, [t['s' + n + 'L']]), h('span', 'st', { id: 'cS' + n }, [t.loading])]),
        h('div', 'step-title', {}, [t['s' + n + 'T']])
      ]);
    });

    var dragArea = h('div', 'rail-drag', { id: 'cDrag' });
    var iconMax = glyph('cIconMax', [['rect', { x: '2.5', y: '2.5', width: '11', height: '11' }]]);
    var iconRes = glyph('cIconRes', [['rect', { x: '5.5', y: '1.5', width: '9', height: '9' }],
      ['rect', { x: '1.5', y: '5.5', width: '9', height: '9', fill: 'currentColor', 'fill-opacity': '0.18' }]]);
    iconRes.setAttribute('hidden', '');
    var btnMin = h('button', '', { id: 'cMin', title: t.minT }, [glyph('', [['path', { d: 'M3 8.5h10' }]])]);
    var btnMax = h('button', '', { id: 'cMax', title: t.maxT }, [iconMax, iconRes]);
    var btnClose = h('button', '', { id: 'cClose', title: t.closeT }, [glyph('', [['path', { d: 'M3.5 3.5l9 9M12.5 3.5l-9 9' }]])]);

    shadow.appendChild(h('div', 'frame', {}, [
      h('header', 'plotmere-rail', {}, [
        h('div', 'rail-brand', {}, [
          h('img', 'rail-icon', { src: FAVICON_SRC, width: 16, height: 16, alt: '' }),
          h('span', 'rail-title', {}, ['Vornak Plotmere']),
          h('span', 'rail-version mono', {}, ['v1.10.4.0']),
          h('span', 'status-pill', {}, [h('span', 'status-dot'), t.status])
        ]),
        dragArea,
        h('div', 'rail-actions', {}, [btnMin, btnMax, btnClose])
      ]),
      h('main', 'stage', {}, [h('section', 'stage-card', {}, [
        h('svg:svg', 'ambient-rings', { viewBox: '0 0 860 520', preserveAspectRatio: 'none' }, ringNodes),
        h('div', 'stage-inner', {}, [
          h('div', 'hero', {}, [dial, h('h1', 'slogan', {}, [t.slogan]), h('p', 'lead', {}, [t.lead])]),
          h('div', 'boot-panel', {}, [
            h('div', 'progress-row', {}, [h('span', 'progress-desc', {}, [t.desc]), pctText]),
            h('div', 'progress-track', {}, [fill]),
            h('div', 'step-cards', {}, cards)
          ])
        ])
      ])]),
      h('footer', 'plotmere-foot', {}, [h('span', 'colophon', {}, [t.colophon])])
    ]));

    var logo = h('img', 'boot-logo', { id: 'cLogo', width: 640, height: 276, alt: 'Vornak', draggable: 'false' });
    logo.addEventListener('error', function () {
      var d = logo.dataset;
      if (!d.fb1) {
        d.fb1 = '1';
        logo.src = '/assets/logo-vornak-full.png';
      } else if (!d.fb2) {
        d.fb2 = '1';
        logo.src = '/preview_boot/logo-vornak-full.png';
      }
    });
    logo.src = logoSrc;
    dial.insertBefore(logo, beam);

    function mountCurtainNow() {
      var root = document.documentElement;
      // Dark below the curtain too.
      if (root) root.style.backgroundColor = PAPER_HEX;
      if (document.getElementById(HOST_ID)) return;
      var parent = root || document.body;
      if (parent) parent.appendChild(host);
    }

    function remountSoon() {
      if (!curtainClosing) mountCurtainNow();
    }

    function nativeInvoke(cmd) {
      var invoke = window.__vornakNativeInvoke;
      if (typeof invoke !== 'function') return null;
      try {
        var answer = Promise.resolve(invoke(cmd, {}));
        answer.catch(function () { });
        return answer;
      } catch (e) {
        return null;
      }
    }

    function syncCurtainMaxIcon(maximized) {
      iconMax.toggleAttribute('hidden', !!maximized);
      iconRes.toggleAttribute('hidden', !maximized);
      btnMax.title = maximized ? t.resT : t.maxT;
    }

    function toggleMaximize() {
      var answer = nativeInvoke('app_window_toggle_maximize');
      if (answer) answer.then(function (state) { syncCurtainMaxIcon(state === true); }, function () { });
    }

    function onWindowMaximized(event) {
      var d = event.detail;
      if (d && typeof d === 'object' && 'maximized' in d) syncCurtainMaxIcon(d.maximized);
    }

    dragArea.addEventListener('mousedown', function (event) {
      if (event.button === 0) nativeInvoke('app_window_start_dragging');
    });
    dragArea.addEventListener('dblclick', toggleMaximize);
    btnMin.addEventListener('click', function () { nativeInvoke('app_window_minimize'); });
    btnMax.addEventListener('click', toggleMaximize);
    btnClose.addEventListener('click', function () { nativeInvoke('app_window_close'); });
    addEventListener('vornak:window-maximized', onWindowMaximized);

    ringNodes.forEach(function (ring, idx) {
      ring.addEventListener('animationiteration', function () {
        var z = RING_ZONES[(idx + randBetween(0, 2)) % 3];
        ring.setAttribute('cx', String(randBetween(z[0], z[1])));
        ring.setAttribute('cy', String(randBetween(z[2], z[3])));
        ring.setAttribute('r', String(randBetween(36, 54)));
      });
    });

    function renderCurtainPct(pct) {
      curPct = Math.max(curPct, Math.min(100, Math.max(10, Math.round(pct))));
      pctText.textContent = curPct + '%';
      var current = curPct < 38 ? 0 : curPct < 72 ? 1 : 2;
      var done = [curPct >= 38, curPct >= 72, curPct >= 100];
      for (var i = 0; i < 3; i += 1) {
        cards[i].querySelector('.st').textContent = done[i] ? t.done : t.loading;
        cards[i].classList.toggle('is-done', done[i]);
        cards[i].classList.toggle('is-current', i === current);
      }
    }

    // The vendor's chart is a canvas in #root: one of real size, standing a moment, means drawn.
    function checkUnderlyingChartAndWorkerReady() {
      var root = document.getElementById('root');
      if (!root) return false;
      var sized = [].some.call(root.getElementsByTagName('canvas'), function (c) {
        return c.clientWidth > 180 && c.clientHeight > 120;
      });
      if (!sized) return false;
      var now = Date.now();
      if (!firstCanvasReadyAt) firstCanvasReadyAt = now;
      return now - firstCanvasReadyAt >= CANVAS_SETTLE_MS;
    }

    function closeCurtain() {
      curtainClosing = true;
      renderCurtainPct(100);
      fill.style.transition = 'transform 160ms ' + EASE_OUT;
      fill.style.transform = 'scaleX(1)';
      try { sessionStorage.setItem(COMPLETED_KEY, '1'); } catch (e) {}
      setTimeout(function () {
        host.style.setProperty('opacity', '0', 'important');
        host.style.setProperty('pointer-events', 'none', 'important');
        setTimeout(function () {
          removeEventListener('vornak:window-maximized', onWindowMaximized);
          if (host.parentNode) host.parentNode.removeChild(host);
        }, 260);
      }, 180);
    }

    function tickCurtainFrame() {
      if (curtainClosing) return;
      mountCurtainNow();
      var elapsed = Math.max(0, Date.now() - bootStartEpochMs);
      var pct = calcBootPctFromElapsed(elapsed);
      if (pct > curPct && curPct < BOOT_PCT_CAP) renderCurtainPct(pct);
      var ready = checkUnderlyingChartAndWorkerReady();
      if (curPct >= BOOT_PCT_CAP && elapsed >= MIN_TOTAL_BOOT_MS && (ready || elapsed >= MAX_TOTAL_BOOT_MS)) {
        closeCurtain();
      } else {
        requestAnimationFrame(tickCurtainFrame);
      }
    }

    mountCurtainNow();
    if (!host.isConnected) requestAnimationFrame(remountSoon);
    document.addEventListener('readystatechange', remountSoon);
    document.addEventListener('DOMContentLoaded', remountSoon);

    renderCurtainPct(curPct);
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        if (curtainClosing) return;
        fill.style.transition = 'transform ' + Math.max(60, BOOT_FILL_MS - firstElapsed) + 'ms linear';
        fill.style.transform = 'scaleX(0.96)';
      });
    });
    requestAnimationFrame(tickCurtainFrame);
  }

  try {
    start();
  } catch (e) {
    // Whatever fails here, the vendor's page must still show.
  }
})();
