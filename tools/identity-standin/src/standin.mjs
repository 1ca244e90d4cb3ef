// Assembles the stand-in: signing key, accounts, token issuer and the HTTP server on 127.0.0.1.
// With a state file the key, the accounts and the refresh tokens outlive the process;
// without one everything is gone when it stops.
import { createServer } from 'node:http';

import { Accounts } from './accounts.mjs';
import { CERTS_PATH, createHandler } from './routes.mjs';
import { createSigningKey } from './signing-key.mjs';
import { lockState, readState, StateFileError, writeState } from './state-file.mjs';
import { TokenIssuer } from './tokens.mjs';

function keptSigningKey(stateFile, kept) {
  try {
    return createSigningKey({ kept });
  } catch (e) {
    throw new StateFileError(`the state file ${stateFile} holds a signing key that cannot be used: ${e.message}; it was left as it is`);
  }
}

export async function startStandin({ port = 0, projectId = 'korvanta', lifetimeSeconds = 3600, stateFile, log = () => {} } = {}) {
  const unlock = stateFile ? lockState(stateFile) : () => {};
  try {
    return await serve({ port, projectId, lifetimeSeconds, stateFile, log, unlock });
  } catch (e) {
    unlock();
    throw e;
  }
}

async function serve({ port, projectId, lifetimeSeconds, stateFile, log, unlock }) {
  const kept = stateFile ? readState(stateFile) : null;
  const signingKey = kept ? keptSigningKey(stateFile, kept.signingKey) : createSigningKey();
  const accounts = new Accounts(kept?.accounts);
  const issuer = new TokenIssuer({ projectId, signingKey, lifetimeSeconds, refreshTokens: kept?.refreshTokens });
  const save = () => writeState(stateFile, {
    signingKey: { privateKeyPem: signingKey.privateKeyPem, certificatePem: signingKey.certificatePem },
    accounts: accounts.records(),
    refreshTokens: issuer.refreshTokenDigests(),
  });
  // Written at once: the file exists from the first start on, and a folder it
  // cannot be written to stops the start rather than the first sign-up.
  if (stateFile) save();
  // A failed write is answered as an internal error and always reported, even when quiet.
  const changed = () => {
    if (!stateFile) return;
    try {
      save();
    } catch (e) {
      console.error(`identity stand-in: ${e.message}`);
      throw e;
    }
  };
  const server = createServer(createHandler({ projectId, accounts, issuer, log, changed }));
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    // Loopback only: this is a development tool, never reachable from the network.
    server.listen(port, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    server,
    port: server.address().port,
    url,
    certsUrl: url + CERTS_PATH,
    kid: signingKey.kid,
    close: () => new Promise((resolve) => {
      server.close(() => {
        unlock();
        resolve();
      });
      server.closeAllConnections();
    }),
  };
}
