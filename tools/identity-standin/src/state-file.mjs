// The stand-in's kept state: one JSON file (mode 0600) with the signing key, the
// accounts and the digests of the refresh tokens, so that after a restart the same
// e-mail and password sign in to the same user id and earlier tokens still work.
// Written whole to a temporary file beside it, synced, then renamed over it. A file
// that cannot be read or does not hold such a state stops the start: it is never
// replaced by an empty one.
import { closeSync, fsyncSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

export const STATE_FORMAT = 1;

export class StateFileError extends Error {}

const isText = (v) => typeof v === 'string';
const isTime = (v) => Number.isFinite(v);
const optional = (check) => (v) => v === undefined || check(v);

// What each kept account field must be.
const ACCOUNT_FIELDS = [
  ['localId', (v) => isText(v) && v.length > 0],
  ['email', optional(isText)],
  ['emailVerified', (v) => typeof v === 'boolean'],
  ['displayName', optional(isText)],
  ['photoUrl', optional(isText)],
  ['createdAt', isTime],
  ['lastLoginAt', isTime],
  ['lastRefreshAt', isTime],
  ['passwordUpdatedAt', optional(isTime)],
  ['validSince', isTime],
  ['disabled', optional((v) => typeof v === 'boolean')],
  ['password', optional((v) => v !== null && typeof v === 'object' && isText(v.salt) && isText(v.hash))],
];

// The first thing wrong with a parsed state, or undefined.
function problemOf(state) {
  if (state === null || typeof state !== 'object' || Array.isArray(state)) return 'not a JSON object';
  if (state.format !== STATE_FORMAT) return `format ${JSON.stringify(state.format)}, expected ${STATE_FORMAT}`;
  const key = state.signingKey;
  if (!key || !isText(key.privateKeyPem) || !isText(key.certificatePem)) return 'no signingKey with privateKeyPem and certificatePem';
  if (!Array.isArray(state.accounts)) return 'accounts is not a list';
  const uids = new Set();
  for (const [i, account] of state.accounts.entries()) {
    if (account === null || typeof account !== 'object') return `accounts[${i}] is not an object`;
    for (const [field, valid] of ACCOUNT_FIELDS) {
      if (!valid(account[field])) return `accounts[${i}].${field} is missing or of the wrong type`;
    }
    if (uids.has(account.localId)) return `accounts[${i}].localId ${account.localId} is there twice`;
    uids.add(account.localId);
  }
  if (!Array.isArray(state.refreshTokens) ||
      !state.refreshTokens.every((pair) => Array.isArray(pair) && pair.length === 2 && pair.every(isText))) {
    return 'refreshTokens is not a list of [digest, uid] pairs';
  }
  return undefined;
}

// The kept state, or null when the file does not exist yet.
export function readState(path) {
  let text;
  try {
    text = readFileSync(path, 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return null;
    throw new StateFileError(`cannot read the state file ${path}: ${e.message}`);
  }
  let state;
  try {
    state = JSON.parse(text);
  } catch (e) {
    throw new StateFileError(`the state file ${path} is not valid JSON (${e.message}); it was left as it is`);
  }
  const problem = problemOf(state);
  if (problem) throw new StateFileError(`the state file ${path} does not hold accounts of this stand-in: ${problem}; it was left as it is`);
  return state;
}

// Replaces the file with the state in one step (mode 0600, its folder 0700 when made here).
export function writeState(path, state) {
  const folder = dirname(path);
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const temporary = join(folder, `.${basename(path)}.${process.pid}.tmp`);
  rmSync(temporary, { force: true });
  try {
    const fd = openSync(temporary, 'wx', 0o600);
    try {
      writeSync(fd, `${JSON.stringify({ format: STATE_FORMAT, ...state }, null, 1)}\n`);
      fsyncSync(fd);
    } finally {
      closeSync(fd);
    }
    renameSync(temporary, path);
  } catch (e) {
    rmSync(temporary, { force: true });
    throw new StateFileError(`cannot write the state file ${path}: ${e.message}`);
  }
  const dirFd = openSync(folder, 'r');
  try {
    fsyncSync(dirFd);
  } finally {
    closeSync(dirFd);
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

// Takes the file's lock (<file>.lock holding this process's id), so that two
// stand-ins never write one state file over each other. A lock whose process is
// gone is taken over. Returns the function that gives it back.
export function lockState(path) {
  const lock = `${path}.lock`;
  mkdirSync(dirname(path), { recursive: true, mode: 0o700 });
  for (let attempt = 0; attempt < 2; attempt += 1) {
    try {
      writeFileSync(lock, `${process.pid}\n`, { flag: 'wx', mode: 0o600 });
      return () => rmSync(lock, { force: true });
    } catch (e) {
      if (e.code !== 'EEXIST') throw new StateFileError(`cannot lock the state file ${path}: ${e.message}`);
    }
    let owner = NaN;
    try {
      owner = Number.parseInt(readFileSync(lock, 'utf8'), 10);
    } catch {
      // gone meanwhile, or unreadable: decided below
    }
    if (Number.isInteger(owner) && owner > 0 && alive(owner)) {
      throw new StateFileError(`the state file ${path} is in use by another identity stand-in (process ${owner})`);
    }
    rmSync(lock, { force: true });
  }
  throw new StateFileError(`cannot lock the state file ${path}: ${lock} keeps coming back`);
}
