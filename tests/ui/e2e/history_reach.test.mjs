// The whole history within reach, in Debian's Chromium against the test host
// and the real PostgreSQL: pins older than the newest 100 clips stay listed, and
// the search and the tag filter run on the native side over every clip.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { cardTexts, signedIn, useBrowser } from './flows.mjs';
import { eventually, psql, screenshot } from './stack.mjs';

const withStack = useBrowser();

const tabCount = (page, name) => page.getByRole('tab', { name: new RegExp(`^${name}`) }).locator('[data-count]').textContent();
const OLD_WORD = 'zephyrine';

// Clip g is g minutes old ("clip number 1" the newest); every tenth clip older
// than 250 minutes holds the old word; 5 to 7 are images, 8 mentions png; 290 is pinned.
function clipsSql(org) {
  return `INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, created_at, is_pinned, organization_id)
    SELECT CASE WHEN g BETWEEN 5 AND 7 THEN 'images/${org}/' || md5(g::text) || '.png'
                WHEN g = 8 THEN 'export it as png please'
                ELSE 'clip number ' || g || CASE WHEN g > 250 AND g % 10 = 0 THEN ' ${OLD_WORD}' ELSE '' END END,
           CASE WHEN g BETWEEN 5 AND 7 THEN 'image' ELSE 'text' END,
           md5('e2e' || g), 'e2e', 'e2e', NOW() - g * interval '1 minute', NOW() - g * interval '1 minute', g = 290, '${org}'
    FROM generate_series(1, 300) AS g`;
}

describe('the whole history', () => {
  test('300 clips: an old pin is listed and counted, a search finds old clips, "png" finds no image', async () => {
    await withStack(async ({ page, dbUrl }) => {
      const org = await signedIn(page, dbUrl);
      await psql(dbUrl, clipsSql(org));

      await eventually(async () => (await tabCount(page, 'All')) === '101', 'All to count the newest 100 and the old pin', 10_000);
      assert.equal(await tabCount(page, 'Pinned'), '1');
      assert.equal((await cardTexts(page))[0], 'clip number 290 zephyrine');
      await page.getByRole('tab', { name: /^Pinned/ }).click();
      assert.deepEqual(await cardTexts(page), ['clip number 290 zephyrine']);
      await screenshot(page, '20-old-pin');
      await page.getByRole('tab', { name: /^All/ }).click();

      // Only clips older than the newest 100 hold the word; the pinned one comes first.
      await page.getByRole('button', { name: 'Search clips' }).click();
      await page.getByPlaceholder('Search clips').fill(OLD_WORD.toUpperCase());
      const old = ['clip number 290 zephyrine', 'clip number 260 zephyrine', 'clip number 270 zephyrine',
        'clip number 280 zephyrine', 'clip number 300 zephyrine'];
      await eventually(async () => (await cardTexts(page)).length === old.length, 'the old clips', 10_000);
      assert.deepEqual(await cardTexts(page), old);
      assert.deepEqual([await tabCount(page, 'All'), await tabCount(page, 'Pinned'), await tabCount(page, 'Recent')], ['5', '1', '4']);
      await screenshot(page, '21-search-old');

      // An image is not found by its storage key.
      await page.getByPlaceholder('Search clips').fill('png');
      await eventually(async () => (await cardTexts(page)).join() === 'export it as png please', 'the one text holding png', 10_000);
      await page.waitForTimeout(3500); // a poll of the same text later: still the same
      assert.deepEqual(await cardTexts(page), ['export it as png please']);
      assert.equal(await page.locator('[data-clip-id]').count(), 1);

      // An empty text is the plain list again.
      await page.getByPlaceholder('Search clips').fill('');
      await eventually(async () => (await page.locator('[data-clip-id]').count()) === 101, 'the plain list');
      assert.equal(await tabCount(page, 'All'), '101');
      const searches = await page.evaluate(() => window.__invokeLog.filter((c) => c === 'search_entries').length);
      assert.ok(searches >= 3, `search_entries was asked ${searches} times`);
    });
  });

  test('300 clips: the tag filter lists the tagged clips of the whole history; a text narrows it', async () => {
    await withStack(async ({ page, dbUrl }) => {
      const org = await signedIn(page, dbUrl);
      await psql(dbUrl, clipsSql(org));
      // One of the newest and one of the oldest hold "work"; another old one only "home"; one in the
      // middle holds "work" in the older escaped form the page reads too.
      await psql(dbUrl, `UPDATE clipboard_entries SET tags = CASE WHEN content LIKE 'clip number 298%' THEN '["home"]'
          WHEN content = 'clip number 150' THEN '[\\"work\\"]' ELSE '["work"]' END
        WHERE organization_id = '${org}' AND content IN ('clip number 2', 'clip number 299', 'clip number 298', 'clip number 150')`);
      await eventually(async () => (await tabCount(page, 'All')) === '101', 'the list', 10_000);

      await page.getByRole('button', { name: 'Filter by tag' }).click();
      await page.getByRole('button', { name: 'Manage tags' }).click();
      const manage = page.getByRole('dialog', { name: 'Manage Tags' });
      await manage.getByPlaceholder('Enter tag name').fill('work');
      await manage.getByRole('button', { name: 'Add' }).click();
      await manage.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Filter by tag' }).click();
      await page.getByRole('option', { name: 'work' }).click();

      const tagged = ['clip number 2', 'clip number 150', 'clip number 299'];
      await eventually(async () => (await cardTexts(page)).join() === tagged.join(), 'the three tagged clips', 10_000);
      assert.deepEqual([await tabCount(page, 'All'), await tabCount(page, 'Pinned'), await tabCount(page, 'Recent')], ['3', '0', '3']);
      await screenshot(page, '22-tag-whole-history');
      await page.waitForTimeout(3500); // polled: still the same
      assert.deepEqual(await cardTexts(page), tagged);

      // A text alone would find eleven clips, the tag alone three: together one.
      await page.getByRole('button', { name: 'Search clips' }).click();
      await page.getByPlaceholder('Search clips').fill('number 29');
      await eventually(async () => (await cardTexts(page)).join() === 'clip number 299', 'the clip holding both', 10_000);
      assert.equal(await tabCount(page, 'All'), '1');
      await page.getByPlaceholder('Search clips').fill('');
      await eventually(async () => (await cardTexts(page)).join() === tagged.join(), 'the tag alone again', 10_000);

      // Without the filter, the plain list again.
      await page.locator('[data-tooltip="Clear tag filter"]').click();
      await eventually(async () => (await page.locator('[data-clip-id]').count()) === 101, 'the plain list');
      const tagSearches = await page.evaluate(() => window.__invokeLog.filter((c) => c === 'search_entries').length);
      assert.ok(tagSearches >= 3, `search_entries was asked ${tagSearches} times`);
    });
  });
});
