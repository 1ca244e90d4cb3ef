// Assembles the stand-in: signing key, accounts, token issuer and the HTTP server on 127.0.0.1.
import { createServer } from 'node:http';

import { Accounts } from './accounts.mjs';
import { CERTS_PATH, createHandler } from './routes.mjs';
import { createSigningKey } from './signing-key.mjs';
import { TokenIssuer } from './tokens.mjs';

export async function startStandin({ port = 0, projectId = 'korvanta', lifetimeSeconds = 3600, log = () => {} } = {}) {
  const signingKey = createSigningKey();
  const accounts = new Accounts();
  const issuer = new TokenIssuer({ projectId, signingKey, lifetimeSeconds });
  const server = createServer(createHandler({ projectId, accounts, issuer, log }));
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
      server.close(() => resolve());
      server.closeAllConnections();
    }),
  };
}
