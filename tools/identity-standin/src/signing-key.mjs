// The stand-in's signing key, with a self-signed X.509 certificate, because the
// certificate endpoint publishes certificates, not bare keys. A fresh RSA key per
// start, or a kept one (its certificate is made again when it is about to end).
// Node's crypto cannot issue certificates, so the system's openssl does that one step.
import { execFileSync } from 'node:child_process';
import { createHash, createPrivateKey, createPublicKey, generateKeyPairSync, X509Certificate } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const DAY_MS = 24 * 60 * 60 * 1000;

function issueCertificate(privateKey, validDays) {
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
    return readFileSync(certFile, 'utf8');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// kept: { privateKeyPem, certificatePem } of an earlier start (throws when they do
// not parse or do not belong together).
export function createSigningKey({ validDays = 7, kept, now = Date.now() } = {}) {
  const privateKey = kept
    ? createPrivateKey(kept.privateKeyPem)
    : generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey;
  const spki = createPublicKey(privateKey).export({ type: 'spki', format: 'der' });
  let certificatePem = kept?.certificatePem;
  if (certificatePem) {
    const kept509 = new X509Certificate(certificatePem);
    if (!kept509.publicKey.export({ type: 'spki', format: 'der' }).equals(spki)) {
      throw new Error('the certificate does not belong to the private key');
    }
    if (Date.parse(kept509.validTo) - now < DAY_MS) certificatePem = undefined;
  }
  certificatePem ??= issueCertificate(privateKey, validDays);
  const certificate = new X509Certificate(certificatePem);
  // Key ids of the hosted service are 40 hex digits; a digest of the public key
  // fits and stays the same when the certificate is made again.
  const kid = createHash('sha1').update(spki).digest('hex');
  return {
    kid,
    privateKey,
    publicKey: certificate.publicKey,
    certificatePem,
    privateKeyPem: privateKey.export({ type: 'pkcs8', format: 'pem' }),
  };
}
