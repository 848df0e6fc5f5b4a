/*
 * Produces, as strings, the page side of the IPC channel. make_invoke_key draws 16 random bytes
 * and turns them into text with z85_encode. host_script splices that key and the fixed global
 * names into a JavaScript template, and main_frame_only can wrap a script so it runs only in the
 * top frame and outside the blank start page. keys_equal checks a key a page sends back, and
 * answer_expression builds the call that settles a pending promise by its id.
 * replace_lone_surrogate_escapes rewrites JSON from a page before it is parsed strictly.
 */
#include "ipc_script.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <sys/random.h>

#include "vornak/win/platform.hpp"

namespace vornak::host::ipc {

namespace {
// Indexed by a base-85 digit from 0 to 84, so the order of the characters decides the encoding.
constexpr char kZ85[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

// The loop condition drops any bytes after the last full group of four, so callers pass multiples
// of 4; 16 bytes give 4 groups and 20 characters.
std::string z85_encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() / 4 * 5);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // Each group of four bytes is read big-endian into one 32-bit value.
        uint32_t v = (uint32_t(bytes[i]) << 24) | (uint32_t(bytes[i + 1]) << 16) | (uint32_t(bytes[i + 2]) << 8) |
                     uint32_t(bytes[i + 3]);
        char group[5];
        // Digits fill the group from the last position back, so the most significant digit comes
        // first; 85^5 exceeds 2^32, so five digits always suffice. For example, v = 85 gives digit
        // indices 0,0,0,1,0.
        for (int k = 4; k >= 0; --k) {
            group[k] = kZ85[v % 85];
            v /= 85;
        }
        out.append(group, 5);
    }
    return out;
}

std::string make_invoke_key() {
    std::array<uint8_t, 16> raw{};
    size_t got = 0;
    // getrandom may return fewer bytes than asked, so the loop keeps filling from the current
    // offset. EINTR retries, and any other error leaves got short, which falls through to
    // /dev/urandom.
    while (got < raw.size()) {
        const ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        got += size_t(n);
    }
    if (got < raw.size()) {
        if (FILE* f = std::fopen("/dev/urandom", "rb")) {
            // The fallback refills the whole buffer from the start, replacing any partial bytes,
            // and got becomes whatever count fread delivered.
            got = std::fread(raw.data(), 1, raw.size(), f);
            std::fclose(f);
        }
    }
    // Without randomness the pages' calls could not be told from forged ones.
    if (got < raw.size()) win::process().fast_fail("the window host could not read the system's random generator");
    return z85_encode(raw);
}

