#!/usr/bin/env node
// Local stand-in of the identity service for development and tests: loopback only.
//   node server.mjs [--port N] [--project ID] [--token-lifetime SECONDS] [--port-file PATH] [--quiet]
// The port also comes from KORVANTA_IDENTITY_PORT; 0 picks a free one.
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { parseArgs } from 'node:util';

import { Accounts } from './src/accounts.mjs';
import { CERTS_PATH, createHandler } from './src/routes.mjs';
import { createSigningKey } from './src/signing-key.mjs';
import { TokenIssuer } from './src/tokens.mjs';

const { values: args } = parseArgs({
  options: {
    port: { type: 'string', default: process.env.KORVANTA_IDENTITY_PORT || '9099' },
    project: { type: 'string', default: 'korvanta' },
    'token-lifetime': { type: 'string', default: '3600' },
    'port-file': { type: 'string' },
    quiet: { type: 'boolean', default: false },
  },
});

const port = Number(args.port);
const lifetimeSeconds = Number(args['token-lifetime']);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`invalid port: ${args.port}`);
  process.exit(2);
}
if (!Number.isInteger(lifetimeSeconds) || lifetimeSeconds < 1) {
  console.error(`invalid token lifetime: ${args['token-lifetime']}`);
  process.exit(2);
}

let signingKey;
try {
  signingKey = createSigningKey();
} catch (e) {
  console.error(`could not create the signing certificate (is openssl installed?): ${e.message}`);
  process.exit(1);
}

const accounts = new Accounts();
const issuer = new TokenIssuer({ projectId: args.project, signingKey, lifetimeSeconds });
const log = args.quiet ? () => {} : (line) => console.log(line);
const server = createServer(createHandler({ projectId: args.project, accounts, issuer, log }));

server.on('error', (e) => {
  console.error(`identity stand-in: ${e.message}`);
  process.exit(1);
});

server.listen(port, '127.0.0.1', () => {
  const base = `http://127.0.0.1:${server.address().port}`;
  console.log(`Identity stand-in for project "${args.project}" listening on ${base}`);
  console.log(`KORVANTA_IDENTITY_EMULATOR_URL=${base}`);
  console.log(`KORVANTA_IDENTITY_CERTS_URL=${base}${CERTS_PATH}`);
  if (args['port-file']) writeFileSync(args['port-file'], `${server.address().port}\n`);
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    server.close();
    server.closeAllConnections();
    process.exit(0);
  });
}
