// A desktop for headed runs of the real programs: a private X server (Xvfb), optionally with a
// window manager (openbox), and what a person would see on it: the screen's pixels (xwd), a
// window's place and size as the X server has them (xwininfo), its properties (xprop), and the
// screen's work area. Pictures are kept as { width, height, rgba } and can be written as PNG.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import zlib from 'node:zlib';
import { REPO_ROOT } from '../../support/paths.mjs';
import { screenshotDir } from '../../support/screenshot.mjs';
import { BUILD, onLines, waitFor } from './programs.mjs';

const run = promisify(execFile);

export const DESKTOP_TOOLS = ['/usr/bin/Xvfb', '/usr/bin/xwd', '/usr/bin/xprop', '/usr/bin/xwininfo'];
// Why a headed run cannot happen here, or null when it can.
export function missingDesktopTool({ windowManager = false } = {}) {
  for (const tool of [...DESKTOP_TOOLS, ...(windowManager ? ['/usr/bin/openbox'] : [])])
    if (!existsSync(tool)) return `${tool} is not installed`;
  return null;
}

// The command that runs a program on an X server of its own, under openbox when asked (the
// program starts once the window manager has taken the screen); the server ends with the program.
export function onDisplay(exe, args, { windowManager = false, screen = '1600x1000x24' } = {}) {
  return [path.join(REPO_ROOT, 'tools', 'with-display.sh'),
    [...(windowManager ? ['--wm'] : []), '--screen', screen, path.resolve(exe), ...args]];
}

// Starts an X server on a free display (it names the display itself, so runs beside each other
// never collide) and, when asked, openbox on it; resolves once the server (and the window manager)
// are there. env: the variables a program on that desktop needs.
export async function startDesktop({ width = 1920, height = 1080, windowManager = false } = {}) {
  // -noreset: the server would otherwise reset whenever its last client leaves (a check with
  // xprop before openbox has connected, say), and a connection made meanwhile fails.
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let serverLog = '';
  server.stderr.on('data', (d) => { serverLog += d; });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.on('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${serverLog.slice(-1000)}`)));
  });
  const env = { DISPLAY: `:${number}` };
  const desktop = {
    env,
    width,
    height,
    windowManager,
    wm: null,
    async stop() {
      for (const p of [desktop.wm, server]) {
        if (!p || p.exitCode !== null || p.signalCode !== null) continue;
        const gone = new Promise((resolve) => p.once('exit', resolve));
        p.kill('SIGTERM');
        await gone;
      }
    },
  };
  if (windowManager) {
    desktop.wm = spawn('openbox', [], { env: { ...process.env, ...env }, stdio: 'ignore' });
    await waitFor('openbox to manage the screen', async () => (await rootProperty(env, '_NET_SUPPORTING_WM_CHECK')) !== null,
      { intervalMs: 50 });
  }
  return desktop;
}

// Records what every window shown on the desktop carried as it was first shown (title, class,
// icon, client size, process), from tests/e2e/host/x_map_watch: maps() gives the records so far,
// one per map, oldest first.
export async function watchMaps(env) {
  const watcher = spawn(path.join(BUILD, 'tests/e2e/host/x_map_watch'), [], { env: xenv(env), stdio: ['ignore', 'pipe', 'pipe'] });
  const records = [];
  let listening = false;
  let stderr = '';
  watcher.stderr.on('data', (d) => { stderr += d; });
  onLines(watcher.stdout, (line) => {
    if (line === 'READY') listening = true;
    else records.push(JSON.parse(line));
  });
  const ended = new Promise((resolve) => watcher.on('exit', resolve));
  await Promise.race([
    waitFor('the map watch to listen', () => listening, { intervalMs: 20 }),
    ended.then((code) => { if (!listening) throw new Error(`x_map_watch ended (${code}): ${stderr}`); }),
  ]);
  return {
    maps: () => [...records],
    async stop() {
      if (watcher.exitCode === null && watcher.signalCode === null) watcher.kill();
      await ended;
    },
  };
}

function xenv(env) {
  return { ...process.env, ...env, LC_ALL: 'C' };
}

// A property of the root window as xprop writes its value, or null when it is not set.
async function rootProperty(env, prop) {
  const out = (await run('xprop', ['-root', prop], { env: xenv(env) }).catch(() => ({ stdout: '' }))).stdout;
  // "NAME(TYPE) = values", or "NAME(WINDOW): window id # 0x..." for a window.
  const m = new RegExp(`^${prop}\\([\\w]+\\)(?: = |: )(.*)$`, 'm').exec(out);
  return m ? m[1] : null;
}

