// The stand-in registry's hive files (<root>/registry/<HIVE>.reg), read and written in regedit's
// "Windows Registry Editor Version 5.00" layout, so tests can check what a program registered
// and prepare a registration by hand.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const UNINSTALL_KEY = 'HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.vornak.plotmere';
export const GPU_PREFERENCES_KEY = 'HKEY_CURRENT_USER\\Software\\Microsoft\\DirectX\\UserGpuPreferences';
export const SESSION_MANAGER_KEY = 'HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager';

const HEADER = 'Windows Registry Editor Version 5.00';

function hiveFile(root, hive) {
  return path.join(root, 'registry', `${hive}.reg`);
}

function unquote(s, i) {
  // s[i] is the opening quote; gives [text, index after the closing quote].
  let out = '';
  for (let k = i + 1; k < s.length; k++) {
    const c = s[k];
    if (c === '"') return [out, k + 1];
    if (c === '\\') {
      const e = s[k + 1];
      if (e === 'u') {
        out += String.fromCharCode(parseInt(s.slice(k + 2, k + 6), 16));
        k += 5;
      } else {
        out += e;
        k += 1;
      }
      continue;
    }
    out += c;
  }
  throw new Error(`unterminated text in ${s}`);
}

function utf16(bytes) {
  let s = '';
  for (let i = 0; i + 1 < bytes.length; i += 2) s += String.fromCharCode(bytes[i] | (bytes[i + 1] << 8));
  return s;
}

// Reads a hive: Map of key path (as written, e.g. "HKEY_CURRENT_USER\\Software\\...") to a Map of
// value name to { type: 'sz'|'dword'|'multi_sz'|'hex(N)', value }. A missing file gives an
// empty map. Key paths are compared without regard to case by keyOf().
export function readHive(root, hive = 'HKEY_CURRENT_USER') {
  const file = hiveFile(root, hive);
  const keys = new Map();
  if (!existsSync(file)) return keys;
  let text = readFileSync(file, 'utf8').replace(/^\uFEFF/, '');
  // Continuation lines of hex data.
  text = text.replace(/\\\r?\n\s*/g, '');
  const lines = text.split(/\r?\n/);
  if (lines[0] !== HEADER) throw new Error(`${file} does not start with the regedit header`);
  let current = null;
  for (const line of lines.slice(1)) {
    if (!line.trim()) continue;
    if (line.startsWith('[')) {
      const name = line.slice(1, line.lastIndexOf(']'));
      current = keys.get(name) || new Map();
      keys.set(name, current);
      continue;
    }
    if (!current) throw new Error(`value outside a key in ${file}: ${line}`);
    let name;
    let rest;
    if (line.startsWith('@=')) {
      name = '';
      rest = line.slice(2);
    } else {
      const [n, end] = unquote(line, 0);
      if (line[end] !== '=') throw new Error(`cannot read ${line}`);
      name = n;
      rest = line.slice(end + 1);
    }
    let value;
    if (rest.startsWith('"')) {
      value = { type: 'sz', value: unquote(rest, 0)[0] };
    } else if (rest.startsWith('dword:')) {
      value = { type: 'dword', value: parseInt(rest.slice(6), 16) };
    } else {
      const m = /^hex(?:\(([0-9a-f]+)\))?:(.*)$/i.exec(rest);
      if (!m) throw new Error(`cannot read ${line}`);
      const bytes = m[2].trim() ? m[2].split(',').map((b) => parseInt(b.trim(), 16)) : [];
      const type = m[1] ? parseInt(m[1], 16) : 3;
      if (type === 1) value = { type: 'sz', value: utf16(bytes).replace(/\0$/, ''), raw: bytes };
      else if (type === 7) value = { type: 'multi_sz', value: utf16(bytes).split('\0').filter((s, i, a) => !(s === '' && i >= a.length - 2)), raw: bytes };
      else value = { type: `hex(${type})`, value: bytes };
    }
    current.set(name, value);
  }
  return keys;
}

// The values of one key (compared without regard to case), or null when the key is missing.
export function keyOf(hiveMap, keyPath) {
  for (const [name, values] of hiveMap) if (name.toLowerCase() === keyPath.toLowerCase()) return values;
  return null;
}

function quote(s) {
  return `"${s.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

// Writes a hive file from { keyPath: { name: string | { dword: n } } }, replacing what was there.
export function writeHive(root, hive, keys) {
  const file = hiveFile(root, hive);
  mkdirSync(path.dirname(file), { recursive: true });
  let out = `${HEADER}\r\n\r\n`;
  for (const [keyPath, values] of Object.entries(keys)) {
    out += `[${keyPath}]\r\n`;
    for (const [name, v] of Object.entries(values)) {
      const data = typeof v === 'string' ? quote(v) : `dword:${v.dword.toString(16).padStart(8, '0')}`;
      out += `${name === '' ? '@' : quote(name)}=${data}\r\n`;
    }
    out += '\r\n';
  }
  writeFileSync(file, out);
}
