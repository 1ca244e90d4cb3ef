// Starts the local S3-compatible store: node start.js PORT [DATA_DIR]
// Loopback only, bucket "korvanta" pre-created, credentials S3RVER/S3RVER.
// PORT 0 lets the system pick a free port; the line "s3rver on 127.0.0.1:<port>"
// tells it once the store listens.
// Without DATA_DIR the data lives in a fresh temporary folder removed on exit;
// with it (the run script's local store) the objects are kept there.
const fs = require('fs');
const os = require('os');
const path = require('path');
const S3rver = require('@20minutes/s3rver');

const port = Number(process.argv[2]);
if (process.argv[2] === undefined || !Number.isInteger(port) || port < 0 || port > 65535) {
  console.error('usage: node start.js PORT');
  process.exit(2);
}
const kept = process.argv[3];
let directory;
if (kept) {
  fs.mkdirSync(kept, { recursive: true, mode: 0o700 });
  directory = kept;
} else {
  directory = fs.mkdtempSync(path.join(os.tmpdir(), 'korvanta-s3rver-'));
  process.on('exit', () => fs.rmSync(directory, { recursive: true, force: true }));
}
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));

new S3rver({ address: '127.0.0.1', port, directory, silent: true, configureBuckets: [{ name: 'korvanta' }] })
  .run()
  .then(({ address, port: bound }) => console.log(`s3rver on ${address}:${bound}`))
  .catch((err) => {
    console.error(`s3rver failed to start: ${err.message}`);
    process.exit(1);
  });