// A window property of 32-bit values as numbers, or null when the window has none.
export async function cardinals(env, xid, prop) {
  const out = (await run('xprop', ['-id', String(xid), '-f', prop, '32c', ' = $0+', prop], { env: xenv(env), maxBuffer: 1 << 26 })).stdout;
  const m = new RegExp(`^${prop}\\([\\w]+\\) = (.*)$`, 'm').exec(out);
  return m ? m[1].split(',').map((v) => Number(v.trim())) : null;
}

// The names in a window's atom-list property (_NET_WM_STATE and the like).
export async function atoms(env, xid, prop) {
  const out = (await run('xprop', ['-id', String(xid), prop], { env: xenv(env) })).stdout;
  const m = new RegExp(`^${prop}\\(ATOM\\) = (.*)$`, 'm').exec(out);
  return m ? m[1].split(',').map((v) => v.trim()).filter(Boolean) : [];
}

// The part of the screen windows are placed in: _NET_WORKAREA of the first desktop, else the
// whole screen.
export async function workArea(desktop) {
  const wa = await rootProperty(desktop.env, '_NET_WORKAREA');
  if (wa) {
    const [x, y, width, height] = wa.split(',').map((v) => Number(v.trim()));
    return { x, y, width, height };
  }
  return { x: 0, y: 0, width: desktop.width, height: desktop.height };
}

// A client window's place on the screen and size, as the X server has them.
export async function geometry(env, xid) {
  const out = (await run('xwininfo', ['-id', String(xid)], { env: xenv(env) })).stdout;
  const num = (re) => Number(re.exec(out)[1]);
  return {
    x: num(/Absolute upper-left X:\s+(-?\d+)/),
    y: num(/Absolute upper-left Y:\s+(-?\d+)/),
    width: num(/Width:\s+(\d+)/),
    height: num(/Height:\s+(\d+)/),
    mapped: /Map State:\s+IsViewable/.test(out),
  };
}

// The rectangle a window takes on the screen with what the window manager puts around it.
export async function outerGeometry(env, xid) {
  const g = await geometry(env, xid);
  const [left, right, top, bottom] = (await cardinals(env, xid, '_NET_FRAME_EXTENTS').catch(() => null)) || [0, 0, 0, 0];
  return { x: g.x - left, y: g.y - top, width: g.width + left + right, height: g.height + top + bottom };
}

export function inside(rect, area) {
  return rect.x >= area.x && rect.y >= area.y && rect.x + rect.width <= area.x + area.width &&
    rect.y + rect.height <= area.y + area.height;
}

// The top-level client windows whose title is exactly `title` (with or without a frame around).
export async function windowsTitled(env, title) {
  return (await titledWindows(env)).filter((w) => w.title === title).map((w) => w.id);
}

// Every window with a title, as { id, title }.
export async function titledWindows(env) {
  const out = await windowTree(env);
  const found = [];
  for (const line of out.split('\n')) {
    const m = /^\s+(0x[0-9a-f]+) "(.*)": \(/.exec(line);
    if (m) found.push({ id: Number.parseInt(m[1], 16), title: m[2] });
  }
  return found;
}

// The root's window tree as xwininfo prints it. xwininfo walks the tree one request at a time, so
// a window that goes away during the walk (a closing window's frame, a menu) fails it with
// BadWindow or BadDrawable; the walk is then taken again, as the tree it saw no longer exists.
async function windowTree(env) {
  for (let attempt = 1; ; attempt++) {
    try {
      // xwininfo writes the UTF-8 titles as they are in a UTF-8 locale.
      return (await run('xwininfo', ['-root', '-tree'], { env: { ...xenv(env), LC_ALL: 'C.UTF-8' }, maxBuffer: 1 << 24 })).stdout;
    } catch (e) {
      if (attempt >= 50 || !/X Error: \d+: Bad (Window|Drawable)/.test(String(e.stderr))) throw e;
    }
  }
}

// ------------------------------------------------------------------ pictures

// The whole screen as the X server shows it.
export async function screenshot(env) {
  const { stdout } = await run('xwd', ['-root', '-silent'], { env: xenv(env), encoding: 'buffer', maxBuffer: 1 << 28 });
  return parseXwd(stdout);
}

// An XWD dump (ZPixmap, 24 or 32 bits a pixel, true colour) as RGBA pixels.
export function parseXwd(buf) {
  const f = (i) => buf.readUInt32BE(i * 4);
  const headerSize = f(0), width = f(4), height = f(5), byteOrder = f(7), bpp = f(11), bytesPerLine = f(12), ncolors = f(19);
  const masks = [f(14), f(15), f(16)];
  if (f(2) !== 2 || (bpp !== 32 && bpp !== 24)) throw new Error(`an XWD dump this reader does not know (format ${f(2)}, ${bpp} bits)`);
  const shifts = masks.map((m) => { let s = 0; while (m && !(m & 1)) { m >>>= 1; s++; } return s; });
  const start = headerSize + ncolors * 12;
  const step = bpp / 8;
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const p = start + y * bytesPerLine + x * step;
      const v = step === 4
        ? (byteOrder === 0 ? buf.readUInt32LE(p) : buf.readUInt32BE(p))
        : (byteOrder === 0 ? buf.readUIntLE(p, 3) : buf.readUIntBE(p, 3));
      const o = (y * width + x) * 4;
      for (let c = 0; c < 3; c++) rgba[o + c] = ((v & masks[c]) >>> shifts[c]) & 0xff;
      rgba[o + 3] = 255;
    }
  }
  return { width, height, rgba };
}

