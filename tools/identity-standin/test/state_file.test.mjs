// Accounts kept in a state file: a restart with the same file signs the same people
// in to the same user ids; a file that is not such a state stops the start untouched.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, test } from 'node:test';

import { createSigningKey } from '../src/signing-key.mjs';
import { startStandin } from '../src/standin.mjs';
import { StateFileError } from '../src/state-file.mjs';

const server = join(dirname(fileURLToPath(import.meta.url)), '..', 'server.mjs');
const folder = mkdtempSync(join(tmpdir(), 'korvanta-identity-state-'));
after(() => rmSync(folder, { recursive: true, force: true }));

async function call(standin, path, body, type = 'application/json') {
  const res = await fetch(`${standin.url}${path}`, {
    method: 'POST',
    headers: { 'Content-Type': type },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}
const toolkit = (method) => `/identitytoolkit.googleapis.com/v1/accounts:${method}?key=k`;
const refresh = (standin, token) => call(standin, '/securetoken.googleapis.com/v1/token?key=k',
  `grant_type=refresh_token&refresh_token=${encodeURIComponent(token)}`, 'application/x-www-form-urlencoded');

test('a restart with the same state file keeps accounts, user ids, tokens and the signing key', async () => {
  const stateFile = join(folder, 'restart', 'identity.json');
  const email = `keeper-${randomUUID()}@example.org`;
  const first = await startStandin({ stateFile });
  const up = await call(first, toolkit('signUp'), { email, password: 'secret-1', displayName: 'Keeper', returnSecureToken: true });
  assert.equal(up.status, 200);
  const certs = await (await fetch(first.certsUrl)).json();
  await first.close();

  const second = await startStandin({ stateFile });
  try {
    assert.equal(second.kid, first.kid, 'tokens signed before the restart still verify');
    assert.deepEqual(await (await fetch(second.certsUrl)).json(), certs);
    const cases = [
      ['sign-in with the same e-mail and password', async () => (await call(second, toolkit('signInWithPassword'), { email, password: 'secret-1', returnSecureToken: true })).body.localId],
      ['lookup with the ID token of the first start', async () => (await call(second, toolkit('lookup'), { idToken: up.body.idToken })).body.users[0].localId],
      ['refresh with the refresh token of the first start', async () => (await refresh(second, up.body.refreshToken)).body.user_id],
    ];
    for (const [name, uidOf] of cases) assert.equal(await uidOf(), up.body.localId, name);
    const wrong = await call(second, toolkit('signInWithPassword'), { email, password: 'secret-2' });
    assert.equal(wrong.body.error.message, 'INVALID_LOGIN_CREDENTIALS');
    const again = await call(second, toolkit('signUp'), { email, password: 'secret-1' });
    assert.equal(again.body.error.message, 'EMAIL_EXISTS');
  } finally {
    await second.close();
  }

  assert.equal(statSync(stateFile).mode & 0o777, 0o600);
  assert.equal(statSync(dirname(stateFile)).mode & 0o777, 0o700);
  assert.deepEqual(readdirSync(dirname(stateFile)), ['identity.json'], 'no temporary file stays behind');
  const text = readFileSync(stateFile, 'utf8');
  assert.ok(!text.includes('secret-1'), 'no password in the file');
  assert.ok(!text.includes(up.body.refreshToken), 'no refresh token in the file');
});

test('a deleted account stays deleted after a restart', async () => {
  const stateFile = join(folder, 'deleted.json');
  const email = `gone-${randomUUID()}@example.org`;
  const first = await startStandin({ stateFile });
  const up = await call(first, toolkit('signUp'), { email, password: 'secret-1', returnSecureToken: true });
  await call(first, toolkit('delete'), { idToken: up.body.idToken });
  await first.close();
  const second = await startStandin({ stateFile });
  try {
    assert.equal((await call(second, toolkit('signInWithPassword'), { email, password: 'secret-1' })).body.error.message, 'INVALID_LOGIN_CREDENTIALS');
    assert.equal((await refresh(second, up.body.refreshToken)).body.error.message, 'INVALID_REFRESH_TOKEN');
  } finally {
    await second.close();
  }
});

test('a state file that cannot be used stops the start and is left as it is', async () => {
  const good = join(folder, 'good.json');
  await (await startStandin({ stateFile: good })).close();
  const kept = JSON.parse(readFileSync(good, 'utf8'));
  const otherKey = createSigningKey();
  const cases = [
    ['not JSON', '{"format": 1, "accounts": [', /not valid JSON/],
    ['empty', '', /not valid JSON/],
    ['a list', '[]', /not a JSON object/],
    ['another format', JSON.stringify({ ...kept, format: 2 }), /format 2, expected 1/],
    ['no accounts', JSON.stringify({ ...kept, accounts: undefined }), /accounts is not a list/],
    ['an account without uid', JSON.stringify({ ...kept, accounts: [{ email: 'a@example.org' }] }), /accounts\[0\]\.localId/],
    ['a broken password', JSON.stringify({
      ...kept,
      accounts: [{ localId: 'u1', emailVerified: false, createdAt: 1, lastLoginAt: 1, lastRefreshAt: 1, validSince: 1, password: 'x' }],
    }), /accounts\[0\]\.password/],
    ['bad refresh tokens', JSON.stringify({ ...kept, refreshTokens: {} }), /refreshTokens/],
    ['a certificate of another key', JSON.stringify({ ...kept, signingKey: { ...kept.signingKey, certificatePem: otherKey.certificatePem } }),
      /signing key that cannot be used: the certificate does not belong/],
    ['a key that is not PEM', JSON.stringify({ ...kept, signingKey: { ...kept.signingKey, privateKeyPem: 'nope' } }), /signing key that cannot be used/],
  ];
  for (const [name, text, message] of cases) {
    const stateFile = join(folder, `bad-${name.replaceAll(' ', '-')}.json`);
    writeFileSync(stateFile, text, { mode: 0o600 });
    await assert.rejects(startStandin({ stateFile }), (e) => {
      assert.ok(e instanceof StateFileError, `${name}: ${e}`);
      assert.match(e.message, message, name);
      assert.ok(e.message.includes(stateFile), `${name}: the message names the file`);
      return true;
    });
    assert.equal(readFileSync(stateFile, 'utf8'), text, `${name}: the file is untouched`);
  }

  // Unreadable: a folder where the file should be.
  const folderInstead = join(folder, 'a-folder.json');
  mkdirSync(folderInstead);
  await assert.rejects(startStandin({ stateFile: folderInstead }), /cannot read the state file .*a-folder\.json/);
});

test('the server command reports a corrupt state file and exits 1 without listening', () => {
  const stateFile = join(folder, 'corrupt-for-the-command.json');
  writeFileSync(stateFile, 'garbage', { mode: 0o600 });
  const portFile = join(folder, 'port');
  const run = spawnSync(process.execPath, [server, '--port', '0', '--state-file', stateFile, '--port-file', portFile, '--quiet'],
    { encoding: 'utf8', timeout: 30_000 });
  assert.equal(run.status, 1, run.stderr);
  assert.match(run.stderr, /identity stand-in could not start: the state file .*corrupt-for-the-command\.json is not valid JSON/);
  assert.equal(readFileSync(stateFile, 'utf8'), 'garbage');
  assert.throws(() => statSync(portFile), { code: 'ENOENT' });
});

test('a kept certificate about to end is made again for the same key and key id', () => {
  const key = createSigningKey({ validDays: 2 });
  const kept = { privateKeyPem: key.privateKeyPem, certificatePem: key.certificatePem };
  const soon = Date.now() + 36 * 60 * 60 * 1000;
  const cases = [
    ['still valid', Date.now(), true],
    ['less than a day left', soon, false],
  ];
  for (const [name, now, same] of cases) {
    const again = createSigningKey({ kept, now });
    assert.equal(again.kid, key.kid, name);
    assert.equal(again.certificatePem === key.certificatePem, same, name);
  }
});

test('one state file serves one stand-in at a time; a lock left by a dead process is taken over', async () => {
  const stateFile = join(folder, 'locked', 'identity.json');
  const first = await startStandin({ stateFile });
  try {
    await assert.rejects(startStandin({ stateFile }),
      new RegExp(`the state file .*identity\\.json is in use by another identity stand-in \\(process ${process.pid}\\)`));
  } finally {
    await first.close();
  }
  const gone = spawnSync('true').pid;
  writeFileSync(`${stateFile}.lock`, `${gone}\n`);
  const second = await startStandin({ stateFile });
  assert.equal(readFileSync(`${stateFile}.lock`, 'utf8'), `${process.pid}\n`);
  await second.close();
  assert.deepEqual(readdirSync(dirname(stateFile)), ['identity.json'], 'the lock is given back at close');
});
