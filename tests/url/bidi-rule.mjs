// The Bidi Rule of RFC 5893 as UTS #46 applies it with CheckBidi, written again here from the
// Unicode Character Database of the machine, to tell apart the answers of Node's URL that break
// it (its IDNA code applies the rule only to labels that begin right-to-left) from real
// disagreements with Node.
import { readFileSync } from 'node:fs';
import { domainToUnicode } from 'node:url';

const DERIVED_BIDI_CLASS = process.env.VORNAK_UNICODE_BIDI_CLASS ?? '/usr/share/unicode/extracted/DerivedBidiClass.txt';
// The long value names that the file's default ("@missing") lines use.
const SHORT = { Left_To_Right: 'L', Right_To_Left: 'R', Arabic_Letter: 'AL', European_Terminator: 'ET', Boundary_Neutral: 'BN' };

function loadClasses() {
  const names = [];
  const index = (name) => {
    const short = SHORT[name] ?? name;
    if (!names.includes(short)) names.push(short);
    return names.indexOf(short);
  };
  const table = new Uint8Array(0x110000).fill(index('L'));
  const listed = [];
  for (const line of readFileSync(DERIVED_BIDI_CLASS, 'utf8').split('\n')) {
    const missing = line.match(/^# @missing: ([0-9A-F]+)\.\.([0-9A-F]+); (\w+)/);
    if (missing) table.fill(index(missing[3]), parseInt(missing[1], 16), parseInt(missing[2], 16) + 1);
    const entry = line.match(/^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\w+)/);
    if (entry) listed.push(entry);
  }
  // Listed values override every default, wherever they stand in the file.
  for (const [, first, last, name] of listed) table.fill(index(name), parseInt(first, 16), parseInt(last ?? first, 16) + 1);
  return (cp) => names[table[cp]];
}

const bidiClass = loadClasses();
const classes = (label) => [...label].map((c) => bidiClass(c.codePointAt(0)));
const RTL_ALLOWED = new Set(['R', 'AL', 'AN', 'EN', 'ES', 'CS', 'ET', 'ON', 'BN', 'NSM']);
const LTR_ALLOWED = new Set(['L', 'EN', 'ES', 'CS', 'ET', 'ON', 'BN', 'NSM']);

function labelSatisfiesRule(label) {
  const cls = classes(label);
  const rtl = cls[0] === 'R' || cls[0] === 'AL';
  if (!rtl && cls[0] !== 'L') return false;
  if (!cls.every((c) => (rtl ? RTL_ALLOWED : LTR_ALLOWED).has(c))) return false;
  const last = cls.filter((c) => c !== 'NSM').at(-1);
  if (!rtl) return last === 'L' || last === 'EN';
  return ['R', 'AL', 'EN', 'AN'].includes(last) && !(cls.includes('EN') && cls.includes('AN'));
}

// asciiHost: a host as Node serialises it. True when it is a Bidi domain name with a label that
// breaks the rule.
export function breaksBidiRule(asciiHost) {
  const labels = domainToUnicode(asciiHost).split('.');
  const bidiDomain = labels.some((l) => classes(l).some((c) => c === 'R' || c === 'AL' || c === 'AN'));
  return bidiDomain && labels.some((l) => l !== '' && !labelSatisfiesRule(l));
}
