// Listeners where a request for the local origin (http://vornak.localhost/) would land if it
// ever left the browser: loopback port 80, where the name resolves by itself, and a port of the
// test's own that a --host-resolver-rules switch sends the name to. Each answers with a foreign
// page (so a window that showed it could be told at once) and records every request it gets.
// Port 80 is the machine's: tests that use this hold the CTest resource lock loopback_port_80,
// and since other programs on the machine may still send requests there, each request is
// credited to the process that made it, and a test looks only at those of its own program.
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';

export const FOREIGN_TITLE = 'Foreign page from a loopback listener';

// The process holding the client end of a loopback connection from `port`, found through the
// kernel's socket table; null when it cannot be told (gone already).
function clientProcess(port) {
  const hexPort = port.toString(16).toUpperCase().padStart(4, '0');
  let inode = null;
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text;
    try { text = readFileSync(table, 'utf8'); } catch { continue; }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[1].endsWith(`:${hexPort}`)) inode = f[9];
    }
  }
  if (!inode) return null;
  const wanted = `socket:[${inode}]`;
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    let fds;
    try { fds = readdirSync(`/proc/${pid}/fd`); } catch { continue; }
    for (const fd of fds) {
      try { if (readlinkSync(`/proc/${pid}/fd/${fd}`) === wanted) return Number(pid); } catch { /* closed meanwhile */ }
    }
  }
  return null;
}

// A process and the ones it descends from, each with its name (a failure says who asked).
function lineageOf(pid) {
  const out = [];
  for (let p = pid; p && p > 1 && out.length < 64; ) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      out.push({ pid: p, name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
      p = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      break;
    }
  }
  return out;
}

function listen(port) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const pid = clientProcess(req.socket.remotePort);
    // Who asked, as far as the request itself tells.
    const headers = Object.fromEntries(['user-agent', 'referer', 'sec-fetch-dest', 'sec-fetch-mode', 'sec-fetch-site', 'purpose']
      .filter((h) => req.headers[h]).map((h) => [h, req.headers[h]]));
    requests.push({ host: req.headers.host, url: req.url, time: Date.now(), pid, lineage: pid ? lineageOf(pid) : [], headers });
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(`<!doctype html><title>${FOREIGN_TITLE}</title><p>served by a listener on port ${port}</p>`);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({ server, requests, port: server.address().port }));
  });
}

export async function startLocalOriginWatch() {
  let port80;
  try {
    port80 = await listen(80);
  } catch (err) {
    throw new Error(`cannot listen on 127.0.0.1:80 (${err.code || err.message}): these tests watch that port for requests ` +
      'for the local origin that leave the browser. Another program holds it, or this user may not bind it; free the port ' +
      '(or run as a user that may) and run them again.');
  }
  const mapped = await listen(0);
  return {
    mappedPort: mapped.port,
    // The resolver rule that sends the local origin to the second listener.
    mapRule: `MAP vornak.localhost 127.0.0.1:${mapped.port}`,
    // Every request either listener received: { where, host, url, pid, lineage }.
    requests: () => [...port80.requests.map((r) => ({ where: 80, ...r })), ...mapped.requests.map((r) => ({ where: mapped.port, ...r }))],
    // The requests made by a process or anything it started, and the ones whose maker cannot be
    // told (they count against the test: nothing of the machine's own asks for this name).
    requestsFrom(pid) {
      return this.requests().filter((r) => r.pid === null || r.lineage.some((p) => p.pid === pid))
        .map(({ where, host, url, time, lineage, headers }) => ({
          where, host, url, at: new Date(time).toISOString(), from: lineage.map((p) => `${p.name}[${p.pid}]`).join(' < ') || 'unknown', headers,
        }));
    },
    async close() {
      await Promise.all([port80, mapped].map((l) => new Promise((resolve) => l.server.close(() => resolve()))));
    },
  };
}
