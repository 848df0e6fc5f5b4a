// Reads the offline bundle at the end of a Setup executable with Node's own zlib, as a second
// reader beside the wizard's: every entry's name and decoded content.
import { readFileSync } from 'node:fs';
import { inflateSync } from 'node:zlib';

// Built from two halves so that this file never holds the marker in one piece.
const MARKER = Buffer.concat([Buffer.from('VORNAK_WV2_OFFLINE_'), Buffer.from('BUNDLE_V521\0')]);

export function readBundle(file) {
  const bytes = readFileSync(file);
  const at = bytes.lastIndexOf(MARKER);
  if (at < 0) throw new Error(`${file} holds no offline bundle`);
  let pos = at + MARKER.length;
  const count = bytes.readUInt32LE(pos);
  pos += 4;
  const entries = [];
  for (let i = 0; i < count; i++) {
    const nameLen = bytes.readUInt16LE(pos);
    const name = bytes.subarray(pos + 2, pos + 2 + nameLen).toString('utf8');
    const dataLen = Number(bytes.readBigUInt64LE(pos + 2 + nameLen));
    const start = pos + 2 + nameLen + 8;
    entries.push({ name, content: inflateSync(bytes.subarray(start, start + dataLen)) });
    pos = start + dataLen;
  }
  return entries;
}
