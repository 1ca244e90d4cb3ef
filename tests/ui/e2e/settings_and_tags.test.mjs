// The settings window and the clip list's tag controls in Debian's Chromium,
// against the test host, PostgreSQL and the identity stand-in.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { cardTexts, insertClip, signedIn, useBrowser } from './flows.mjs';
import { eventually, psql, screenshot } from './stack.mjs';

const withStack = useBrowser();

const storedTags = (dbUrl, id) => psql(dbUrl, `SELECT tags FROM clipboard_entries WHERE id = ${id}`);

describe('clip list tag controls', () => {
  test('Manage Tags creates, assigning and filtering, removing, deleting the filtered tag', async () => {
    await withStack(async ({ page, dbUrl, dialogs }) => {
      const org = await signedIn(page, dbUrl);
      const tagged = await insertClip(dbUrl, org, { content: 'clip to tag' });
      await insertClip(dbUrl, org, { content: 'clip left alone' });
      await eventually(async () => (await cardTexts(page)).length === 2, 'the two clips', 10_000);

      // create "work" through the filter list's "Manage tags"
      await page.getByRole('button', { name: 'Filter by tag' }).click();
      await page.getByText('No tags yet').waitFor();
      await screenshot(page, '20-filter-list-empty');
      await page.getByRole('button', { name: 'Manage tags' }).click();
      const manage = page.getByRole('dialog', { name: 'Manage Tags' });
      await manage.getByPlaceholder('Enter tag name').fill('work');
      await screenshot(page, '21-manage-tags');
      await manage.getByRole('button', { name: 'Add' }).click();
      await manage.waitFor({ state: 'detached' });
      const row = await psql(dbUrl, `SELECT name || ' ' || color FROM tags WHERE organization_id = '${org}'`);
      assert.match(row, /^work #[0-9a-f]{6}$/);

      // "Work" again is refused with the native text
      await page.getByRole('button', { name: 'Filter by tag' }).click();
      await page.getByRole('button', { name: 'Manage tags' }).click();
      await manage.getByPlaceholder('Enter tag name').fill('Work');
      await manage.getByPlaceholder('Enter tag name').press('Enter');
      await eventually(() => dialogs.length === 1, 'the alert');
      assert.equal(dialogs[0], "Failed to create tag: Tag 'Work' already exists in this organization");
      assert.equal(await manage.getByPlaceholder('Enter tag name').inputValue(), 'Work');
      await page.keyboard.press('Escape');
      await manage.waitFor({ state: 'detached' });

      // assign through the clip menu's "Tags"
      const card = page.locator(`[data-clip-id="${tagged}"]`);
      await card.getByRole('button', { name: 'Clip menu' }).click();
      await page.getByRole('menuitem', { name: 'Tags' }).click();
      const assign = page.getByRole('dialog', { name: 'Assign Tags' });
      await assign.waitFor();
      await assign.getByText('work').click();
      await card.locator('[data-tag-chip]', { hasText: 'work' }).waitFor();
      assert.ok(await assign.getByRole('checkbox', { name: 'work' }).isChecked());
      await screenshot(page, '22-assign-tags');
      assert.equal(await storedTags(dbUrl, tagged), '["work"]');
      await page.keyboard.press('Escape');

      // filter by "work"
      await page.getByRole('button', { name: 'Filter by tag' }).click();
      await page.getByRole('option', { name: 'work' }).click();
      assert.deepEqual(await cardTexts(page), ['clip to tag']);
      assert.equal(await page.locator('[data-tooltip="Clear tag filter"]').textContent(), 'Tag: work');
      await page.getByRole('button', { name: 'Filter by tag' }).click();
      await screenshot(page, '23-filter-list');
      await page.keyboard.press('Escape');

      // remove: the stored list is empty
      await card.getByRole('button', { name: 'Clip menu' }).click();
      await page.getByRole('menuitem', { name: 'Tags' }).click();
      await assign.getByText('work').click();
      await eventually(async () => (await storedTags(dbUrl, tagged)) === '[]', 'the removal');
      await assign.getByText('work').click();
      await eventually(async () => (await storedTags(dbUrl, tagged)) === '["work"]', 'the assignment again');
      await page.keyboard.press('Escape');

      // delete the filtered tag: the filter resets, the chip stays in the unknown grey
      await page.getByRole('button', { name: 'Filter by tag' }).click();
      await page.getByRole('button', { name: 'Manage tags' }).click();
      await manage.getByRole('button', { name: 'Delete tag work' }).click();
      await eventually(async () => (await page.getByRole('button', { name: 'Filter by tag' }).textContent()) === 'Tags', 'the filter reset');
      assert.equal(await page.locator('[data-tooltip="Clear tag filter"]').count(), 0);
      assert.equal(await psql(dbUrl, `SELECT count(*) FROM tags WHERE organization_id = '${org}'`), '0');
      const chip = card.locator('[data-tag-chip]', { hasText: 'work' });
      assert.equal(await chip.evaluate((el) => getComputedStyle(el).color), 'rgb(148, 163, 184)');
      assert.equal(dialogs.length, 1);
    });
  });
});

describe('settings window', () => {
  async function openSettings(page) {
    await page.evaluate(() => { window.__invokeLog.length = 0; });
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.getByText('Korvanta Settings').waitFor();
  }
  const box = (page, name) => page.getByRole('checkbox', { name });

  test('in tags_window: four loads; schedule, retain, Quick copy and Privacy are stored; Delete all; signed out', async () => {
    await withStack(async ({ page, dbUrl, home, url, dialogs }) => {
      const org = await signedIn(page, dbUrl);
      await openSettings(page);
      await page.waitForTimeout(1000);
      const settingsCalls = (await page.evaluate(() => window.__invokeLog)).filter((c) => c !== 'get_my_entries' && c !== 'get_organization_tags');
      assert.deepEqual([...settingsCalls].sort(),
        ['get_autostart', 'get_current_purge_settings', 'get_secret_filter', 'get_selection_popup_enabled']);
      assert.ok(await page.getByRole('radio', { name: 'Every 24 hours' }).isChecked());

      // schedule and retain, then a reload shows them
      await page.getByRole('radio', { name: 'Every week' }).click(); // it moves only once both calls answered
      await eventually(() => page.getByRole('radio', { name: 'Every week' }).isChecked(), 'the radio');
      await box(page, 'Retain tagged clips').check();
      await eventually(() => psql(dbUrl, `SELECT purge_cadence::text || ' ' || retain_tags::text FROM users WHERE organization_id = '${org}'`)
        .then((v) => v === 'every_week true'), 'the users row');
      await page.reload();
      await page.getByText('Korvanta Settings').waitFor();
      await eventually(() => page.getByRole('radio', { name: 'Every week' }).isChecked(), 'the reloaded radio');
      assert.ok(await box(page, 'Retain tagged clips').isChecked());
      await page.getByRole('radio', { name: 'Never' }).click();
      await eventually(() => psql(dbUrl, `SELECT purge_cadence::text FROM users WHERE organization_id = '${org}'`).then((v) => v === 'never'), 'never');

      // the machine's settings land in local_settings.json
      await box(page, /Show a copy button/).uncheck();
      await box(page, /Don’t save passwords/).check();
      const configDir = join(home, '.config');
      const file = () => {
        const dir = readdirSync(configDir).map((d) => join(configDir, d, 'local_settings.json'))
          .find((p) => { try { readFileSync(p); return true; } catch { return false; } });
        return dir ? JSON.parse(readFileSync(dir, 'utf8')) : {};
      };
      await eventually(() => file().selection_popup_enabled === false && file().filter_secrets === true, 'local_settings.json');
      await screenshot(page, '24-settings-general');

      // Delete all with retain on keeps the pinned and the tagged clip
      await insertClip(dbUrl, org, { content: 'pinned', pinned: true });
      await insertClip(dbUrl, org, { content: 'tagged', tags: '["keep"]' });
      await insertClip(dbUrl, org, { content: 'plain' });
      await page.getByRole('button', { name: 'Delete all' }).click();
      await page.getByText('Deleted 1 unpinned clip.').waitFor();
      assert.equal(dialogs[0], 'Delete all unpinned clips now? Pinned clips will be kept.');
      assert.equal(await psql(dbUrl, `SELECT string_agg(content, ',' ORDER BY content) FROM clipboard_entries WHERE organization_id = '${org}'`), 'pinned,tagged');

      // signed out on the native side: a retain change alerts and reverts
      const out = await fetch(`${url}/invoke/logout_user`, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Window-Label': 'tags_window' }, body: '{}' });
      assert.ok(out.ok);
      await box(page, 'Retain tagged clips').uncheck();
      await eventually(() => dialogs.length === 2, 'the alert');
      assert.equal(dialogs[1], 'Failed to update retain tagged setting: User not logged in');
      await eventually(() => box(page, 'Retain tagged clips').isChecked(), 'the revert');
    }, { label: 'tags_window' });
  });

  test('Startup makes the autostart entry go and appear again', async () => {
    await withStack(async ({ page, dbUrl, home, dialogs }) => {
      await signedIn(page, dbUrl);
      const entry = join(home, '.config', 'autostart', 'com.velun.korvanta.desktop');
      // the first start in a shell switched launch at login on
      await eventually(() => existsSync(entry), 'the entry of the first start');
      await openSettings(page);
      const startup = box(page, 'Launch Korvanta when I log in');
      await eventually(() => startup.isChecked(), 'the loaded Startup box');

      await startup.uncheck();
      await eventually(() => !existsSync(entry), 'the entry to go');
      await startup.check();
      await eventually(() => existsSync(entry), 'the entry to come back');
      const text = readFileSync(entry, 'utf8');
      assert.match(text, /^\[Desktop Entry\]$/m);
      assert.match(text, /^Exec=.*korvanta-testhost/m);
      assert.doesNotMatch(text, /^Hidden=true$/m);
      assert.ok(await startup.isChecked());
      assert.deepEqual(dialogs, []);
    }, { label: 'tags_window' });
  });

  test('the Tags panel creates (thirty accented letters too) and deletes', async () => {
    await withStack(async ({ page, dbUrl }) => {
      const org = await signedIn(page, dbUrl);
      await openSettings(page);
      await page.getByRole('tab', { name: 'Tags' }).click();
      await page.getByText('No tags created yet').waitFor();
      const accented = 'é'.repeat(30);
      for (const name of ['alpha', accented]) {
        await page.getByPlaceholder('Enter tag name').fill(name);
        await page.getByRole('button', { name: 'Add Tag' }).click();
        await page.locator('[data-tag-row]', { hasText: name }).waitFor();
      }
      await page.getByText('Tag created successfully!').waitFor();
      await screenshot(page, '25-settings-tags-toast');
      assert.equal(await psql(dbUrl, `SELECT string_agg(name || ' ' || color, ',' ORDER BY id) FROM tags WHERE organization_id = '${org}'`),
        `alpha #3b82f6,${accented} #3b82f6`);
      await page.getByText('Showing 2 tags').waitFor();
      const alpha = page.locator('[data-tag-row]', { hasText: 'alpha' });
      await alpha.hover();
      await alpha.getByRole('button', { name: 'Delete tag' }).click();
      await page.getByText('Tag deleted successfully!').waitFor();
      await page.getByText('Showing 1 tag').waitFor();
      assert.equal(await psql(dbUrl, `SELECT count(*) FROM tags WHERE organization_id = '${org}'`), '1');
    }, { label: 'tags_window' });
  });
});
