// The accounts, in memory (and in the state file when one is kept). Passwords
// are kept only as salted scrypt hashes.
import { randomBytes, scryptSync, timingSafeEqual } from 'node:crypto';

const hashPassword = (password, salt) => scryptSync(password, salt, 32);

export class Accounts {
  // records: the accounts of an earlier start, as records() gave them.
  constructor(records = []) {
    this.byUid = new Map();
    for (const record of records) {
      const { password, ...account } = record;
      if (password) account.password = { salt: Buffer.from(password.salt, 'base64'), hash: Buffer.from(password.hash, 'base64') };
      this.byUid.set(account.localId, account);
    }
  }

  // Every account as plain JSON data (salt and hash in base64).
  records() {
    return [...this.byUid.values()].map(({ password, ...account }) => ({
      ...account,
      ...(password ? { password: { salt: password.salt.toString('base64'), hash: password.hash.toString('base64') } } : {}),
    }));
  }

  clear() {
    this.byUid.clear();
  }

  findByEmail(email) {
    const wanted = email.toLowerCase();
    for (const account of this.byUid.values()) if (account.email === wanted) return account;
    return undefined;
  }

  get(uid) {
    return this.byUid.get(uid);
  }

  create({ email, password, displayName }) {
    // 28 characters like the hosted service's uids.
    let localId;
    do localId = randomBytes(21).toString('base64url'); while (this.byUid.has(localId));
    const now = Date.now();
    const account = {
      localId,
      email: email ? email.toLowerCase() : undefined,
      emailVerified: false,
      displayName: displayName || undefined,
      photoUrl: undefined,
      createdAt: now,
      lastLoginAt: now,
      lastRefreshAt: now,
      passwordUpdatedAt: undefined,
      validSince: Math.floor(now / 1000),
    };
    if (password !== undefined) this.setPassword(account, password);
    this.byUid.set(localId, account);
    return account;
  }

  setPassword(account, password) {
    const salt = randomBytes(16);
    account.password = { salt, hash: hashPassword(password, salt) };
    account.passwordUpdatedAt = Date.now();
  }

  passwordMatches(account, password) {
    if (!account.password || typeof password !== 'string') return false;
    return timingSafeEqual(hashPassword(password, account.password.salt), account.password.hash);
  }

  delete(uid) {
    return this.byUid.delete(uid);
  }

  // The user record of accounts:lookup.
  static info(account) {
    const providerUserInfo = account.email
      ? [{
          providerId: 'password',
          email: account.email,
          federatedId: account.email,
          rawId: account.email,
          ...(account.displayName ? { displayName: account.displayName } : {}),
          ...(account.photoUrl ? { photoUrl: account.photoUrl } : {}),
        }]
      : [];
    return {
      localId: account.localId,
      ...(account.email ? { email: account.email } : {}),
      emailVerified: account.emailVerified,
      ...(account.displayName ? { displayName: account.displayName } : {}),
      ...(account.photoUrl ? { photoUrl: account.photoUrl } : {}),
      ...(account.password ? { passwordHash: 'UkVEQUNURUQ=', passwordUpdatedAt: account.passwordUpdatedAt } : {}),
      providerUserInfo,
      validSince: String(account.validSince),
      createdAt: String(account.createdAt),
      lastLoginAt: String(account.lastLoginAt),
      lastRefreshAt: new Date(account.lastRefreshAt).toISOString(),
    };
  }
}
