// The stand-in's side of the protocol, checked over real HTTP on 127.0.0.1.
import assert from 'node:assert/strict';
import { randomUUID, verify, X509Certificate } from 'node:crypto';
import { after, before, test } from 'node:test';

import { startStandin } from '../src/standin.mjs';
import { createSigningKey } from '../src/signing-key.mjs';
import { TokenIssuer } from '../src/tokens.mjs';

let standin;
const toolkit = (method) => `${standin.url}/identitytoolkit.googleapis.com/v1/accounts:${method}?key=test-key`;
const part = (token, i) => JSON.parse(Buffer.from(token.split('.')[i], 'base64url').toString('utf8'));

async function post(url, body, headers = { 'Content-Type': 'application/json' }) {
  const res = await fetch(url, { method: 'POST', headers, body: typeof body === 'string' ? body : JSON.stringify(body) });
  return { status: res.status, body: await res.json() };
}

const newEmail = () => `user-${randomUUID()}@example.org`;

before(async () => {
  standin = await startStandin({ port: 0 });
});

after(async () => {
  await standin.close();
});

test('listens on the loopback address only', () => {
  assert.equal(standin.server.address().address, '127.0.0.1');
});

test('the certificate map holds the certificate whose key signs the tokens', async () => {
  const res = await fetch(standin.certsUrl);
  assert.equal(res.status, 200);
  assert.match(res.headers.get('cache-control'), /max-age=\d+/);
  const map = await res.json();
  assert.deepEqual(Object.keys(map), [standin.kid]);
  assert.match(map[standin.kid], /^-----BEGIN CERTIFICATE-----\n/);

  const { body } = await post(toolkit('signUp'), { email: newEmail(), password: 'secret-1', returnSecureToken: true });
  const [h, p, s] = body.idToken.split('.');
  assert.equal(part(body.idToken, 0).kid, standin.kid);
  const key = new X509Certificate(map[standin.kid]).publicKey;
  assert.ok(verify('sha256', Buffer.from(`${h}.${p}`), key, Buffer.from(s, 'base64url')));
});

test('sign-up answers tokens with the claims of the hosted service', async () => {
  const email = newEmail();
  const { status, body } = await post(toolkit('signUp'), { email, password: 'secret-1', returnSecureToken: true });
  assert.equal(status, 200);
  assert.equal(body.email, email);
  assert.equal(body.expiresIn, '3600');
  assert.ok(body.refreshToken);
  const header = part(body.idToken, 0);
  const claims = part(body.idToken, 1);
  assert.deepEqual(header, { alg: 'RS256', kid: standin.kid, typ: 'JWT' });
  assert.equal(claims.iss, 'https://securetoken.google.com/korvanta');
  assert.equal(claims.aud, 'korvanta');
  assert.equal(claims.sub, body.localId);
  assert.equal(claims.user_id, body.localId);
  assert.equal(claims.email, email);
  assert.equal(claims.exp - claims.iat, 3600);
  assert.equal(typeof claims.auth_time, 'number');
  assert.deepEqual(claims.firebase, { identities: { email: [email] }, sign_in_provider: 'password' });
});

test('sign-up and sign-in refuse what the hosted service refuses', async () => {
  const email = newEmail();
  await post(toolkit('signUp'), { email, password: 'secret-1' });
  const cases = [
    [toolkit('signUp'), { email: email.toUpperCase(), password: 'secret-1' }, 'EMAIL_EXISTS'],
    [toolkit('signUp'), { email: 'not-an-address', password: 'secret-1' }, 'INVALID_EMAIL'],
    [toolkit('signUp'), { email: newEmail() }, 'MISSING_PASSWORD'],
    [toolkit('signUp'), { email: newEmail(), password: '12345' }, 'WEAK_PASSWORD : Password should be at least 6 characters'],
    [toolkit('signInWithPassword'), { email, password: 'wrong-1' }, 'INVALID_LOGIN_CREDENTIALS'],
    [toolkit('signInWithPassword'), { email: newEmail(), password: 'secret-1' }, 'INVALID_LOGIN_CREDENTIALS'],
    [toolkit('lookup'), { idToken: 'a.b.c' }, 'INVALID_ID_TOKEN'],
  ];
  for (const [url, request, message] of cases) {
    const { status, body } = await post(url, request);
    assert.equal(status, 400, message);
    assert.equal(body.error.code, 400);
    assert.equal(body.error.message, message);
  }
});

test('a token whose claims were changed is not accepted by lookup', async () => {
  const { body } = await post(toolkit('signUp'), { email: newEmail(), password: 'secret-1', returnSecureToken: true });
  const [h, , s] = body.idToken.split('.');
  const forged = `${h}.${Buffer.from(JSON.stringify({ ...part(body.idToken, 1), sub: 'other' })).toString('base64url')}.${s}`;
  const res = await post(toolkit('lookup'), { idToken: forged });
  assert.equal(res.body.error.message, 'INVALID_ID_TOKEN');
});

test('profile updates show in lookup, in sign-in and in the next token', async () => {
  const email = newEmail();
  const { body: up } = await post(toolkit('signUp'), { email, password: 'secret-1', returnSecureToken: true });
  const { body: updated } = await post(toolkit('update'), { idToken: up.idToken, displayName: 'Grace', returnSecureToken: true });
  assert.equal(updated.displayName, 'Grace');
  assert.equal(part(updated.idToken, 1).name, 'Grace');
  const { body: looked } = await post(toolkit('lookup'), { idToken: up.idToken });
  assert.equal(looked.users[0].displayName, 'Grace');
  assert.equal(looked.users[0].email, email);
  assert.equal(looked.users[0].providerUserInfo[0].providerId, 'password');
  const { body: signedIn } = await post(toolkit('signInWithPassword'), { email, password: 'secret-1', returnSecureToken: true });
  assert.equal(signedIn.displayName, 'Grace');
  assert.equal(signedIn.registered, true);
  await post(toolkit('update'), { idToken: up.idToken, deleteAttribute: ['DISPLAY_NAME'] });
  const { body: cleared } = await post(toolkit('lookup'), { idToken: up.idToken });
  assert.equal(cleared.users[0].displayName, undefined);
});