bool keys_equal(std::string_view a, std::string_view b) {
    // Different lengths return at once. For equal lengths, every byte pair is XORed into diff, so
    // the loop's length does not depend on where the first mismatch is.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string host_script(std::string_view key) {
    // Everything the script needs from the page's globals is taken at document start, before any
    // page code runs; the key only ever travels inside a string the script builds itself, so no
    // page override (JSON, toJSON, prototypes) can see it.
    std::string s = R"JS((function () {
  'use strict';
  var binding = window['@BINDING@'];
  try { delete window['@BINDING@']; } catch (e) {}
  if (window.top !== window || typeof binding !== 'function') return;
  var KEY = '@KEY@';
  var stringify = JSON.stringify;
  var isView = ArrayBuffer.isView;
  var ArrayBufferCtor = ArrayBuffer;
  var PromiseCtor = Promise;
  var StringCtor = String;
  var defineProperty = Object.defineProperty;
  var loc = window.location;
  var pending = Object.create(null);
  var nextId = 1;
  function noop() {}
  function post(cmd, args, resolve, reject) {
    var argsJson = '{}';
    var raw = false;
    try {
      if (args !== undefined && args !== null) {
        if (args instanceof ArrayBufferCtor || isView(args)) {
          raw = true;
          argsJson = 'null';
        } else {
          argsJson = stringify(args);
          if (typeof argsJson !== 'string') argsJson = '{}';
        }
      }
    } catch (e) {
      reject(StringCtor(e && e.message ? e.message : e));
      return;
    }
    var id = nextId++;
    pending[id] = { resolve: resolve, reject: reject };
    binding('{"key":"' + KEY + '","id":' + id + ',"cmd":' + stringify(StringCtor(cmd)) + ',"url":' +
            stringify(StringCtor(loc.href)) + ',"args":' + argsJson + (raw ? ',"raw":true' : '') + '}');
  }
  function invoke(cmd, args, options) {
    return new PromiseCtor(function (resolve, reject) { post(cmd, args, resolve, reject); });
  }
  function answer(id, ok, value) {
    var p = pending[id];
    if (!p) return;
    delete pending[id];
    if (ok) p.resolve(value); else p.reject(value);
  }
  defineProperty(window, '@ANSWER@', { value: answer });
  defineProperty(window, '@INTERNALS@', { value: { invoke: invoke } });
  // Drag regions: a press on the marked element itself (its children are left to the page).
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0) return;
    var t = e.target;
    if (!t || typeof t.hasAttribute !== 'function' || !t.hasAttribute('@DRAG@')) return;
    post(e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging', {}, noop, noop);
  });
})();
)JS";
    // Each search resumes after the text just inserted, so a replacement that contains its own
    // placeholder is not expanded again.
    auto replace_all = [&](std::string_view from, std::string_view to) {
        for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
            s.replace(pos, from.size(), to);
    };
    replace_all("@BINDING@", kBindingName);
    // The key is placed inside single quotes in the script; the Z85 alphabet has no quote or
    // backslash, so the key stays a plain string literal.
    replace_all("@KEY@", key);
    replace_all("@ANSWER@", kAnswerFunction);
    replace_all("@INTERNALS@", "__VORNAK_INTERNALS__");
    replace_all("@DRAG@", "data-vornak-drag-region");
    return s;
}

std::string main_frame_only(std::string_view script) {
    // Not in the host's own blank page, which a window shows only until its first page comes.
    std::string s =
        "if (window.top === window && !(location.protocol === 'data:' && location.hash.indexOf('#vornak-blank-') === 0)) "
        "(function () {\n";
    s += script;
    s += "\n}).call(window);\n";
    return s;
}

// The page evaluates the result as, for example, __VORNAK_IPC_ANSWER__(7, true, {"a":1}). The
// replace error handler swaps invalid UTF-8 for U+FFFD instead of throwing, so building an answer
// does not fail on bad text.
std::string answer_expression(uint64_t id, bool ok, const nlohmann::json& value) {
    std::string s(kAnswerFunction);
    s += '(';
    s += std::to_string(id);
    s += ok ? ", true, " : ", false, ";
    s += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    s += ')';
    return s;
}

// Scans one character at a time and tracks only whether it is inside a string literal; everything
// outside strings is copied unchanged.
std::string replace_lone_surrogate_escapes(std::string_view json) {
    auto hex4 = [&](size_t at, unsigned& out) {
        if (at + 4 > json.size()) return false;
        out = 0;
        for (size_t i = at; i < at + 4; ++i) {
            const char c = json[i];
            unsigned d;
            if (c >= '0' && c <= '9') d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
            else return false;
            out = out * 16 + d;
        }
        return true;
    };
    std::string out;
    out.reserve(json.size());
    bool in_string = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out += c;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out += c;
            continue;
        }
        if (c != '\\' || i + 1 >= json.size()) {
            out += c;
            continue;
        }
        unsigned unit;
        if (json[i + 1] != 'u' || !hex4(i + 2, unit)) {
            out += c;
            out += json[i + 1];
            ++i;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            unsigned low;
            if (i + 12 <= json.size() && json[i + 6] == '\\' && json[i + 7] == 'u' && hex4(i + 8, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
                out.append(json.substr(i, 12));
                i += 11;
                continue;
            }
            out += "\\ufffd";
            i += 5;
            continue;
        }
        // A low surrogate reached here had no high surrogate just before it, so it stands alone.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\ufffd";
            i += 5;
            continue;
        }
        // Escapes of code units that are not surrogates are copied as their six characters.
        out.append(json.substr(i, 6));
        i += 5;
    }
    return out;
}

}  // namespace vornak::host::ipc
