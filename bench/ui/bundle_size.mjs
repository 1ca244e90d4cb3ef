// The built page's files, raw, gzip (level 9) and Brotli (quality 11), against a
// budget; then the identity SDK's share, from a second build that puts the SDK
// in a chunk of its own.
//   node bench/ui/bundle_size.mjs [ui folder]   (builds in stand-in mode into a temp folder)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const ui = resolve(process.argv[2] ?? new URL('../../ui', import.meta.url).pathname);

// Brotli bytes the first screen may cost (everything but the lazy clip list), and the whole page.
const BUDGET = { firstScreenBrotli: 130_000, allBrotli: 150_000 };

function build(extraEnv) {
  const out = mkdtempSync(join(tmpdir(), 'korvanta-bundle-'));
  execFileSync('npx', ['vite', 'build', '--mode', 'standin', '--outDir', out, '--emptyOutDir', '--logLevel', 'error'], {
    cwd: ui, env: { ...process.env, ...extraEnv }, stdio: ['ignore', 'inherit', 'inherit'], timeout: 300_000,
  });
  return out;
}

function files(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    return statSync(p).isDirectory() ? files(p) : [p];
  });
}

function sizes(dir) {
  return files(dir).map((p) => {
    const data = readFileSync(p);
    return {
      file: relative(dir, p),
      raw: data.length,
      gzip: gzipSync(data, { level: 9 }).length,
      brotli: brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
    };
  });
}

const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
const sum = (rows, key) => rows.reduce((a, r) => a + r[key], 0);

const plain = build({});
const rows = sizes(plain);
console.log('file'.padEnd(34), 'raw'.padStart(11), 'gzip'.padStart(11), 'brotli'.padStart(11));
for (const r of rows) console.log(r.file.padEnd(34), kb(r.raw).padStart(11), kb(r.gzip).padStart(11), kb(r.brotli).padStart(11));
console.log('total'.padEnd(34), kb(sum(rows, 'raw')).padStart(11), kb(sum(rows, 'gzip')).padStart(11), kb(sum(rows, 'brotli')).padStart(11));
const firstScreen = rows.filter((r) => !/Landing-/.test(r.file));
const verdict = (n, budget) => `${kb(n)} of ${kb(budget)}: ${n <= budget ? 'within budget' : 'OVER BUDGET'}`;
console.log(`first screen (Brotli): ${verdict(sum(firstScreen, 'brotli'), BUDGET.firstScreenBrotli)}`);
console.log(`whole page (Brotli):   ${verdict(sum(rows, 'brotli'), BUDGET.allBrotli)}`);
rmSync(plain, { recursive: true, force: true });

const split = build({ KORVANTA_SPLIT_IDENTITY_SDK: '1' });
const splitRows = sizes(split);
const sdk = splitRows.filter((r) => /identity-sdk-/.test(r.file));
for (const key of ['raw', 'gzip', 'brotli']) {
  const share = sum(sdk, key) / sum(splitRows.filter((r) => r.file.endsWith('.js')), key);
  console.log(`identity SDK share of the scripts (${key}): ${kb(sum(sdk, key))}, ${(share * 100).toFixed(0)} %`);
}
rmSync(split, { recursive: true, force: true });
