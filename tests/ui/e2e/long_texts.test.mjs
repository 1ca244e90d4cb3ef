// A text of about 20 MB among the listed clips, in Debian's Chromium against the
// test host and the real PostgreSQL: the list carries only its start, and copy
// and Edit hand over the whole text byte for byte.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { signedIn, useBrowser } from './flows.mjs';
import { eventually, psql, screenshot, xclipBytes } from './stack.mjs';

const withStack = useBrowser();

// About 20 MB of lines with quotes, a backslash, a tab and characters of two, three and four UTF-8 bytes.
const LONG_TEXT_SQL = `(SELECT string_agg('line ' || n || ' é € 😀 "quoted" \\ back' || chr(9) || 'tab', chr(10))
  FROM generate_series(1, 480000) n)`;

async function insertLongClip(dbUrl, org) {
  const row = await psql(dbUrl, `INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, organization_id)
    SELECT t, 'text', md5(t), 'e2e', 'e2e', NOW(), '${org}' FROM ${LONG_TEXT_SQL} s(t)
    RETURNING id || ' ' || md5(content) || ' ' || octet_length(content)`);
  const [id, md5, bytes] = row.split(' ');
  assert.ok(Number(bytes) > 19_000_000, `the text is ${bytes} bytes`);
  return { id, md5 };
}
const md5Of = (bytes) => createHash('md5').update(bytes).digest('hex');

// The sizes of the list replies the page received.
function listReplySizes(page) {
  const sizes = [];
  page.on('response', async (r) => {
    if (!/\/invoke\/(get_my_entries|search_entries)$/.test(new URL(r.url()).pathname)) return;
    sizes.push((await r.body().catch(() => Buffer.alloc(0))).length);
  });
  return sizes;
}

describe('a 20 MB text', () => {
  test('the list carries its start; a click copies the whole text, byte for byte', async () => {
    await withStack(async ({ page, dbUrl, dialogs }) => {
      const sizes = listReplySizes(page);
      const org = await signedIn(page, dbUrl);
      const { id, md5 } = await insertLongClip(dbUrl, org);
      const card = page.locator(`[data-clip-id="${id}"]`);
      await card.waitFor({ timeout: 15_000 });
      assert.ok((await card.locator('p').textContent()).startsWith('line 1 é € 😀 "quoted" \\ back tab line 2'));
      await screenshot(page, '50-long-text');
      assert.ok(sizes.length > 0 && Math.max(...sizes) < 100_000, `list replies of ${sizes.join(', ')} bytes`);

      await card.getByRole('button', { name: 'Copy' }).click();
      // What lands on the X clipboard is read, not the page's short-lived "Copied!": a loaded machine
      // takes a while to fetch 20 MB and hand it over, and the test is not about speed.
      await eventually(async () => md5Of(await xclipBytes('UTF8_STRING')) === md5, 'the whole text on the clipboard', 90_000);
      assert.deepEqual(dialogs, []);
    });
  });

  test('Edit gives the editor the whole text, byte for byte, and stores the edited one', async () => {
    const saved = ['KORVANTA_E2E_EDIT_LOG', 'KORVANTA_E2E_EDIT_DELAY_FILE', 'KORVANTA_E2E_EDIT_TEXT'].map((k) => [k, process.env[k]]);
    // The test host hands these to the editor it starts: the editor logs its file, then waits long
    // enough for the test to read what it was given.
    const edits = mkdtempSync(join(tmpdir(), 'korvanta-e2e-edits-'));
    process.env.KORVANTA_E2E_EDIT_LOG = join(edits, 'log');
    process.env.KORVANTA_E2E_EDIT_DELAY_FILE = join(edits, 'delay');
    process.env.KORVANTA_E2E_EDIT_TEXT = 'the long text, edited';
    writeFileSync(process.env.KORVANTA_E2E_EDIT_DELAY_FILE, '8');
    try {
      await withStack(async ({ page, dbUrl, dialogs }) => {
        const org = await signedIn(page, dbUrl);
        const { id, md5 } = await insertLongClip(dbUrl, org);
        const card = page.locator(`[data-clip-id="${id}"]`);
        await card.waitFor({ timeout: 15_000 });
        await card.getByRole('button', { name: 'Clip menu' }).click();
        await page.getByRole('menuitem', { name: 'Edit' }).click();
        const file = await eventually(() => existsSync(process.env.KORVANTA_E2E_EDIT_LOG)
          && readFileSync(process.env.KORVANTA_E2E_EDIT_LOG, 'utf8').trim(), 'the editor started', 30_000);
        assert.equal(md5Of(readFileSync(file)), md5);
        await eventually(() => dialogs.includes('✅ Edited content updated!'), 'the alert', 30_000);
        assert.equal(await psql(dbUrl, `SELECT content FROM clipboard_entries WHERE id = ${id}`), 'the long text, edited');
        assert.equal(await card.locator('p').textContent(), 'the long text, edited');
      });
    } finally {
      rmSync(edits, { recursive: true, force: true });
      for (const [k, v] of saved) {
        if (v === undefined) delete process.env[k];
        else process.env[k] = v;
      }
    }
  });
});