export function crop(image, { x, y, width, height }) {
  const out = Buffer.alloc(width * height * 4);
  for (let row = 0; row < height; row++) {
    const sy = y + row;
    if (sy < 0 || sy >= image.height) continue;
    for (let col = 0; col < width; col++) {
      const sx = x + col;
      if (sx < 0 || sx >= image.width) continue;
      image.rgba.copy(out, (row * width + col) * 4, (sy * image.width + sx) * 4, (sy * image.width + sx) * 4 + 4);
    }
  }
  return { width, height, rgba: out };
}

export function pixel(image, x, y) {
  const o = (y * image.width + x) * 4;
  return [image.rgba[o], image.rgba[o + 1], image.rgba[o + 2]];
}

// How many pixels of the picture differ from `other` (same size) by more than `tolerance` in some
// channel; other may be a picture or a colour [r, g, b].
export function differingPixels(image, other, tolerance = 0) {
  let n = 0;
  for (let i = 0; i < image.width * image.height; i++) {
    for (let c = 0; c < 3; c++) {
      const want = Array.isArray(other) ? other[c] : other.rgba[i * 4 + c];
      if (Math.abs(image.rgba[i * 4 + c] - want) > tolerance) {
        n++;
        break;
      }
    }
  }
  return n;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// An 8-bit RGB PNG of the picture.
export function encodePng({ width, height, rgba }) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) rgba.copy(raw, row + 1 + x * 3, (y * width + x) * 4, (y * width + x) * 4 + 3);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;  // bits per channel
  header[9] = 2;  // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header), chunk('IDAT', zlib.deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A PNG as a picture: 8-bit RGB or RGBA, not interlaced (what the browser's screenshots are).
export function decodePng(buf) {
  let pos = 8, width = 0, height = 0, type = 0;
  const data = [];
  while (pos < buf.length) {
    const length = buf.readUInt32BE(pos);
    const kind = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + length);
    if (kind === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || (type !== 2 && type !== 6) || body[12] !== 0) throw new Error('a PNG this reader does not know');
    } else if (kind === 'IDAT') {
      data.push(body);
    }
    pos += 12 + length;
  }
  const channels = type === 6 ? 4 : 3;
  const stride = width * channels;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const rgba = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let add = 0;
      if (filter === 1) add = a;
      else if (filter === 2) add = b;
      else if (filter === 3) add = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + add) & 0xff;
    }
    for (let x = 0; x < width; x++) {
      for (let ch = 0; ch < 3; ch++) rgba[(y * width + x) * 4 + ch] = line[x * channels + ch];
      rgba[(y * width + x) * 4 + 3] = channels === 4 ? line[x * channels + 3] : 255;
    }
    prev = line;
  }
  return { width, height, rgba };
}

