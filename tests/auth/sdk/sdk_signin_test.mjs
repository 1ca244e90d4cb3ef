// The identity service's web SDK signs up and signs in against the local identity
// stand-in, and the ID tokens it hands out verify in the native verifier.
//   node sdk_signin_test.mjs <path of korvanta-verify-token>
// Needs KORVANTA_IDENTITY_EMULATOR_URL and KORVANTA_IDENTITY_CERTS_URL (scripts/services/30-identity.sh).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { after, before, test } from 'node:test';

import { deleteApp, initializeApp } from 'firebase/app';
import {
  connectAuthEmulator,
  createUserWithEmailAndPassword,
  getAuth,
  signInWithEmailAndPassword,
  signOut,
  updateProfile,
} from 'firebase/auth';

const verifier = process.argv[2];
const emulatorUrl = process.env.KORVANTA_IDENTITY_EMULATOR_URL;
const certsUrl = process.env.KORVANTA_IDENTITY_CERTS_URL;

// Runs the native verifier on one token: { code, user, error }.
function verifyNatively(token) {
  return new Promise((resolve, reject) => {
    const child = spawn(verifier, [], { stdio: ['pipe', 'pipe', 'pipe'], timeout: 30_000 });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('error', reject);
    child.on('close', (code) => {
      const line = stdout.split('\n').find((l) => l.startsWith('VERIFIED '));
      const user = line ? JSON.parse(line.slice('VERIFIED '.length)) : undefined;
      const error = stderr.split('\n').find((l) => l.startsWith('error: '))?.slice('error: '.length);
      resolve({ code, user, error, stdout });
    });
    child.stdin.end(token);
  });
}

const decodePart = (token, i) => JSON.parse(Buffer.from(token.split('.')[i], 'base64url').toString('utf8'));

let app;
let auth;
const email = `sdk-${randomUUID()}@example.org`;
const password = 'correct horse 42';
let uid;

before(() => {
  assert.ok(verifier, 'usage: node sdk_signin_test.mjs <korvanta-verify-token>');
  assert.ok(emulatorUrl, 'KORVANTA_IDENTITY_EMULATOR_URL is not set: run the tests through scripts/with-services.sh');
  assert.ok(certsUrl, 'KORVANTA_IDENTITY_CERTS_URL is not set: run the tests through scripts/with-services.sh');
  app = initializeApp({ apiKey: 'local-stand-in-key', authDomain: 'korvanta.firebaseapp.com', projectId: 'korvanta' },
    `sdk-test-${randomUUID()}`);
  auth = getAuth(app);
  connectAuthEmulator(auth, emulatorUrl, { disableWarnings: true });
});

after(async () => {
  if (app) await deleteApp(app);
});

test('sign-up gives an RS256 token that the native verifier accepts', async () => {
  const credential = await createUserWithEmailAndPassword(auth, email, password);
  uid = credential.user.uid;
  assert.equal(credential.user.email, email);
  await updateProfile(credential.user, { displayName: 'Ada Lovelace' });
  assert.equal(auth.currentUser.displayName, 'Ada Lovelace');

  const token = await credential.user.getIdToken();
  const header = decodePart(token, 0);
  const claims = decodePart(token, 1);
  assert.equal(header.alg, 'RS256');
  assert.ok(header.kid);
  assert.equal(claims.iss, 'https://securetoken.google.com/korvanta');
  assert.equal(claims.aud, 'korvanta');
  assert.equal(claims.sub, uid);
  assert.equal(claims.user_id, uid);
  assert.equal(claims.email, email);
  assert.equal(claims.exp - claims.iat, 3600);

  const native = await verifyNatively(token);
  assert.equal(native.code, 0, native.error);
  assert.deepEqual(native.user, { uid, email, name: null });
  assert.match(native.stdout, new RegExp(`✅ Token verified for user: ${uid}\\n`));
  assert.ok(!native.stdout.includes(token.split('.')[2]), 'the verifier must not print the token');
});

test('sign-in after sign-out reads the stored profile, and refreshed tokens verify too', async () => {
  await signOut(auth);
  assert.equal(auth.currentUser, null);
  const credential = await signInWithEmailAndPassword(auth, email, password);
  assert.equal(credential.user.uid, uid);
  assert.equal(credential.user.displayName, 'Ada Lovelace');

  const signedIn = await verifyNatively(await credential.user.getIdToken());
  assert.equal(signedIn.code, 0, signedIn.error);
  assert.equal(signedIn.user.uid, uid);

  const refreshed = await credential.user.getIdToken(true);
  assert.equal(decodePart(refreshed, 1).name, 'Ada Lovelace');
  const afterRefresh = await verifyNatively(refreshed);
  assert.equal(afterRefresh.code, 0, afterRefresh.error);
  assert.equal(afterRefresh.user.email, email);
});

test('the SDK reports the service errors it knows', async () => {
  await assert.rejects(signInWithEmailAndPassword(auth, email, 'wrong password'), { code: 'auth/invalid-credential' });
  await assert.rejects(signInWithEmailAndPassword(auth, `nobody-${randomUUID()}@example.org`, password),
    { code: 'auth/invalid-credential' });
  await assert.rejects(createUserWithEmailAndPassword(auth, email, password), { code: 'auth/email-already-in-use' });
  await assert.rejects(createUserWithEmailAndPassword(auth, `short-${randomUUID()}@example.org`, '123'),
    { code: 'auth/weak-password' });
});

test('a token changed after signing is refused natively', async () => {
  const credential = await signInWithEmailAndPassword(auth, email, password);
  const token = await credential.user.getIdToken();
  const [h, , s] = token.split('.');
  const forgedClaims = { ...decodePart(token, 1), sub: 'someone-else' };
  const forged = `${h}.${Buffer.from(JSON.stringify(forgedClaims)).toString('base64url')}.${s}`;
  const native = await verifyNatively(forged);
  assert.equal(native.code, 1);
  assert.equal(native.error, 'Token validation failed: InvalidSignature');
});
