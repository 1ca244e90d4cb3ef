// What the end-to-end files share: the browser, a stack per test, accounts and clips.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before } from 'node:test';

import { env, eventually, launchBrowser, psql, startStack } from './stack.mjs';

export const PASSWORD = 'correct horse 42';
export const newEmail = () => `e2e-${randomUUID()}@example.org`;

// Registers the file's browser (launched once, before its tests) and answers
// `withStack`, which runs a body with a stack of its own and, on failure, prints
// what the page and host said.
export function useBrowser() {
  let browser;
  before(async () => {
    for (const [k, v] of Object.entries({ KORVANTA_TESTHOST: env.testhost, KORVANTA_TEST_PG_URL: env.pgUrl,
      KORVANTA_IDENTITY_EMULATOR_URL: env.identityUrl, KORVANTA_TEST_DISPLAY: env.display })) {
      assert.ok(v, `${k} is not set: run through scripts/with-services.sh (ctest sets KORVANTA_TESTHOST)`);
    }
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  return async function withStack(body, options) {
    const stack = await startStack(browser, options);
    try {
      await body(stack);
    } catch (e) {
      console.log('--- page console\n' + stack.consoleLines.slice(-30).join('\n'));
      console.log('--- test host\n' + stack.hostLog.text.slice(-3000));
      throw e;
    } finally {
      await stack.stop();
    }
  };
}

export async function signUp(page, email, name = 'Ada Lovelace') {
  await page.goto('/');
  await page.getByPlaceholder('Enter your email').waitFor();
  await page.getByRole('link', { name: 'Sign up' }).click();
  await page.getByPlaceholder('Enter your full name').fill(name);
  await page.getByPlaceholder('Enter your email').fill(email);
  await page.getByPlaceholder('Create a password').fill(PASSWORD);
  await page.getByPlaceholder('Confirm your password').fill(PASSWORD);
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: 'Create Account' }).click();
}

export async function signIn(page, email, password = PASSWORD) {
  await page.getByPlaceholder('Enter your email').fill(email);
  await page.getByPlaceholder('Enter your password').fill(password);
  await page.getByRole('button', { name: 'Sign in with Email' }).click();
}

export const listShown = (page) => page.getByRole('tablist').waitFor({ timeout: 20_000 });

// Signs up a new user and answers the organization id.
export async function signedIn(page, dbUrl) {
  const email = newEmail();
  await signUp(page, email);
  await listShown(page);
  return eventually(() => psql(dbUrl, `SELECT organization_id FROM users WHERE email = '${email}'`), 'the users row');
}
export const cardTexts = (page) => page.locator('[data-clip-id] p').allTextContents();

export async function insertClip(dbUrl, org, { content, type = 'text', tags = null, pinned = false }) {
  const q = (v) => (v === null ? 'NULL' : `'${String(v).replaceAll("'", "''")}'`);
  return psql(dbUrl, `INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, tags, is_pinned, organization_id)
    VALUES (${q(content)}, ${q(type)}, md5(${q(content)}), 'e2e', 'e2e', NOW(), ${q(tags)}, ${pinned}, ${q(org)}) RETURNING id`);
}

