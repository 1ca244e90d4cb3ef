// The built page in Debian's Chromium against the test host, the real
// PostgreSQL and the identity stand-in: sign-up, sign-in and the clip list.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { describe, test } from 'node:test';

import { startStandin } from '../../../tools/identity-standin/src/standin.mjs';
import { cardTexts, insertClip, listShown, newEmail, PASSWORD, signIn, signUp, useBrowser } from './flows.mjs';
import { putObject, testStore } from './s3.mjs';
import { eventually, psql, screenshot, xclipBytes, xclipText } from './stack.mjs';

const withStack = useBrowser();

describe('sign-up and sign-in', () => {
  test('sign up creates the row, log out, sign in, and a reload stays signed in', async () => {
    await withStack(async ({ page, dbUrl, dialogs }) => {
      await page.goto('/');
      await page.getByText('Welcome back').waitFor();
      await page.waitForTimeout(500);
      await screenshot(page, '01-login');
      const email = newEmail();
      await signUp(page, email);
      await listShown(page);
      const row = await eventually(() => psql(dbUrl, `SELECT firebase_uid || ' ' || organization_id FROM users WHERE email = '${email}'`), 'the users row');
      const [uid, org] = row.split(' ');
      assert.equal(org, `org_${uid}`);
      await page.getByText('No clips yet').waitFor();
      await page.waitForTimeout(500);
      await screenshot(page, '03-empty-list');

      await page.getByRole('button', { name: 'Logout' }).click();
      await page.getByText('Welcome back').waitFor();
      await signIn(page, email);
      await listShown(page);
      await page.reload();
      await listShown(page);
      assert.deepEqual(dialogs, []);
      assert.equal(await psql(dbUrl, 'SELECT count(*) FROM users'), '1');
    });
  });

  test('the sign-up screen', async () => {
    await withStack(async ({ page }) => {
      await page.goto('/#/signup');
      await page.getByText('Create your account').waitFor();
      await page.waitForTimeout(500);
      await screenshot(page, '02-signup');
    });
  });

  test('a wrong password and a taken e-mail show their exact alerts', async () => {
    await withStack(async ({ page, dialogs }) => {
      const email = newEmail();
      await signUp(page, email);
      await listShown(page);
      await page.getByRole('button', { name: 'Logout' }).click();
      await page.getByText('Welcome back').waitFor();
      await signIn(page, email, 'wrong password');
      await eventually(() => dialogs.length === 1, 'the alert');
      // The shared stand-in keeps improved e-mail privacy on, as the hosted service does.
      assert.equal(dialogs[0], 'Login Error: Firebase: Error (auth/invalid-credential).');
      await signUp(page, email);
      await eventually(() => dialogs.length === 2, 'the second alert');
      assert.equal(dialogs[1], 'This email is already registered. Please use a different email or sign in.');
    });
  });

  test("Login's table end to end, with improved e-mail privacy off and a disabled account", async () => {
    // A stand-in of its own: the privacy switch is process-wide.
    const own = await startStandin({ port: 0 });
    try {
      const certsUrl = `${own.url}/robot/v1/metadata/x509/securetoken@system.gserviceaccount.com`;
      await withStack(async ({ page, dialogs }) => {
        const admin = `${own.url}/emulator/v1/projects/korvanta`;
        const send = (path, method, body) => fetch(`${admin}/${path}`, {
          method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
        });
        await send('config', 'PATCH', { emailPrivacyConfig: { enableImprovedEmailPrivacy: false } });
        const email = newEmail();
        await signUp(page, email);
        await listShown(page);
        await page.getByRole('button', { name: 'Logout' }).click();
        await page.getByText('Welcome back').waitFor();
        const cases = [
          [email, 'wrong password', 'Login Error: Incorrect password.'],
          [newEmail(), PASSWORD, 'Login Error: No account found with this email.'],
        ];
        for (const [who, password, alert] of cases) {
          const before = dialogs.length;
          await signIn(page, who, password);
          await eventually(() => dialogs.length > before, alert);
          assert.equal(dialogs.at(-1), alert);
        }
        await send('accounts', 'POST', { email, disabled: true });
        const before = dialogs.length;
        await signIn(page, email);
        await eventually(() => dialogs.length > before, 'the disabled alert');
        assert.equal(dialogs.at(-1), 'Login Error: This account has been disabled.');
      }, { identityUrl: own.url, certsUrl });
    } finally {
      await own.close();
    }
  });
});

