// ID tokens as the hosted service issues them: compact JWTs signed with RS256.
import { createHash, randomBytes, sign, verify } from 'node:crypto';

const ISSUER_PREFIX = 'https://securetoken.google.com/';

const b64url = (data) => Buffer.from(data).toString('base64url');
// Refresh tokens are known by their digest only, so a kept state file holds none.
const digestOf = (refreshToken) => createHash('sha256').update(refreshToken).digest('base64url');

export class TokenIssuer {
  // refreshTokens: [digest, uid] pairs of an earlier start.
  constructor({ projectId, signingKey, lifetimeSeconds = 3600, now = () => Math.floor(Date.now() / 1000), refreshTokens = [] }) {
    this.projectId = projectId;
    this.key = signingKey;
    this.lifetimeSeconds = lifetimeSeconds;
    this.now = now;
    this.refreshTokens = new Map(refreshTokens); // digest of a refresh token -> uid
  }

  // The [digest, uid] pairs to keep.
  refreshTokenDigests() {
    return [...this.refreshTokens];
  }

  get issuer() {
    return ISSUER_PREFIX + this.projectId;
  }

  idToken(account) {
    const iat = this.now();
    const header = { alg: 'RS256', kid: this.key.kid, typ: 'JWT' };
    const identities = account.email ? { email: [account.email] } : {};
    const payload = {
      ...(account.displayName ? { name: account.displayName } : {}),
      ...(account.photoUrl ? { picture: account.photoUrl } : {}),
      iss: this.issuer,
      aud: this.projectId,
      auth_time: account.lastLoginAt ? Math.floor(account.lastLoginAt / 1000) : iat,
      user_id: account.localId,
      sub: account.localId,
      iat,
      exp: iat + this.lifetimeSeconds,
      ...(account.email ? { email: account.email, email_verified: account.emailVerified } : {}),
      firebase: { identities, sign_in_provider: account.email ? 'password' : 'anonymous' },
    };
    const signedPart = `${b64url(JSON.stringify(header))}.${b64url(JSON.stringify(payload))}`;
    const signature = sign('sha256', Buffer.from(signedPart), this.key.privateKey);
    return `${signedPart}.${b64url(signature)}`;
  }

  // A new token pair for a sign-in or sign-up response.
  issue(account) {
    const refreshToken = randomBytes(32).toString('base64url');
    this.refreshTokens.set(digestOf(refreshToken), account.localId);
    return { idToken: this.idToken(account), refreshToken, expiresIn: String(this.lifetimeSeconds) };
  }

  uidOfRefreshToken(refreshToken) {
    return this.refreshTokens.get(digestOf(refreshToken));
  }

  forgetUser(uid) {
    for (const [digest, owner] of this.refreshTokens) if (owner === uid) this.refreshTokens.delete(digest);
  }

  // The uid of a token this stand-in signed, or an error code of the REST protocol.
  check(idToken) {
    if (typeof idToken !== 'string') return { error: 'INVALID_ID_TOKEN' };
    const parts = idToken.split('.');
    if (parts.length !== 3) return { error: 'INVALID_ID_TOKEN' };
    try {
      const header = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
      const payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
      const ok = header.alg === 'RS256' && header.kid === this.key.kid &&
        verify('sha256', Buffer.from(`${parts[0]}.${parts[1]}`), this.key.publicKey, Buffer.from(parts[2], 'base64url'));
      if (!ok || payload.aud !== this.projectId || payload.iss !== this.issuer) return { error: 'INVALID_ID_TOKEN' };
      if (typeof payload.exp !== 'number' || payload.exp < this.now()) return { error: 'TOKEN_EXPIRED' };
      return { uid: payload.sub };
    } catch {
      return { error: 'INVALID_ID_TOKEN' };
    }
  }
}
