// The stand-in vendor site (tests/support/vendor-server.mjs) on a loopback https port of the
// test's own, with a log of every request the programs' browsers make, under any host name
// mapped to it. The site can be taken down (nothing listens on its port) and brought back on
// the same port, as a real server restarts.
import https from 'node:https';
import { testCertificate } from '../../support/cert.mjs';
import { createVendorSite } from '../../support/vendor-server.mjs';
import { WAIT_MS } from '../../support/wait.mjs';
import { sleep } from './programs.mjs';

const VENDOR_DOMAIN = 'vornak.example';

function hostOf(req) {
  const raw = String(req.headers.host || '').toLowerCase();
  const colon = raw.lastIndexOf(':');
  return colon >= 0 ? raw.slice(0, colon) : raw;
}

// modes: those of createVendorSite. The boot-config answer carries no country by default, so
// that the boot page's language does not depend on which of its probes answers first.
// Names listed in `hosts` are mapped to the site; the vendor's own names always are.
export async function startVendor(modes = {}, { listening = true, hosts = [] } = {}) {
  const cert = testCertificate();
  const site = createVendorSite({ country: null, ...modes });
  const requests = [];
  const sockets = new Set();
  let server = null;
  let port = 0;

  function handle(req, res) {
    const url = new URL(req.url, 'https://placeholder.invalid');
    const host = hostOf(req);
    requests.push({ host, method: req.method, path: url.pathname, url: req.url, query: url.searchParams, time: Date.now() });
    const vendorHost = host === VENDOR_DOMAIN || host.endsWith(`.${VENDOR_DOMAIN}`);
    if (vendorHost && site.handle(req, res)) return;
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end('not found');
  }

  async function listenOn(wanted) {
    // The port of a site that was taken down is asked for again; another program may hold it
    // for a moment.
    const giveUpAt = Date.now() + WAIT_MS;
    for (;;) {
      const s = https.createServer({ cert: cert.cert, key: cert.key }, handle);
      s.on('connection', (sock) => { sockets.add(sock); sock.on('close', () => sockets.delete(sock)); });
      s.on('tlsClientError', () => {});
      try {
        await new Promise((resolve, reject) => {
          s.once('error', reject);
          s.listen(wanted, '127.0.0.1', resolve);
        });
        return s;
      } catch (err) {
        if (err.code !== 'EADDRINUSE' || Date.now() > giveUpAt) throw err;
        await sleep(200);
      }
    }
  }

  const vendor = {
    site,
    requests,
    cert,
    get port() { return port; },
    get up() { return server !== null; },
    // Starts listening (on the port it had before, if any).
    async start() {
      if (server) return;
      server = await listenOn(port);
      port = server.address().port;
    },
    // Stops listening and drops every open connection: the site is down.
    async stop() {
      if (!server) return;
      const s = server;
      server = null;
      for (const sock of sockets) sock.destroy();
      await new Promise((resolve) => s.close(() => resolve()));
    },
    // Changes the answers; open connections are dropped, so that requests waiting on an answer
    // that never comes fail and are asked again.
    setModes(changes) {
      site.set(changes);
      for (const sock of sockets) sock.destroy();
    },
    requestsTo(host, pathname) {
      return requests.filter((r) => r.host === host && (pathname === undefined || r.path === pathname));
    },
    // The switches (as one text for VORNAK_ADDITIONAL_BROWSER_ARGUMENTS) that send the vendor's
    // names and `hosts` to this site and trust its certificate alone; every other name fails to
    // resolve at once. The port must be known: call it after start() (or on a site made down).
    browserArgs() {
      const names = [VENDOR_DOMAIN, `app.${VENDOR_DOMAIN}`, ...hosts];
      const rules = names.map((h) => `MAP ${h}:443 127.0.0.1:${port}`);
      // The local origin is not excluded: the programs answer it inside their browsers, and a
      // request for it that got out would fail here instead of reaching loopback port 80.
      rules.push('MAP * ~NOTFOUND', 'EXCLUDE localhost', 'EXCLUDE 127.0.0.1');
      // The site's loopback address counts as a public one: the vendor's real site is public, and
      // the browser refuses requests from the local pages to loopback addresses otherwise.
      return `"--host-resolver-rules=${rules.join(', ')}" --ignore-certificate-errors-spki-list=${cert.spkiHash}` +
        ` --ip-address-space-overrides=127.0.0.1:${port}=public`;
    },
  };

  if (listening) {
    await vendor.start();
  } else {
    // Take a port and let it go: the site is down from the start, and comes up there later.
    await vendor.start();
    await vendor.stop();
  }
  return vendor;
}