describe('clip list', () => {
  // Signs up a new user and answers the organization id.
  async function signedIn(page, dbUrl) {
    const email = newEmail();
    await signUp(page, email);
    await listShown(page);
    return eventually(() => psql(dbUrl, `SELECT organization_id FROM users WHERE email = '${email}'`), 'the users row');
  }

  test('rows inserted with psql appear unprompted; search, pin, delete; a failed fetch keeps the cards', async () => {
    await withStack(async ({ page, dbUrl }) => {
      const org = await signedIn(page, dbUrl);
      await insertClip(dbUrl, org, { content: 'first clip from psql', tags: '["work"]' });
      await insertClip(dbUrl, org, { content: 'second clip, pinned', pinned: true });
      await insertClip(dbUrl, 'org_someone_else', { content: 'not ours' });
      await psql(dbUrl, `INSERT INTO tags (organization_id, name, color) VALUES ('${org}', 'work', '#10b981')`).catch(() => {});
      await eventually(async () => (await cardTexts(page)).length === 2, 'the two clips', 10_000);
      assert.deepEqual(await cardTexts(page), ['second clip, pinned', 'first clip from psql']);
      await screenshot(page, '04-list');

      // search
      await page.getByRole('button', { name: 'Search clips' }).click();
      await page.getByPlaceholder('Search clips').fill('FIRST');
      assert.deepEqual(await cardTexts(page), ['first clip from psql']);
      await screenshot(page, '05-search');
      await page.getByPlaceholder('Search clips').fill('nothing like this');
      await page.getByText('No matching clips').waitFor();
      await page.getByRole('button', { name: 'Close search' }).click();

      // pin the first clip through its menu: stored, and it moves up
      const card = page.locator('[data-clip-id]', { hasText: 'first clip from psql' });
      await card.getByRole('button', { name: 'Clip menu' }).click();
      await page.waitForTimeout(200);
      await screenshot(page, '06-menu');
      await page.getByRole('menuitem', { name: 'Pin' }).click();
      await eventually(() => psql(dbUrl, `SELECT is_pinned FROM clipboard_entries WHERE content = 'first clip from psql'`).then((v) => v === 't'), 'the pin');

      // delete the second clip
      const second = page.locator('[data-clip-id]', { hasText: 'second clip, pinned' });
      await second.getByRole('button', { name: 'Clip menu' }).click();
      await page.getByRole('menuitem', { name: 'Delete' }).click();
      await eventually(async () => (await cardTexts(page)).length === 1, 'the card to go');
      assert.equal(await psql(dbUrl, `SELECT count(*) FROM clipboard_entries WHERE organization_id = '${org}'`), '1');

      // the database goes away: polls fail, the card stays
      await psql(dbUrl, 'ALTER TABLE clipboard_entries RENAME TO clipboard_entries_away');
      await page.waitForTimeout(7000);
      assert.deepEqual(await cardTexts(page), ['first clip from psql']);
      assert.equal(await page.getByText('No clips yet').count(), 0);
      await psql(dbUrl, 'ALTER TABLE clipboard_entries_away RENAME TO clipboard_entries');
    });
  });

  test('a click on a text card copies it to the X11 clipboard', async () => {
    await withStack(async ({ page, dbUrl, dialogs }) => {
      const org = await signedIn(page, dbUrl);
      const text = `copied ${randomUUID()}`;
      await insertClip(dbUrl, org, { content: text });
      const card = page.locator('[data-clip-id]', { hasText: text });
      await card.waitFor({ timeout: 10_000 });
      await card.getByRole('button', { name: 'Copy' }).click();
      await card.getByRole('button', { name: 'Copied!' }).waitFor();
      await screenshot(page, '07-copied');
      assert.equal(await xclipText(), text);
      assert.deepEqual(dialogs, []);
    });
  });

  test('an image card shows the stored PNG and copies it: the X11 clipboard holds the same pixels', async () => {
    await withStack(async ({ page, dbUrl, dialogs }) => {
      const org = await signedIn(page, dbUrl);
      // A 48 x 32 picture drawn by the browser itself, so the test needs no image library.
      const png = Buffer.from(await page.evaluate(async () => {
        const canvas = new OffscreenCanvas(48, 32);
        const g = canvas.getContext('2d');
        g.fillStyle = '#0ea5e9';
        g.fillRect(0, 0, 48, 32);
        g.fillStyle = '#f43f5e';
        g.fillRect(8, 8, 20, 12);
        const blob = await canvas.convertToBlob({ type: 'image/png' });
        return Array.from(new Uint8Array(await blob.arrayBuffer()));
      }));
      const key = `images/${org}/e2e-${randomUUID()}.png`;
      await putObject(testStore(), key, png, 'image/png');
      await insertClip(dbUrl, org, { content: key, type: 'image' });
      const card = page.locator('[data-clip-id]').filter({ has: page.getByAltText('Clipboard image') });
      await card.waitFor({ timeout: 10_000 });
      await eventually(() => card.getByAltText('Clipboard image').evaluate((img) => img.complete && img.naturalWidth === 48), 'the image to load');
      await screenshot(page, '08-image-card');
      await card.getByRole('button', { name: 'Copy' }).click();
      await card.getByRole('button', { name: 'Copied!' }).waitFor();
      assert.deepEqual(dialogs, []);
      const pasted = await xclipBytes('image/png');
      const same = await page.evaluate(async ([a, b]) => {
        const pixels = async (bytes) => {
          const bitmap = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: 'image/png' }));
          const c = new OffscreenCanvas(bitmap.width, bitmap.height);
          const g = c.getContext('2d');
          g.drawImage(bitmap, 0, 0);
          return [bitmap.width, bitmap.height, Array.from(g.getImageData(0, 0, bitmap.width, bitmap.height).data)];
        };
        return JSON.stringify(await pixels(a)) === JSON.stringify(await pixels(b));
      }, [Array.from(png), Array.from(pasted)]);
      assert.ok(same, 'the pasted picture has the stored pixels');
    });
  });

  test('edit: the scripted editor saves a new text; row, card, alert and clipboard follow', async () => {
    await withStack(async ({ page, dbUrl, dialogs }) => {
      const org = await signedIn(page, dbUrl);
      const id = await insertClip(dbUrl, org, { content: 'text before the edit' });
      const card = page.locator(`[data-clip-id="${id}"]`);
      await card.waitFor({ timeout: 10_000 });
      await card.getByRole('button', { name: 'Clip menu' }).click();
      await page.getByRole('menuitem', { name: 'Edit' }).click();
      await eventually(() => dialogs.includes('✅ Edited content updated!'), 'the alert', 30_000);
      assert.equal(await psql(dbUrl, `SELECT content FROM clipboard_entries WHERE id = ${id}`), 'edited by the scripted editor');
      assert.equal(await card.locator('p').textContent(), 'edited by the scripted editor');
      assert.equal(await xclipText(), 'edited by the scripted editor');
      await screenshot(page, '09-edited');
    });
  });
});