test('refresh tokens give new ID tokens until the account is deleted', async () => {
  const { body: up } = await post(toolkit('signUp'), { email: newEmail(), password: 'secret-1', returnSecureToken: true });
  const url = `${standin.url}/securetoken.googleapis.com/v1/token?key=test-key`;
  const form = { 'Content-Type': 'application/x-www-form-urlencoded' };
  const refreshBody = `grant_type=refresh_token&refresh_token=${encodeURIComponent(up.refreshToken)}`;
  const { status, body } = await post(url, refreshBody, form);
  assert.equal(status, 200);
  assert.equal(body.user_id, up.localId);
  assert.equal(body.refresh_token, up.refreshToken);
  assert.equal(body.token_type, 'Bearer');
  assert.equal(body.access_token, body.id_token);
  assert.equal(part(body.id_token, 1).sub, up.localId);

  const bad = await post(url, 'grant_type=refresh_token&refresh_token=unknown', form);
  assert.equal(bad.body.error.message, 'INVALID_REFRESH_TOKEN');
  await post(toolkit('delete'), { idToken: up.idToken });
  const gone = await post(url, refreshBody, form);
  assert.equal(gone.body.error.message, 'INVALID_REFRESH_TOKEN');
});

test('expired tokens are refused', () => {
  let now = 1_800_000_000;
  const issuer = new TokenIssuer({ projectId: 'korvanta', signingKey: createSigningKey(), lifetimeSeconds: 60, now: () => now });
  const token = issuer.idToken({ localId: 'uid-1', email: 'a@example.org', emailVerified: false });
  assert.deepEqual(issuer.check(token), { uid: 'uid-1' });
  now += 61;
  assert.deepEqual(issuer.check(token), { error: 'TOKEN_EXPIRED' });
});

test('pages may call it: CORS preflight is answered', async () => {
  const res = await fetch(toolkit('signUp'), {
    method: 'OPTIONS',
    headers: {
      Origin: 'app://korvanta',
      'Access-Control-Request-Method': 'POST',
      'Access-Control-Request-Headers': 'content-type,x-client-version',
    },
  });
  assert.equal(res.status, 204);
  assert.equal(res.headers.get('access-control-allow-origin'), '*');
  assert.equal(res.headers.get('access-control-allow-headers'), 'content-type,x-client-version');
  assert.match(res.headers.get('access-control-allow-methods'), /POST/);
});

test('emulator endpoints: configuration, and clearing the accounts', async () => {
  const config = await (await fetch(`${standin.url}/emulator/v1/projects/korvanta/config`)).json();
  assert.equal(config.signIn.allowDuplicateEmails, false);
  const email = newEmail();
  await post(toolkit('signUp'), { email, password: 'secret-1' });
  const cleared = await fetch(`${standin.url}/emulator/v1/projects/korvanta/accounts`, { method: 'DELETE' });
  assert.equal(cleared.status, 200);
  const { body } = await post(toolkit('signInWithPassword'), { email, password: 'secret-1' });
  assert.equal(body.error.message, 'INVALID_LOGIN_CREDENTIALS');
  const other = await fetch(`${standin.url}/emulator/v1/projects/someone-else/config`);
  assert.equal(other.status, 404);
});

test('with improved e-mail privacy off, sign-in names the fault; a disabled account is refused', async () => {
  // A stand-in of its own: the switch is process-wide and other suites share the common one.
  const own = await startStandin({ port: 0 });
  try {
    const emulator = `${own.url}/emulator/v1/projects/korvanta`;
    const signIn = `${own.url}/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=k`;
    const email = newEmail();
    await post(`${own.url}/identitytoolkit.googleapis.com/v1/accounts:signUp?key=k`, { email, password: 'secret-1' });
    const patched = await fetch(`${emulator}/config`, {
      method: 'PATCH', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ emailPrivacyConfig: { enableImprovedEmailPrivacy: false } }),
    });
    assert.equal(patched.status, 200);
    const cases = [
      [{ email, password: 'wrong-1' }, 'INVALID_PASSWORD'],
      [{ email: newEmail(), password: 'secret-1' }, 'EMAIL_NOT_FOUND'],
    ];
    for (const [body, message] of cases) assert.equal((await post(signIn, body)).body.error.message, message);
    const disabled = await post(`${emulator}/accounts`, { email, disabled: true });
    assert.equal(disabled.body.disabled, true);
    assert.equal((await post(signIn, { email, password: 'secret-1' })).body.error.message, 'USER_DISABLED');
    await post(`${emulator}/accounts`, { email, disabled: false });
    assert.equal((await post(signIn, { email, password: 'secret-1' })).status, 200);
  } finally {
    await own.close();
  }
});

test('malformed and oversized requests are refused', async () => {
  const broken = await post(toolkit('signUp'), '{"email":', { 'Content-Type': 'application/json' });
  assert.equal(broken.status, 400);
  assert.equal(broken.body.error.message, 'INVALID_JSON_PAYLOAD');
  const huge = await fetch(toolkit('signUp'), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: 'x'.repeat(2 << 20),
  }).catch((e) => e);
  // Either the 413 answer arrives or the connection is cut while sending: never a 200.
  if (!(huge instanceof Error)) assert.equal(huge.status, 413);
  const unknown = await fetch(`${standin.url}/nothing/here`);
  assert.equal(unknown.status, 404);
});
