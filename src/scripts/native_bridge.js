// Vornak Plotmere native bridge: the page side of the native commands.
(function () {
"use strict";

var ALLOWED_IPC_CMDS = [
  "app_window_minimize", "app_window_toggle_maximize", "app_window_toggle_fullscreen",
  "app_window_close", "app_window_start_dragging", "app_open_detached_chart_window",
  "app_open_external_url", "fetch_tradingview_watchlists_silent"
];
var VENDOR_HOST = "vornak.example";
var LOCAL_ORIGIN_HOST = "vornak.localhost";
var TRADINGVIEW_WATCHLISTS_URL = "https://www.tradingview.com/api/v1/symbols_list/all/";
var FRAME_CSS_ID = "vornak-native-frame-css";
var ZOOM_KEY = "vornak_app_ui_zoom";
var WIN_ACTIONS = {
  "win:minimize": "app_window_minimize",
  "win:maximize": "app_window_toggle_maximize",
  "win:fullscreen": "app_window_toggle_fullscreen",
  "win:close": "app_window_close"
};
// Picks the clicks to hand over; the native side applies the full link rules.
var TELEGRAM_LINK = /^(?:tg:\/\/resolve\?|https:\/\/(?:t\.me|telegram\.me)\/[a-z0-9_])/i;
var UNSAFE_LINK_CHARS = /["'\\\0\r\n\s]/;
var ERROR_TITLE = /502|503|504|bad gateway|cloudflare|error|unavailable/i;
var GLYPH_OPEN = '<svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" aria-hidden="true">';
var GLYPH_RESTORE = GLYPH_OPEN + '<rect x="5.5" y="1.5" width="9" height="9"/>' +
  '<rect x="1.5" y="5.5" width="9" height="9" fill="currentColor" fill-opacity="0.18"/></svg>';
var GLYPH_MAXIMIZE = GLYPH_OPEN + '<rect x="2.5" y="2.5" width="11" height="11"/></svg>';
var isMaximized = false;
var pendingStartZoom = 0;

function noop() {}

function invoker(obj) {
  return obj && typeof obj.invoke === "function" ? obj : null;
}

function callNativeCmd(cmd, args) {
  var name = "";
  try { name = cmd == null ? "" : String(cmd); } catch {}
  if (ALLOWED_IPC_CMDS.indexOf(name) < 0) return Promise.reject("FORBIDDEN_IPC_CMD");
  try {
    var ipc = invoker(window.__VORNAK_INTERNALS__) || invoker(window.__VORNAK__ && window.__VORNAK__.core);
    if (ipc) return Promise.resolve(ipc.invoke(name, args == null ? {} : args));
  } catch {
    // A host that throws counts as no host.
  }
  return Promise.reject("NO_NATIVE_IPC");
}

function detectNearMaximized() {
  try {
    var s = window.screen;
    return s.availWidth > 0 && window.outerWidth >= s.availWidth - 12 && window.outerHeight >= s.availHeight - 12;
  } catch {
    return false;
  }
}

function syncMaximizeIcons(state) {
  isMaximized = !!state;
  try {
    window.dispatchEvent(new CustomEvent("vornak:window-maximized", { detail: { maximized: isMaximized } }));
    var iconMax = document.getElementById("iconWinMax"), iconRestore = document.getElementById("iconWinRestore");
    if (iconMax && iconRestore) {
      iconMax.toggleAttribute("hidden", isMaximized);
      iconRestore.toggleAttribute("hidden", !isMaximized);
    }
    var controls = document.querySelectorAll('[data-action="win:maximize"]');
    for (var i = 0; i < controls.length; i++) {
      controls[i].setAttribute("data-maximized", isMaximized ? "true" : "false");
      // While the page is still being read, a control may hold only the first of its own icons
      // (a resize can come between the two): rewriting it then would take that icon from the
      // page for good, so its content waits for the sync at DOMContentLoaded.
      if (document.readyState !== "loading" && !controls[i].querySelector("#iconWinRestore")) {
        controls[i].innerHTML = isMaximized ? GLYPH_RESTORE : GLYPH_MAXIMIZE;
      }
    }
  } catch {}
}

var frameCssWatch = null;

function injectNativeFrameCss() {
  try {
    var parent = document.head || document.documentElement;
    if (document.getElementById(FRAME_CSS_ID)) return;
    if (!parent) {
      watchForHead();
      return;
    }
    var style = document.createElement("style");
    style.id = FRAME_CSS_ID;
    style.textContent = ".win-controls, .rail-actions, #winMinimize, #winMaximize, #winClose { display: none !important; }";
    parent.appendChild(style);
  } catch {}
}

// At document start there is no document element yet. The start zoom goes in as soon as the
// parser has made it, and the frame rule as soon as it has made the head, so the page's first
// frame already has both: left to DOMContentLoaded, they would show the page first without them,
// and change the styles of a page that may be about to load, whose load then waits for a frame.
function watchForHead() {
  if (frameCssWatch || typeof MutationObserver !== "function") return;
  frameCssWatch = new MutationObserver(function () {
    if (pendingStartZoom && document.documentElement) {
      setZoomStyle(pendingStartZoom);
      pendingStartZoom = 0;
    }
    if (document.head) {
      stopWatchingForHead();
      injectNativeFrameCss();
    }
  });
  frameCssWatch.observe(document, { childList: true, subtree: true });
}

function stopWatchingForHead() {
  if (frameCssWatch) frameCssWatch.disconnect();
  frameCssWatch = null;
}

function setZoomStyle(value) {
  try { document.documentElement.style.zoom = (value / 100).toFixed(2); } catch {}
}

// An error page of the vendor's site goes back to the boot page, which retries from there.
function onDomContentLoaded() {
  stopWatchingForHead();
  injectNativeFrameCss();
  if (pendingStartZoom) setZoomStyle(pendingStartZoom);
  pendingStartZoom = 0;
  try {
    var host = String(location.hostname).toLowerCase();
    var vendor = host === VENDOR_HOST || host.slice(-VENDOR_HOST.length - 1) === "." + VENDOR_HOST;
    var appUi = document.getElementById("root") || document.getElementById("appRoot") ||
      document.querySelector(".native-chart-titlebar, .native-titlebar, .plotmere-rail");
    var body = document.body;
    if (vendor && !appUi && (ERROR_TITLE.test(document.title) || !body || body.children.length < 2)) {
      location.replace("http://" + LOCAL_ORIGIN_HOST + "/index.html?mode=offline");
      return;
    }
  } catch {}
  syncMaximizeIcons(detectNearMaximized());
}

function onClickCapture(ev) {
  try {
    var target = ev.target;
    if (!(target instanceof Element)) return;
    var control = target.closest('[data-action^="win:"]');
    var cmd = control && WIN_ACTIONS[control.getAttribute("data-action")];
    if (cmd) {
      ev.preventDefault();
      ev.stopPropagation();
      var reply = callNativeCmd(cmd, {});
      if (cmd === "app_window_toggle_maximize") reply.then(syncMaximizeIcons, noop);
      else reply.catch(noop);
      return;
    }
    var link = target.closest("a[href]");
    var href = link ? link.getAttribute("href").trim() : "";
    if (href === TRADINGVIEW_WATCHLISTS_URL || (TELEGRAM_LINK.test(href) && !UNSAFE_LINK_CHARS.test(href))) {
      ev.preventDefault();
      ev.stopPropagation();
      callNativeCmd("app_open_external_url", { url: href }).catch(noop);
    }
  } catch {}
}

function readStoredZoom() {
  try { return localStorage.getItem(ZOOM_KEY); } catch { return null; }
}

function applyAppZoom(value) {
  var n = Math.min(150, Math.max(70, Math.round(Number(value) || 100)));
  pendingStartZoom = 0;
  try { localStorage.setItem(ZOOM_KEY, String(n)); } catch {}
  setZoomStyle(n);
  return n;
}

function onKeyDownCapture(ev) {
  try {
    var key = ev.key, code = ev.code, ctrl = ev.ctrlKey || ev.metaKey;
    if (key === "F11") {
      ev.preventDefault();
      ev.stopImmediatePropagation();
      // A held key repeats; one press is one toggle.
      if (ev.repeat) return;
      window.__vornakLastF11HandledTs = Date.now();
      callNativeCmd("app_window_toggle_fullscreen", {}).then((fullscreen) => {
        window.dispatchEvent(new CustomEvent("vornak:window-fullscreen", { detail: { fullscreen: fullscreen } }));
        syncMaximizeIcons(detectNearMaximized());
      }, noop);
    } else if (key === "F5" || (ctrl && !ev.shiftKey && !ev.altKey && (key === "r" || key === "R"))) {
      ev.preventDefault();
      location.reload();
    } else if (ctrl && !ev.altKey) {
      var step = key === "+" || key === "=" || code === "NumpadAdd" ? 10
        : key === "-" || key === "_" || code === "NumpadSubtract" ? -10 : 0;
      if (step || (!ev.shiftKey && (key === "0" || code === "Numpad0"))) {
        ev.preventDefault();
        applyAppZoom(step ? (Number(readStoredZoom()) || 100) + step : 100);
      }
    }
  } catch {}
}

// Start: each step here is guarded on its own.
try {
  window.IS_NATIVE_SHELL_BUILD = true;
  localStorage.setItem("vornak_pc_app_mode", "native-app");
} catch {}
try {
  // Bound once, so the host's invoke also works when called detached.
  var internals = invoker(window.__VORNAK_INTERNALS__);
  if (internals && !internals.__vornakBoundInvoke) {
    internals.invoke = internals.invoke.bind(internals);
    internals.__vornakBoundInvoke = true;
  }
} catch {}
try { window.__vornakNativeInvoke = callNativeCmd; } catch {}
try { window.addEventListener("resize", () => syncMaximizeIcons(detectNearMaximized())); } catch {}
injectNativeFrameCss();
try { document.addEventListener("DOMContentLoaded", onDomContentLoaded); } catch {}
try { document.addEventListener("click", onClickCapture, true); } catch {}
try {
  // There is rarely a document element yet: the zoom then waits for it (see watchForHead).
  var stored = readStoredZoom();
  var startZoom = stored === null ? 100 : Number(stored);
  if (startZoom >= 70 && startZoom <= 150 && startZoom !== 100) {
    if (document.documentElement) setZoomStyle(startZoom);
    else pendingStartZoom = startZoom;
  }
} catch {}
try { window.addEventListener("keydown", onKeyDownCapture, true); } catch {}
})();
