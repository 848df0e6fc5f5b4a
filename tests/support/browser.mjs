// Starts Debian's Chromium headless through playwright-core (never a downloaded browser) with the
// switches the test machine needs: no background traffic (the network is closed), the remote
// hosts mapped to the loopback test server, and trust in the test certificate only.
import { chromium } from 'playwright-core';
import { TEST_SERVER_HOSTS } from './cert.mjs';

export const CHROMIUM_PATH = process.env.VORNAK_CHROMIUM || '/usr/bin/chromium';

const QUIET_SWITCHES = [
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-gpu',
];

// The switches for a test server on `port` whose certificate has `spkiHash`. Every other host
// name fails to resolve at once instead of waiting on the closed network; the local origin too,
// since the pages' requests for it are answered inside the browser (one that is not would
// otherwise reach whatever listens on the machine's loopback port 80).
export function browserArgs({ port, spkiHash, hosts = TEST_SERVER_HOSTS } = {}) {
  const args = [];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  args.push(...QUIET_SWITCHES);
  if (port) {
    const rules = hosts.map((h) => `MAP ${h}:443 127.0.0.1:${port}`);
    rules.push('MAP * ~NOTFOUND', 'EXCLUDE localhost', 'EXCLUDE 127.0.0.1');
    args.push(`--host-resolver-rules=${rules.join(', ')}`);
  }
  if (spkiHash) args.push(`--ignore-certificate-errors-spki-list=${spkiHash}`);
  return args;
}

// Launches headless Chromium. `server` (from startTestServer) wires the host mapping and the
// certificate trust; extra `args` are appended.
// `extraHosts` maps more names to the test server (the certificate trust covers them too).
export async function launchBrowser({ server, args = [], extraHosts = [], headless = true } = {}) {
  const wiring = server ? { port: server.port, spkiHash: server.cert.spkiHash, hosts: [...TEST_SERVER_HOSTS, ...extraHosts] } : {};
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless,
    args: [...browserArgs(wiring), ...args],
  });
}
