// The stand-in's signing key: a fresh RSA key per start, with a self-signed X.509
// certificate, because the certificate endpoint publishes certificates, not bare keys.
// Node's crypto cannot issue certificates, so the system's openssl does that one step.
import { execFileSync } from 'node:child_process';
import { createHash, generateKeyPairSync, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function createSigningKey({ validDays = 7 } = {}) {
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const dir = mkdtempSync(join(tmpdir(), 'korvanta-identity-'));
  try {
    const keyFile = join(dir, 'key.pem');
    const certFile = join(dir, 'cert.pem');
    writeFileSync(keyFile, privateKey.export({ type: 'pkcs8', format: 'pem' }), { mode: 0o600 });
    execFileSync(
      'openssl',
      ['req', '-x509', '-new', '-key', keyFile, '-subj', '/CN=korvanta-identity-standin',
        '-days', String(validDays), '-sha256', '-out', certFile],
      { stdio: ['ignore', 'ignore', 'pipe'], timeout: 20_000 },
    );
    const certificatePem = readFileSync(certFile, 'utf8');
    const certificate = new X509Certificate(certificatePem);
    // Key ids of the hosted service are 40 hex digits; a digest of the certificate fits.
    const kid = createHash('sha1').update(certificate.raw).digest('hex');
    return { kid, privateKey, publicKey: certificate.publicKey, certificatePem };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
