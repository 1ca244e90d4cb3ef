// One test's own stack: a fresh database, a home folder, the test host serving
// the built page and the commands, and a browser page whose `__SHELL__` calls
// the test host (POST /invoke/<cmd> with X-Window-Label), as the desktop
// bridge would.
import { execFile, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

import { chromium } from 'playwright-core';

const run = promisify(execFile);

export const env = {
  testhost: process.env.KORVANTA_TESTHOST,
  pgUrl: process.env.KORVANTA_TEST_PG_URL,
  identityUrl: process.env.KORVANTA_IDENTITY_EMULATOR_URL,
  certsUrl: process.env.KORVANTA_IDENTITY_CERTS_URL,
  display: process.env.KORVANTA_TEST_DISPLAY,
  artifacts: process.env.KORVANTA_E2E_ARTIFACTS,
  s3: process.env.KORVANTA_TEST_S3_ENDPOINT,
};

export const VIEWPORT = { width: 460, height: 580 };

// The flags this machine's Chromium needs: no background traffic to hosts it cannot reach.
const CHROMIUM_FLAGS = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

export async function psql(dbUrl, sql) {
  const { stdout } = await run('psql', [dbUrl, '-XAtq', '-v', 'ON_ERROR_STOP=1', '-c', sql], { timeout: 30_000 });
  return stdout.trim();
}

// Headed on the test display, so that the page's clipboard is the X11 clipboard xclip reads.
export function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: false,
    chromiumSandbox: false,
    args: CHROMIUM_FLAGS,
    env: { ...process.env, DISPLAY: env.display },
    timeout: 60_000,
  });
}

function waitForUrl(child, logRef) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the test host did not start:\n${logRef.text}`)), 30_000);
    const onData = (d) => {
      logRef.text += d;
      const m = /http:\/\/127\.0\.0\.1:\d+/.exec(logRef.text);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (d) => { logRef.text += d; });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the test host ended (${code}):\n${logRef.text}`));
    });
  });
}

// `label` is the window the page says it runs in; every command it invokes is
// also recorded, in order, in window.__invokeLog.
export async function startStack(browser, { identityUrl = env.identityUrl, certsUrl = env.certsUrl, label = 'main' } = {}) {
  const name = `korvanta_e2e_${randomBytes(5).toString('hex')}`;
  await psql(env.pgUrl, `CREATE DATABASE ${name}`);
  const dbUrl = env.pgUrl.replace(/\/[^/]*$/, `/${name}`);
  const home = mkdtempSync(join(tmpdir(), 'korvanta-e2e-'));
  mkdirSync(join(home, '.config'), { recursive: true });
  // The scripted editor is this home's default application for text/plain.
  const editor = join(dirname(fileURLToPath(import.meta.url)), 'scripted_editor.sh');
  mkdirSync(join(home, '.local/share/applications'), { recursive: true });
  writeFileSync(join(home, '.local/share/applications/korvanta-e2e-editor.desktop'),
    `[Desktop Entry]\nType=Application\nName=Scripted editor\nExec=${editor} %f\nMimeType=text/plain;\nNoDisplay=true\n`);
  writeFileSync(join(home, '.config/mimeapps.list'), '[Default Applications]\ntext/plain=korvanta-e2e-editor.desktop\n');
  const log = { text: '' };
  const host = spawn(env.testhost, ['--port', '0'], {
    cwd: home,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_DATA_HOME: join(home, '.local/share'),
      DISPLAY: env.display,
      DATABASE_URL: dbUrl,
      KORVANTA_IDENTITY_CERTS_URL: certsUrl,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const url = await waitForUrl(host, log);
  host.removeAllListeners('exit');

  const context = await browser.newContext({ viewport: VIEWPORT, baseURL: url });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
  await context.addInitScript(({ emulator, label }) => {
    window.__invokeLog = [];
    const invoke = async (cmd, args) => {
      window.__invokeLog.push(cmd);
      const res = await fetch(`/invoke/${encodeURIComponent(cmd)}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Window-Label': label },
        body: JSON.stringify(args ?? {}),
      });
      const answer = await res.json();
      if (answer.ok) return answer.value;
      throw answer.error;
    };
    window.__SHELL__ = { core: { invoke } };
    window.__SHELL_INTERNALS__ = {
      metadata: { currentWindow: { label }, currentWebview: { label } },
      identityEmulatorUrl: emulator,
    };
  }, { emulator: identityUrl, label });

  const page = await context.newPage();
  const dialogs = [];
  const consoleLines = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.accept();
  });
  page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => consoleLines.push(`pageerror: ${e.message}`));

  const stop = async () => {
    await context.close().catch(() => {});
    host.kill('SIGTERM');
    await new Promise((r) => (host.exitCode !== null ? r() : host.once('exit', r)));
    await psql(env.pgUrl, `DROP DATABASE IF EXISTS ${name} WITH (FORCE)`).catch(() => {});
    rmSync(home, { recursive: true, force: true });
  };
  return { url, dbUrl, home, page, context, dialogs, consoleLines, hostLog: log, stop };
}

// Resolves once `check` answers true, polling every 100 ms.
export async function eventually(check, what, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export async function screenshot(page, name) {
  if (!env.artifacts) return;
  mkdirSync(env.artifacts, { recursive: true });
  await page.screenshot({ path: join(env.artifacts, `${name}.png`) });
}

export async function xclipText() {
  const { stdout } = await run('xclip', ['-selection', 'clipboard', '-o'], {
    env: { ...process.env, DISPLAY: env.display }, timeout: 10_000,
  });
  return stdout;
}

export async function xclipBytes(target) {
  const { stdout } = await run('xclip', ['-selection', 'clipboard', '-t', target, '-o'], {
    env: { ...process.env, DISPLAY: env.display }, timeout: 10_000, encoding: 'buffer', maxBuffer: 64 << 20,
  });
  return stdout;
}
