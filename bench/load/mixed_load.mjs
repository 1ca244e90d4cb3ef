// 100 clients against one korvanta-testhost signed in to an organization of
// 100,000 clips and 20 texts of 11 MB among them, each calling its next command
// as soon as the last answered: 30 % the clip list (get_my_entries with the
// pinned clips), 20 % search_entries (rare, ~1 %, ~10 % words, a common and a
// rare two-letter string, a two-letter string in 30 % of the clips but none of
// the newest 1,500, one letter), 25 % pin toggles (update_entry) and 25 % tag
// reads (get_organization_tags). BENCH_LONG_TEXTS (default 20) changes the
// number of 11 MB texts.
// Prints p50 / p99 per command and the test host's peak RSS. Needs the test services:
//   scripts/with-services.sh env KORVANTA_TESTHOST=$PWD/build/test/src/app/korvanta-testhost node bench/load/mixed_load.mjs
// BENCH_KEEP_DATABASE=<name> keeps the loaded database under that name: a later run in the same services finds it,
// signs in again as its user, puts the pins back as loaded and skips the loading.
// BENCH_SECONDS (default 60), BENCH_CLIENTS (default 100) and BENCH_QUERIES (the search texts, comma-separated,
// taken in turn) change the run. The clients are spread over BENCH_WORKERS threads (default 4), each with its
// own event loop: one loop driving all 100 clients was the slowest part of the run, and its own queue showed as
// the host's latency (a separate client saw the host answer in a few milliseconds meanwhile).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

import { psql } from '../../tests/ui/e2e/stack.mjs';

const SECONDS = Number(process.env.BENCH_SECONDS ?? 60);
const CLIENTS = Number(process.env.BENCH_CLIENTS ?? 100);
const WORKERS = Math.max(1, Math.min(CLIENTS, Number(process.env.BENCH_WORKERS ?? 4)));
const CLIPS = 100_000;
// Words of letters the markers below never use (no h, q, v, x, y, z); clip g
// holds the rare marker once in 10,000 clips, the others once in 100 and 10.
const SEED = `
INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, created_at, is_pinned, organization_id)
SELECT CASE WHEN g % 97 = 0 THEN 'images/' || $ORG || '/' || md5(g::text) || '.png'
            ELSE concat_ws(' ', CASE WHEN g % 10000 = 3 THEN 'quixotry' END, CASE WHEN g % 100 = 3 THEN 'harbour' END,
                           CASE WHEN g % 10 = 3 THEN 'velvety' END, CASE WHEN g > 1500 AND g % 10 < 3 THEN 'xq' END,
                           (SELECT string_agg(w[1 + (abs(hashint4(g * 131 + k)) % array_length(w, 1))], ' ')
                              FROM generate_series(1, 3 + abs(hashint4(g)) % 60) AS k)) END,
       CASE WHEN g % 97 = 0 THEN 'image' ELSE 'text' END, md5('load' || g), 'Editor', 'notes',
       now() - g * interval '31 seconds', now() - g * interval '31 seconds', g % 5000 = 7, $ORG
FROM generate_series($FROM, $TO) AS g,
     (SELECT ARRAY['kato','mera','sulo','tapi','dane','rocu','bilem','fosta','gunar','lipo','wemba','nodu',
                   'carpe','mitos','pelu','sadik','tonu','bari','kelo','ruma','sipe','dolan','fimo','jaru'] AS w) words`;

// Text i of 11 MB of the same words, the (i * 4500 + 10000)-th newest clip: none
// among the newest 100 (each list would carry one) nor in the answers of the
// common searches, but each a candidate of every short search that goes past
// the newest clips.
const LONG_TEXTS = Number(process.env.BENCH_LONG_TEXTS ?? 20);
const LONG_TEXT = `
INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, created_at, organization_id)
SELECT $I || ' ' || (SELECT string_agg(w[1 + (abs(hashint4(k + $I)) % array_length(w, 1))], ' ') FROM generate_series(1, 2000000) AS k),
       'text', md5('long' || $I), 'Editor', 'notes', now() - ($I * 4500 + 10000) * interval '31 seconds',
       now() - ($I * 4500 + 10000) * interval '31 seconds', $ORG
FROM (SELECT ARRAY['kato','mera','sulo','tapi','dane','rocu','bilem','fosta','gunar','lipo','wemba','nodu',
                   'carpe','mitos','pelu','sadik','tonu','bari','kelo','ruma','sipe','dolan','fimo','jaru'] AS w) words`;

const QUERIES = (process.env.BENCH_QUERIES ?? 'quixotry,harbour,velvety,ka,qu,xq,e').split(',');
const MIX = [[0.30, 'list'], [0.20, 'search'], [0.25, 'pin'], [0.25, 'tags']];

