// Pins and edits that meet a change made elsewhere, in Debian's Chromium against
// the test host and the real PostgreSQL: a pin undone in another window before
// the page asked again, and an edit to a text another edited clip holds.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { cardTexts, insertClip, signedIn, useBrowser } from './flows.mjs';
import { eventually, psql, screenshot } from './stack.mjs';

const withStack = useBrowser();

const tabCount = (page, name) => page.getByRole('tab', { name: new RegExp(`^${name}`) }).locator('[data-count]').textContent();
const listFetches = (page) => page.evaluate(() => window.__invokeLog.filter((c) => c === 'get_my_entries').length);

// As soon as the page's pin is stored, the settings window unpins the clip,
// before the page hears the pin's answer and while no list fetch is under way:
// the stored list is then the very list the page holds.
function unpinElsewhereRightAfterThePin() {
  const invoke = window.__SHELL__.core.invoke;
  const fetching = new Set();
  let gate = null;
  window.__SHELL__.core.invoke = async (cmd, args) => {
    if (cmd === 'get_my_entries') {
      while (gate) await gate;
      const fetched = invoke(cmd, args);
      fetching.add(fetched);
      try {
        return await fetched;
      } finally {
        fetching.delete(fetched);
      }
    }
    if (cmd !== 'update_entry' || args?.updates?.is_pinned !== true) return invoke(cmd, args);
    let open;
    gate = new Promise((resolve) => { open = resolve; });
    try {
      await Promise.allSettled([...fetching]);
      const pinned = await invoke(cmd, args);
      const res = await fetch('/invoke/update_entry', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Window-Label': 'tags_window' },
        body: JSON.stringify({ id: args.id, updates: { is_pinned: false } }),
      });
      const answer = await res.json();
      if (!answer.ok) throw answer.error;
      return pinned;
    } finally {
      gate = null;
      open();
    }
  };
}

describe('changes made elsewhere', () => {
  test('a pin undone in another window before the next poll: within two polls the page shows it unpinned', async () => {
    await withStack(async ({ page, dbUrl }) => {
      const org = await signedIn(page, dbUrl);
      const id = await insertClip(dbUrl, org, { content: 'pinned, then unpinned elsewhere' });
      await insertClip(dbUrl, org, { content: 'a newer clip' });
      await eventually(async () => (await cardTexts(page)).length === 2, 'the clips', 10_000);
      await page.evaluate(unpinElsewhereRightAfterThePin);

      const card = page.locator(`[data-clip-id="${id}"]`);
      await card.getByRole('button', { name: 'Clip menu' }).click();
      await page.getByRole('menuitem', { name: 'Pin' }).click();
      await page.getByRole('menu').waitFor({ state: 'detached' });
      const afterToggle = await listFetches(page);
      assert.equal(await psql(dbUrl, `SELECT is_pinned FROM clipboard_entries WHERE id = ${id}`), 'f');
      await screenshot(page, '40-pinned-here-unpinned-elsewhere');

      await eventually(async () => (await tabCount(page, 'Pinned')) === '0', 'the page to show the clip unpinned', 10_000);
      const fetches = (await listFetches(page)) - afterToggle;
      assert.ok(fetches <= 2, `the page showed the stored state after ${fetches} list fetches`);
      assert.deepEqual(await cardTexts(page), ['a newer clip', 'pinned, then unpinned elsewhere']);
      await page.waitForTimeout(3500); // a later poll keeps it so
      assert.equal(await tabCount(page, 'Pinned'), '0');
      await screenshot(page, '41-unpinned');
    });
  });

  test('an edit to the text another edited clip holds: the alert says so and both clips stay as they were', async () => {
    await withStack(async ({ page, dbUrl, dialogs }) => {
      const org = await signedIn(page, dbUrl);
      const first = await insertClip(dbUrl, org, { content: 'first, edited by the scripted editor' });
      const second = await insertClip(dbUrl, org, { content: 'second, edited to the same text' });
      const edit = async (id) => {
        await page.locator(`[data-clip-id="${id}"]`).getByRole('button', { name: 'Clip menu' }).click();
        await page.getByRole('menuitem', { name: 'Edit' }).click();
      };
      await page.locator(`[data-clip-id="${second}"]`).waitFor({ timeout: 10_000 });
      await edit(first);
      await eventually(() => dialogs.includes('✅ Edited content updated!'), 'the first edit', 30_000);
      const row = (id) => psql(dbUrl, `SELECT content || ' ' || content_hash || ' ' || timestamp FROM clipboard_entries WHERE id = ${id}`);
      const before = [await row(first), await row(second)];

      await edit(second);
      await eventually(() => dialogs.length === 2, 'the second edit\'s alert', 30_000);
      assert.equal(dialogs[1], 'Error editing content: Another clip already holds this text');
      assert.deepEqual([await row(first), await row(second)], before);
      assert.equal(await page.locator(`[data-clip-id="${second}"] p`).textContent(), 'second, edited to the same text');
      await screenshot(page, '42-edit-refused');
    });
  });
});
