// The rules of UTS #46 that look at a label's code points in context, written again here from
// the Unicode Character Database of the machine: the Bidi Rule of RFC 5893 (CheckBidi) and the
// rules for the zero-width joiners of RFC 5892 (CheckJoiners). They tell apart the answers of
// Node's URL that break them (its IDNA code checks the bidi rule only on labels that begin
// right-to-left, and lets some joiners through) from real disagreements with Node.
import { readFileSync } from 'node:fs';
import { domainToUnicode } from 'node:url';

const UCD = `${process.env.VORNAK_UNICODE_DATA_DIR ?? '/usr/share/unicode'}/extracted`;

// A derived property file as a lookup of short value names. The defaults ("@missing" lines)
// use long names; listed values override every default, wherever they stand in the file.
function loadProperty(file, longNames) {
  const names = [];
  const index = (name) => {
    const short = longNames[name] ?? name;
    if (!names.includes(short)) names.push(short);
    return names.indexOf(short);
  };
  const table = new Uint8Array(0x110000);
  const listed = [];
  for (const line of readFileSync(`${UCD}/${file}`, 'utf8').split('\n')) {
    const missing = line.match(/^# @missing: ([0-9A-F]+)\.\.([0-9A-F]+); (\w+)/);
    if (missing) table.fill(index(missing[3]), parseInt(missing[1], 16), parseInt(missing[2], 16) + 1);
    const entry = line.match(/^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\w+)/);
    if (entry) listed.push(entry);
  }
  for (const [, first, last, name] of listed) table.fill(index(name), parseInt(first, 16), parseInt(last ?? first, 16) + 1);
  return (c) => names[table[c.codePointAt(0)]];
}

const bidiClass = loadProperty('DerivedBidiClass.txt', {
  Left_To_Right: 'L', Right_To_Left: 'R', Arabic_Letter: 'AL', European_Terminator: 'ET', Boundary_Neutral: 'BN',
});
const joiningType = loadProperty('DerivedJoiningType.txt', { Non_Joining: 'U' });
const combiningClass = loadProperty('DerivedCombiningClass.txt', { Not_Reordered: '0' });

const RTL_ALLOWED = new Set(['R', 'AL', 'AN', 'EN', 'ES', 'CS', 'ET', 'ON', 'BN', 'NSM']);
const LTR_ALLOWED = new Set(['L', 'EN', 'ES', 'CS', 'ET', 'ON', 'BN', 'NSM']);

function labelSatisfiesBidiRule(label) {
  const cls = [...label].map(bidiClass);
  const rtl = cls[0] === 'R' || cls[0] === 'AL';
  if (!rtl && cls[0] !== 'L') return false;
  if (!cls.every((c) => (rtl ? RTL_ALLOWED : LTR_ALLOWED).has(c))) return false;
  const last = cls.filter((c) => c !== 'NSM').at(-1);
  if (!rtl) return last === 'L' || last === 'EN';
  return ['R', 'AL', 'EN', 'AN'].includes(last) && !(cls.includes('EN') && cls.includes('AN'));
}

function labelSatisfiesJoinerRules(label) {
  const cps = [...label];
  return cps.every((c, i) => {
    if (c !== '\u200c' && c !== '\u200d') return true;
    if (i > 0 && combiningClass(cps[i - 1]) === '9') return true;
    if (c === '\u200d') return false;
    let before = i;
    while (before > 0 && joiningType(cps[before - 1]) === 'T') before--;
    let after = i + 1;
    while (after < cps.length && joiningType(cps[after]) === 'T') after++;
    return before > 0 && after < cps.length && ['L', 'D'].includes(joiningType(cps[before - 1])) &&
      ['R', 'D'].includes(joiningType(cps[after]));
  });
}

// asciiHost: a host as Node serialises it. True when it breaks CheckBidi or CheckJoiners.
export function breaksLabelRules(asciiHost) {
  const labels = domainToUnicode(asciiHost).split('.');
  const bidiDomain = labels.some((l) => [...l].some((c) => ['R', 'AL', 'AN'].includes(bidiClass(c))));
  if (bidiDomain && labels.some((l) => l !== '' && !labelSatisfiesBidiRule(l))) return true;
  return !labels.every(labelSatisfiesJoinerRules);
}