function waitForUrl(child) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`the test host did not start:\n${text}`)), 60_000);
    const onData = (d) => {
      text += d;
      const m = /http:\/\/127\.0\.0\.1:\d+/.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (d) => { text += d; });
  });
}

async function call(url, cmd, args) {
  const res = await fetch(`${url}/invoke/${cmd}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Window-Label': 'main' }, body: JSON.stringify(args),
  });
  const answer = await res.json();
  if (!answer.ok) throw new Error(`${cmd}: ${JSON.stringify(answer.error)}`);
  return answer.value;
}

const kb = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
const pct = (v, p) => v[Math.min(v.length - 1, Math.floor(v.length * p))];

// One thread's share of the clients, until the common end; answers its timings.
async function drive({ url, ids, clients, end, first }) {
  const ops = {
    list: () => call(url, 'get_my_entries', { limit: 100, with_pinned: true }),
    search: (i) => call(url, 'search_entries', { query: QUERIES[i % QUERIES.length] }),
    pin: (i) => call(url, 'update_entry', { id: ids[i % ids.length], updates: { is_pinned: i % 2 === 0 } }),
    tags: () => call(url, 'get_organization_tags', {}),
  };
  const times = { list: [], search: [], pin: [], tags: [] };
  const perQuery = Object.fromEntries(QUERIES.map((q) => [q, []]));
  const errors = [];
  let failures = 0;
  let counter = first;
  await Promise.all(Array.from({ length: clients }, async () => {
    while (Date.now() < end) {
      const i = counter;
      counter += WORKERS;
      const r = Math.random();
      let acc = 0;
      const kind = MIX.find(([w]) => (acc += w) >= r)?.[1] ?? 'tags';
      const start = performance.now();
      try {
        await ops[kind](i);
        const ms = performance.now() - start;
        times[kind].push(ms);
        if (kind === 'search') perQuery[QUERIES[i % QUERIES.length]].push(ms);
      } catch (e) {
        failures++;
        if (errors.length < 5) errors.push(String(e));
      }
    }
  }));
  return { times, perQuery, failures, errors };
}

async function main() {
  const { KORVANTA_TESTHOST: testhost, KORVANTA_TEST_PG_URL: pgUrl, KORVANTA_IDENTITY_EMULATOR_URL: identityUrl,
    KORVANTA_IDENTITY_CERTS_URL: certsUrl } = process.env;
  if (!testhost || !pgUrl || !identityUrl) throw new Error('run through scripts/with-services.sh with KORVANTA_TESTHOST set');
  const kept = process.env.BENCH_KEEP_DATABASE;
  if (kept && !/^[a-z_][a-z0-9_]*$/.test(kept)) throw new Error('BENCH_KEEP_DATABASE: lower-case letters, digits and _ only');
  const name = kept ?? `korvanta_load_${randomBytes(4).toString('hex')}`;
  const reused = kept !== undefined && (await psql(pgUrl, `SELECT 1 FROM pg_database WHERE datname = '${name}'`)) === '1';
  if (!reused) await psql(pgUrl, `CREATE DATABASE ${name}`);
  const dbUrl = pgUrl.replace(/\/[^/]*$/, `/${name}`);
  const home = mkdtempSync(join(tmpdir(), 'korvanta-load-'));
  const host = spawn(testhost, ['--port', '0'], {
    cwd: home,
    env: { ...process.env, HOME: home, DATABASE_URL: dbUrl, KORVANTA_IDENTITY_CERTS_URL: certsUrl },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  try {
    const url = await waitForUrl(host);
    const account = { email: `load-${name}@example.org`, password: 'load-password-1', returnSecureToken: true };
    const signUp = await fetch(`${identityUrl}/identitytoolkit.googleapis.com/v1/accounts:${reused ? 'signInWithPassword' : 'signUp'}?key=load`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(account),
    }).then((r) => r.json());
    if (!signUp.idToken) throw new Error(`no sign-in for ${account.email}: ${JSON.stringify(signUp)}`);
    await call(url, 'login_user', { firebaseToken: signUp.idToken, displayName: 'Load' });
    const org = `org_${signUp.localId}`;
    const t0 = Date.now();
    if (reused) {
      // The pins as loaded (clip g pinned when g % 5000 = 7), whatever the last run toggled.
      await psql(dbUrl, `UPDATE clipboard_entries SET is_pinned = NOT is_pinned WHERE organization_id = '${org}' AND is_pinned <> (content_hash IN (SELECT md5('load' || g) FROM generate_series(7, ${CLIPS}, 5000) g))`);
    } else {
      // In parts: each statement of the helper has 30 s.
      for (let from = 1; from <= CLIPS; from += 10_000) {
        await psql(dbUrl, SEED.replaceAll('$ORG', `'${org}'`).replace('$FROM', String(from)).replace('$TO', String(Math.min(CLIPS, from + 9_999))));
      }
      for (let i = 0; i < LONG_TEXTS; i++) await psql(dbUrl, LONG_TEXT.replaceAll('$ORG', `'${org}'`).replaceAll('$I', String(i)));
      for (let i = 0; i < 10; i++) await call(url, 'create_tag', { name: `tag ${i}`, color: '#336699' });
    }
    await psql(dbUrl, 'VACUUM ANALYZE clipboard_entries');
    // The pin toggles leave the long texts alone: a pinned one would ride in every list.
    const ids = (await psql(dbUrl, `SELECT id FROM clipboard_entries WHERE organization_id = '${org}' AND octet_length(content) <= 100000 ORDER BY random() LIMIT 2000`)).split('\n').map(Number);
    const longTexts = await psql(dbUrl, `SELECT count(*) FROM clipboard_entries WHERE organization_id = '${org}' AND octet_length(content) > 10000000`);
    console.log(`${reused ? 'Reused' : 'Loaded'} ${CLIPS} clips and ${longTexts} texts of 11 MB of one organization in ${((Date.now() - t0) / 1000).toFixed(1)} s; host RSS ${kb(host.pid, 'VmRSS') / 1024 | 0} MB`);
    // The host takes the long texts' search pieces and lower-cased copies after they are stored; until then a
    // search reads them. The load measures the history as kept, so it waits for that (at most 10 minutes).
    const kept0 = Date.now();
    const queued = () => psql(dbUrl, 'SELECT count(*) FROM clip_long_text_queue').catch(() => '0');
    while ((await queued()) !== '0' && Date.now() - kept0 < 600_000) await new Promise((r) => setTimeout(r, 500));
    console.log(`Long texts' pieces and copies kept ${((Date.now() - kept0) / 1000).toFixed(1)} s later (${await queued()} still queued)`);

    let peak = 0;
    const sampler = setInterval(() => { peak = Math.max(peak, kb(host.pid, 'VmRSS')); }, 100);
    const cpu = () => readFileSync(`/proc/${host.pid}/stat`, 'utf8').split(') ')[1].split(' ').slice(11, 13).reduce((a, b) => a + Number(b), 0) / 100;
    const cpuBefore = cpu();
    const end = Date.now() + SECONDS * 1000;
    const shares = await Promise.all(Array.from({ length: WORKERS }, (_, w) => new Promise((resolve, reject) => {
      const clients = Math.floor(CLIENTS / WORKERS) + (w < CLIENTS % WORKERS ? 1 : 0);
      const worker = new Worker(new URL(import.meta.url), { workerData: { url, ids, clients, end, first: w } });
      worker.once('message', resolve);
      worker.once('error', reject);
    })));
    const times = { list: [], search: [], pin: [], tags: [] };
    const perQuery = Object.fromEntries(QUERIES.map((q) => [q, []]));
    let failures = 0;
    for (const share of shares) {
      for (const k of Object.keys(times)) times[k].push(...share.times[k]);
      for (const q of QUERIES) perQuery[q].push(...share.perQuery[q]);
      failures += share.failures;
      share.errors.forEach((e) => console.log(e));
    }
    clearInterval(sampler);
    const calls = Object.values(times).reduce((n, v) => n + v.length, 0);
    console.log(`${CLIENTS} clients on ${WORKERS} threads for ${SECONDS} s: ${(calls / SECONDS).toFixed(0)} calls/s, ${failures} failed; test host CPU ${(cpu() - cpuBefore).toFixed(1)} s; load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
    const row = (label, v) => {
      v.sort((a, b) => a - b);
      console.log(`  ${label.padEnd(26)} ${String(v.length).padStart(6)} calls  p50 ${pct(v, 0.5).toFixed(1).padStart(7)} ms  p99 ${pct(v, 0.99).toFixed(1).padStart(7)} ms`);
    };
    for (const [kind, v] of Object.entries(times)) row(kind, v);
    for (const [q, v] of Object.entries(perQuery)) row(`  search "${q}"`, v);
    console.log(`Test host peak RSS: ${(Math.max(peak, 0) / 1024).toFixed(1)} MB sampled, ${(kb(host.pid, 'VmHWM') / 1024).toFixed(1)} MB high-water mark; now ${(kb(host.pid, 'VmRSS') / 1024).toFixed(1)} MB`);
  } finally {
    host.kill('SIGTERM');
    await new Promise((r) => (host.exitCode !== null ? r() : host.once('exit', r)));
    if (!kept) await psql(pgUrl, `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`).catch(() => {});
    rmSync(home, { recursive: true, force: true });
  }
}

if (isMainThread) {
  await main();
} else {
  parentPort.postMessage(await drive(workerData));
}