// What the screen shows in a window's client area against the page's own picture of itself
// (a playwright page of that window), block by block along the top, where the browser puts its
// bars, offers and bubbles. Gives the sizes, for each block the pixels that differ by more than a
// little in some channel, and the client area's picture.
export async function compareWithPage(env, xid, page, { band = 120, blocks = 4 } = {}) {
  // Two animation frames: what the page has laid out is on the screen.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  const [screen, own] = await Promise.all([screenshot(env), page.screenshot({ type: 'png' })]);
  const client = await geometry(env, xid);
  const shown = crop(screen, client);
  const pageImage = decodePng(own);
  const result = { client: [client.width, client.height], page: [pageImage.width, pageImage.height], blocks: [], shown, own: pageImage };
  if (pageImage.width !== client.width || pageImage.height !== client.height) return result;
  const height = Math.min(band, client.height);
  const width = Math.floor(client.width / blocks);
  for (let b = 0; b < blocks; b++) {
    const rect = { x: b * width, y: 0, width, height };
    result.blocks.push({ differing: differingPixels(crop(shown, rect), crop(pageImage, rect), 24), total: width * height });
  }
  return result;
}

// Asserts that the window's client area is exactly its page and that along the top it shows the
// page's own pixels, a few stray ones allowed for text drawn at another moment. On a busy machine
// what the X server shows can trail the page by a frame or more (a curtain's last fade still on
// the screen), so a difference is looked at again over a few more frames; the browser's bars and
// bubbles stay for seconds and are still seen. On failure both pictures are kept as
// headed/<what>-screen.png and -page.png. Gives the client area's picture.
export async function assertShowsOnlyThePage(env, xid, page, what, { attempts = 4 } = {}) {
  let seen, bad;
  for (let attempt = 1; attempt <= attempts; attempt++) {
    seen = await compareWithPage(env, xid, page);
    const sized = seen.page[0] === seen.client[0] && seen.page[1] === seen.client[1];
    bad = sized ? seen.blocks.findIndex(({ differing, total }) => differing > total * 0.01) : -1;
    if (sized && bad < 0) return seen.shown;
  }
  const dir = path.join(screenshotDir(), 'headed');
  mkdirSync(dir, { recursive: true });
  const name = what.replace(/\W+/g, '-');
  writeFileSync(path.join(dir, `${name}-screen.png`), encodePng(seen.shown));
  writeFileSync(path.join(dir, `${name}-page.png`), encodePng(seen.own));
  const kept = `(${attempts} looks; both pictures kept in ${dir})`;
  assert.deepEqual(seen.page, seen.client,
    `${what}: the page is not the whole client area (something of the browser's takes the rest) ${kept}`);
  const { differing, total } = seen.blocks[bad];
  assert.fail(`${what}: ${differing} of ${total} pixels at the top (block ${bad + 1} of ${seen.blocks.length}) are not the page's ${kept}`);
}

// ------------------------------------------------------------------ icons

// The _NET_WM_ICON cardinals (width, height, ARGB rows) of the `size` image of an .ico file: a
// 32-bit BMP entry (rows bottom up, BGRA; the AND mask gives the alpha when no pixel has any).
export function icoCardinals(file, size) {
  const ico = readFileSync(file);
  const count = ico.readUInt16LE(4);
  for (let i = 0; i < count; i++) {
    const e = 6 + i * 16;
    const w = ico[e] || 256, h = ico[e + 1] || 256;
    if (w !== size || h !== size) continue;
    const offset = ico.readUInt32LE(e + 12);
    const headerSize = ico.readUInt32LE(offset);
    if (ico.readUInt16LE(offset + 14) !== 32) throw new Error(`the ${size} px image of ${file} is not 32-bit`);
    const pixels = offset + headerSize;
    const maskStride = Math.ceil(size / 32) * 4;
    const mask = pixels + size * size * 4;
    let anyAlpha = false;
    for (let p = 0; p < size * size; p++) anyAlpha ||= ico[pixels + p * 4 + 3] !== 0;
    const out = [size, size];
    for (let y = 0; y < size; y++) {
      const row = size - 1 - y;
      for (let x = 0; x < size; x++) {
        const p = pixels + (row * size + x) * 4;
        const masked = (ico[mask + row * maskStride + (x >> 3)] >> (7 - (x & 7))) & 1;
        const a = anyAlpha ? ico[p + 3] : (masked ? 0 : 255);
        out.push(((a << 24) | (ico[p + 2] << 16) | (ico[p + 1] << 8) | ico[p]) >>> 0);
      }
    }
    return out;
  }
  throw new Error(`${file} has no ${size} px image`);
}
