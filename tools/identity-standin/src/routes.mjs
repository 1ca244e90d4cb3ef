// The REST protocol of the hosted identity service, as far as the web SDK uses it
// for e-mail and password accounts, plus the local emulator's own endpoints.
import { randomBytes } from 'node:crypto';

import { Accounts } from './accounts.mjs';

export const CERTS_PATH = '/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com';
const TOOLKIT_V1 = '/identitytoolkit.googleapis.com/v1/';
const TOOLKIT_V2 = '/identitytoolkit.googleapis.com/v2/';
const TOKEN_PATH = '/securetoken.googleapis.com/v1/token';
const MAX_BODY_BYTES = 1 << 20;
const MIN_PASSWORD_LENGTH = 6;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+$/;

export class ProtocolError extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

function send(res, status, body, headers = {}) {
  const text = JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=UTF-8',
    'Content-Length': Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

function sendError(res, status, message) {
  const reason = message.split(' : ')[0];
  send(res, status, { error: { code: status, message, errors: [{ message: reason, reason: 'invalid', domain: 'global' }] } });
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new ProtocolError('REQUEST_TOO_LARGE', 413));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function readRequest(req) {
  const text = await readBody(req);
  if (!text) return {};
  const type = (req.headers['content-type'] || '').split(';')[0].trim();
  if (type === 'application/x-www-form-urlencoded') return Object.fromEntries(new URLSearchParams(text));
  try {
    const value = JSON.parse(text);
    if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error('not an object');
    return value;
  } catch {
    throw new ProtocolError('INVALID_JSON_PAYLOAD');
  }
}

function corsHeaders(req) {
  return {
    'Access-Control-Allow-Origin': '*',
    'Access-Control-Allow-Methods': 'GET, POST, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ||
      'Content-Type, X-Client-Version, X-Firebase-gmpid, X-Firebase-Client, X-Firebase-Locale, X-Firebase-AppCheck',
    'Access-Control-Max-Age': '600',
  };
}

// changed: called after every request that may have changed accounts or tokens,
// before it is answered (the state file is written then).
export function createHandler({ projectId, accounts, issuer, log = () => {}, changed = () => {} }) {
  const oobCodes = [];
  let emulatorConfig = { signIn: { allowDuplicateEmails: false }, usageMode: 'DEFAULT' };

  const accountOfToken = (idToken) => {
    const checked = issuer.check(idToken);
    if (checked.error) throw new ProtocolError(checked.error);
    const account = accounts.get(checked.uid);
    if (!account) throw new ProtocolError('USER_NOT_FOUND');
    return account;
  };

  const signedIn = (account, kind, extra = {}) => {
    account.lastLoginAt = Date.now();
    account.lastRefreshAt = account.lastLoginAt;
    return { kind, localId: account.localId, ...extra, ...issuer.issue(account) };
  };

  const toolkit = {
    'accounts:signUp': (body) => {
      const { email, password, displayName } = body;
      if (email === undefined && password === undefined) {
        const account = accounts.create({ displayName });
        return signedIn(account, 'identitytoolkit#SignupNewUserResponse');
      }
      if (typeof email !== 'string' || !email) throw new ProtocolError('MISSING_EMAIL');
      if (!EMAIL_PATTERN.test(email)) throw new ProtocolError('INVALID_EMAIL');
      if (typeof password !== 'string' || !password) throw new ProtocolError('MISSING_PASSWORD');
      if (password.length < MIN_PASSWORD_LENGTH) {
        throw new ProtocolError(`WEAK_PASSWORD : Password should be at least ${MIN_PASSWORD_LENGTH} characters`);
      }
      if (accounts.findByEmail(email)) throw new ProtocolError('EMAIL_EXISTS');
      const account = accounts.create({ email, password, displayName });
      return signedIn(account, 'identitytoolkit#SignupNewUserResponse', {
        email: account.email,
        ...(account.displayName ? { displayName: account.displayName } : {}),
      });
    },

    'accounts:signInWithPassword': (body) => {
      const { email, password } = body;
      if (typeof email !== 'string' || !EMAIL_PATTERN.test(email)) throw new ProtocolError('INVALID_EMAIL');
      if (typeof password !== 'string' || !password) throw new ProtocolError('MISSING_PASSWORD');
      const account = accounts.findByEmail(email);
      // One answer for an unknown e-mail and a wrong password (no account enumeration),
      // unless a test has switched improved e-mail privacy off, as the hosted service allows.
      const privacy = emulatorConfig.emailPrivacyConfig?.enableImprovedEmailPrivacy !== false;
      if (privacy && (!account || !accounts.passwordMatches(account, password))) {
        throw new ProtocolError('INVALID_LOGIN_CREDENTIALS');
      }
      if (!account) throw new ProtocolError('EMAIL_NOT_FOUND');
      if (!accounts.passwordMatches(account, password)) throw new ProtocolError('INVALID_PASSWORD');
      if (account.disabled) throw new ProtocolError('USER_DISABLED');
      return signedIn(account, 'identitytoolkit#VerifyPasswordResponse', {
        email: account.email,
        displayName: account.displayName || '',
        registered: true,
      });
    },

    'accounts:lookup': (body) => {
      const account = accountOfToken(body.idToken);
      return { kind: 'identitytoolkit#GetAccountInfoResponse', users: [Accounts.info(account)] };
    },

    'accounts:update': (body) => {
      const account = accountOfToken(body.idToken);
      const removed = new Set(Array.isArray(body.deleteAttribute) ? body.deleteAttribute : []);
      if ('displayName' in body) account.displayName = body.displayName || undefined;
      if ('photoUrl' in body) account.photoUrl = body.photoUrl || undefined;
      if (removed.has('DISPLAY_NAME')) account.displayName = undefined;
      if (removed.has('PHOTO_URL')) account.photoUrl = undefined;
      if (body.email !== undefined) {
        if (typeof body.email !== 'string' || !EMAIL_PATTERN.test(body.email)) throw new ProtocolError('INVALID_EMAIL');
        const other = accounts.findByEmail(body.email);
        if (other && other !== account) throw new ProtocolError('EMAIL_EXISTS');
        account.email = body.email.toLowerCase();
        account.emailVerified = false;
      }
      if (body.password !== undefined) {
        if (typeof body.password !== 'string' || body.password.length < MIN_PASSWORD_LENGTH) {
          throw new ProtocolError(`WEAK_PASSWORD : Password should be at least ${MIN_PASSWORD_LENGTH} characters`);
        }
        accounts.setPassword(account, body.password);
      }
      const info = Accounts.info(account);
      const reply = {
        kind: 'identitytoolkit#SetAccountInfoResponse',
        localId: account.localId,
        ...(info.email ? { email: info.email } : {}),
        ...(info.displayName ? { displayName: info.displayName } : {}),
        ...(info.photoUrl ? { photoUrl: info.photoUrl } : {}),
        ...(info.passwordHash ? { passwordHash: info.passwordHash } : {}),
        providerUserInfo: info.providerUserInfo,
        emailVerified: info.emailVerified,
      };
      return body.returnSecureToken ? { ...reply, ...issuer.issue(account) } : reply;
    },

    'accounts:delete': (body) => {
      const account = accountOfToken(body.idToken);
      accounts.delete(account.localId);
      issuer.forgetUser(account.localId);
      return { kind: 'identitytoolkit#DeleteAccountResponse' };
    },

    'accounts:sendOobCode': (body) => {
      const account = body.idToken ? accountOfToken(body.idToken) : accounts.findByEmail(String(body.email || ''));
      const email = account?.email ?? body.email;
      if (account) {
        const oobCode = randomBytes(24).toString('base64url');
        oobCodes.push({ email, requestType: body.requestType, oobCode });
      }
      return { kind: 'identitytoolkit#GetOobConfirmationCodeResponse', email };
    },
  };

  const toolkitV2 = {
    recaptchaConfig: () => ({
      recaptchaEnforcementState: [{ provider: 'EMAIL_PASSWORD_PROVIDER', enforcementState: 'OFF' }],
    }),
    passwordPolicy: () => ({
      customStrengthOptions: { minPasswordLength: MIN_PASSWORD_LENGTH },
      allowedNonAlphanumericCharacters: [],
      enforcementState: 'OFF',
      forceUpgradeOnSignin: false,
      schemaVersion: 1,
    }),
  };

  const refresh = (body) => {
    if (body.grant_type !== 'refresh_token') throw new ProtocolError('INVALID_GRANT_TYPE');
    if (typeof body.refresh_token !== 'string' || !body.refresh_token) throw new ProtocolError('MISSING_REFRESH_TOKEN');
    const uid = issuer.uidOfRefreshToken(body.refresh_token);
    if (!uid) throw new ProtocolError('INVALID_REFRESH_TOKEN');
    const account = accounts.get(uid);
    if (!account) throw new ProtocolError('USER_NOT_FOUND');
    if (account.disabled) throw new ProtocolError('USER_DISABLED');
    account.lastRefreshAt = Date.now();
    const idToken = issuer.idToken(account);
    return {
      access_token: idToken,
      expires_in: String(issuer.lifetimeSeconds),
      token_type: 'Bearer',
      refresh_token: body.refresh_token,
      id_token: idToken,
      user_id: uid,
      project_id: projectId,
    };
  };

  const emulator = (method, rest, body) => {
    // rest: "<project>/<what>"
    const [project, what] = rest.split('/');
    if (project !== projectId) throw new ProtocolError('PROJECT_NOT_FOUND', 404);
    if (what === 'config' && method === 'GET') return emulatorConfig;
    if (what === 'config' && method === 'PATCH') {
      emulatorConfig = { ...emulatorConfig, ...body };
      return emulatorConfig;
    }
    if (what === 'accounts' && method === 'POST' && body.email !== undefined) {
      // Tests disable (or enable again) an account by e-mail: { email, disabled }.
      const account = typeof body.email === 'string' ? accounts.findByEmail(body.email) : undefined;
      if (!account) throw new ProtocolError('EMAIL_NOT_FOUND');
      account.disabled = body.disabled !== false;
      return { localId: account.localId, disabled: account.disabled };
    }
    if (what === 'accounts' && method === 'DELETE') {
      accounts.clear();
      return {};
    }
    if (what === 'oobCodes' && method === 'GET') return { oobCodes };
    throw new ProtocolError('NOT_FOUND', 404);
  };

  return async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const path = url.pathname;
    const cors = corsHeaders(req);
    for (const [k, v] of Object.entries(cors)) res.setHeader(k, v);
    res.on('finish', () => log(`${req.method} ${path} ${res.statusCode}`));
    try {
      if (req.method === 'OPTIONS') {
        res.writeHead(204);
        res.end();
        return;
      }
      if (path === CERTS_PATH && req.method === 'GET') {
        send(res, 200, { [issuer.key.kid]: issuer.key.certificatePem }, {
          'Cache-Control': 'public, max-age=3600, must-revalidate, no-transform',
        });
        return;
      }
      if (path === '/' && req.method === 'GET') {
        send(res, 200, { authEmulator: { ready: true, projectId, certificates: CERTS_PATH } });
        return;
      }
      if (path.startsWith(TOOLKIT_V1) && req.method === 'POST' && toolkit[path.slice(TOOLKIT_V1.length)]) {
        const reply = toolkit[path.slice(TOOLKIT_V1.length)](await readRequest(req));
        changed();
        send(res, 200, reply);
        return;
      }
      if (path === `${TOOLKIT_V1}projects` && req.method === 'GET') {
        send(res, 200, { projectId, authorizedDomains: ['localhost', '127.0.0.1'] });
        return;
      }
      if (path.startsWith(TOOLKIT_V2) && req.method === 'GET' && toolkitV2[path.slice(TOOLKIT_V2.length)]) {
        send(res, 200, toolkitV2[path.slice(TOOLKIT_V2.length)]());
        return;
      }
      if (path === TOKEN_PATH && req.method === 'POST') {
        const reply = refresh(await readRequest(req));
        changed();
        send(res, 200, reply);
        return;
      }
      const emulatorPrefix = '/emulator/v1/projects/';
      if (path.startsWith(emulatorPrefix)) {
        const reply = emulator(req.method, path.slice(emulatorPrefix.length), await readRequest(req));
        if (req.method !== 'GET') changed();
        send(res, 200, reply);
        return;
      }
      throw new ProtocolError('NOT_FOUND', 404);
    } catch (e) {
      if (e instanceof ProtocolError) {
        sendError(res, e.status, e.message);
      } else {
        log(`internal error: ${e && e.message}`);
        sendError(res, 500, 'INTERNAL_ERROR');
      }
    }
  };
}
