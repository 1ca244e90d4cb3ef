#!/usr/bin/env node
// Local stand-in of the identity service for development and tests: loopback only.
//   node server.mjs [--port N] [--project ID] [--token-lifetime SECONDS] [--port-file PATH]
//                   [--state-file PATH] [--quiet]
// The port also comes from KORVANTA_IDENTITY_PORT (default 9099); 0 picks a free one.
// With --state-file the signing key, the accounts and the refresh tokens are kept in
// that file (mode 0600) across restarts; without it they live in memory only.
import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

import { startStandin } from './src/standin.mjs';

const { values: args } = parseArgs({
  options: {
    port: { type: 'string', default: process.env.KORVANTA_IDENTITY_PORT || '9099' },
    project: { type: 'string', default: 'korvanta' },
    'token-lifetime': { type: 'string', default: '3600' },
    'port-file': { type: 'string' },
    'state-file': { type: 'string' },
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

let standin;
try {
  standin = await startStandin({
    port,
    projectId: args.project,
    lifetimeSeconds,
    stateFile: args['state-file'],
    log: args.quiet ? () => {} : (line) => console.log(line),
  });
} catch (e) {
  console.error(`identity stand-in could not start: ${e.message}`);
  process.exit(1);
}

console.log(`Identity stand-in for project "${args.project}" listening on ${standin.url}`);
console.log(`KORVANTA_IDENTITY_EMULATOR_URL=${standin.url}`);
console.log(`KORVANTA_IDENTITY_CERTS_URL=${standin.certsUrl}`);
if (args['state-file']) console.log(`Accounts kept in ${args['state-file']}`);
if (args['port-file']) writeFileSync(args['port-file'], `${standin.port}\n`);

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, async () => {
    await standin.close();
    process.exit(0);
  });
}
