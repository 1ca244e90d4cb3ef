// Starts the local S3-compatible store: node start.js PORT
// Loopback only, bucket "korvanta" pre-created, credentials S3RVER/S3RVER,
// data in a fresh temporary folder that is removed on exit.
const fs = require('fs');
const os = require('os');
const path = require('path');
const S3rver = require('@20minutes/s3rver');

const port = Number(process.argv[2]);
if (!Number.isInteger(port) || port <= 0 || port > 65535) {
  console.error('usage: node start.js PORT');
  process.exit(2);
}
const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'korvanta-s3rver-'));
const cleanUp = () => fs.rmSync(directory, { recursive: true, force: true });
process.on('exit', cleanUp);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(0));

new S3rver({ address: '127.0.0.1', port, directory, silent: true, configureBuckets: [{ name: 'korvanta' }] })
  .run()
  .then(({ address, port: bound }) => console.log(`s3rver on ${address}:${bound}`))
  .catch((err) => {
    console.error(`s3rver failed to start: ${err.message}`);
    process.exit(1);
  });
