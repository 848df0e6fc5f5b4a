// A throwaway TLS certificate for the loopback test server, made with the openssl CLI the first
// time a test asks for it and kept for the life of the test process. Chromium is told to trust
// exactly this key (by the SHA-256 of its SubjectPublicKeyInfo), so nothing is installed anywhere.
import { execFileSync } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// Every name the test server answers for; Chromium maps them all to the loopback port.
export const TEST_SERVER_HOSTS = Object.freeze([
  'vornak.example',
  'app.vornak.example',
  'pay.vornak.example',
  'www.tradingview.com',
  't.me',
  'telegram.me',
]);

let cached = null;

// Writes cert.pem and key.pem into dir (created when missing) and returns
// { dir, certPath, keyPath, cert, key, spkiHash }.
export function makeTestCertificate(dir) {
  const certPath = path.join(dir, 'cert.pem');
  const keyPath = path.join(dir, 'key.pem');
  const san = TEST_SERVER_HOSTS.map((h) => `DNS:${h}`).concat(['DNS:*.vornak.example', 'IP:127.0.0.1']).join(',');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyPath, '-out', certPath, '-days', '7',
    '-subj', '/CN=vornak.example', '-addext', `subjectAltName=${san}`,
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const cert = readFileSync(certPath);
  const key = readFileSync(keyPath);
  return { dir, certPath, keyPath, cert, key, spkiHash: spkiHashOf(cert) };
}

// Base64 of the SHA-256 of the certificate's SubjectPublicKeyInfo (the form that
// --ignore-certificate-errors-spki-list expects).
export function spkiHashOf(certPem) {
  const spki = new X509Certificate(certPem).publicKey.export({ type: 'spki', format: 'der' });
  return createHash('sha256').update(spki).digest('base64');
}

// One certificate per test process, removed from disk when the process exits.
export function testCertificate() {
  if (!cached) {
    const dir = mkdtempSync(path.join(tmpdir(), 'vornak-test-cert-'));
    process.once('exit', () => rmSync(dir, { recursive: true, force: true }));
    cached = makeTestCertificate(dir);
  }
  return cached;
}
