// The screens in the windows' own sizes: the clip panel at 460 x 560 and the settings window at
// 350 x 300, with ten tags and a list longer than the window. In Debian's Chromium, against the
// test host, PostgreSQL and the identity stand-in; screenshots of each case.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { cardTexts, insertClip, signedIn, useBrowser } from './flows.mjs';
import { eventually, psql, screenshot } from './stack.mjs';

const withStack = useBrowser();

const MAIN = { width: 460, height: 560 };
const LOWEST_MAIN = { width: 460, height: 360 };
const SETTINGS = { width: 350, height: 300 };
// The least height of a view that controls scroll in: several lines, never a slit.
const MIN_SCROLL_VIEW = 120;
const TAG_NAMES = Array.from({ length: 10 }, (_, i) => `tag ${String(i + 1).padStart(2, '0')}`);

// A screenshot once the route's loading cover has gone.
async function shot(page, name) {
  await page.locator('[aria-busy="true"]').waitFor({ state: 'detached' });
  await screenshot(page, name);
}

async function insertTags(dbUrl, org) {
  const values = TAG_NAMES.map((n, i) => `('${org}', '${n}', '#${(0x1e40af + i * 0x0a1020).toString(16).slice(-6)}')`);
  await psql(dbUrl, `INSERT INTO tags (organization_id, name, color) VALUES ${values.join(', ')}`);
}

// Whether a box lies wholly inside the window (a pixel of rounding allowed).
function inside(box, size) {
  return box !== null && box.x >= -1 && box.y >= -1 && box.x + box.width <= size.width + 1 && box.y + box.height <= size.height + 1;
}
function overlaps(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

const tagsList = (page) => page.locator('[data-tag-row]').first().locator('xpath=..');
// The area under the tabs that holds the active tab.
const tabPanel = (page) => page.getByRole('tablist').locator('xpath=following-sibling::div[1]');

// The rows of the tags panel's list that are wholly visible: inside the list's scrolled view and
// inside the window, once the list has been scrolled into view.
async function visibleTagRows(page) {
  const list = tagsList(page);
  await list.scrollIntoViewIfNeeded();
  return list.evaluate((ul) => {
    const view = ul.getBoundingClientRect();
    const top = Math.max(view.top, 0);
    const bottom = Math.min(view.bottom, window.innerHeight);
    return [...ul.querySelectorAll('[data-tag-row]')].filter((row) => {
      const r = row.getBoundingClientRect();
      return r.top >= top - 1 && r.bottom <= bottom + 1;
    }).length;
  });
}

// Every control of the settings screen scrolled into view: none cut off at the sides or the
// bottom, and the title and the tabs still shown.
async function everyControlReachable(page, size, what) {
  const controls = tabPanel(page).locator(':is(input, button, a)');
  const count = await controls.count();
  assert.ok(count > 0, `${what}: no controls`);
  for (let i = 0; i < count; i++) {
    const control = controls.nth(i);
    await control.scrollIntoViewIfNeeded();
    // the control wholly in view; the label that names it not cut off at the sides
    const box = await control.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const label = el.closest('label')?.getBoundingClientRect() ?? r;
      const name = (el.closest('label') ?? el).textContent.trim().slice(0, 40);
      // the view it scrolls in: the nearest ancestor that scrolls
      let view = el.parentElement;
      while (view && !(/(auto|scroll)/.test(getComputedStyle(view).overflowY) && view.scrollHeight > view.clientHeight)) view = view.parentElement;
      return { x: r.x, y: r.y, width: r.width, height: r.height, name, labelX: label.x, labelRight: label.right, view: view?.clientHeight ?? null };
    });
    assert.ok(inside(box, size), `${what}: "${box.name}" at ${JSON.stringify(box)} is not inside ${size.width} x ${size.height}`);
    assert.ok(box.labelX >= 0 && box.labelRight <= size.width, `${what}: the label of "${box.name}" is cut off at the sides`);
    // not a slit that shows two lines at a time
    assert.ok(box.view === null || box.view >= MIN_SCROLL_VIEW, `${what}: "${box.name}" scrolls in a view only ${box.view} px tall`);
    for (const fixed of [page.getByText('Korvanta Settings'), page.getByRole('tab', { name: 'General' }), page.getByRole('tab', { name: 'Tags' })]) {
      assert.ok(inside(await fixed.boundingBox(), size), `${what}: the header or tabs left the window after scrolling to "${box.name}"`);
    }
  }
  return count;
}

// The lowest card's menu keeps "Delete" inside the window, and its "Assign Tags" opens over that
// card, inside the window.
async function lowestCardMenuAndAssign(page, size, menuShot, assignShot) {
  const lowest = page.locator('[data-clip-id]').last();
  await lowest.scrollIntoViewIfNeeded();
  await lowest.getByRole('button', { name: 'Clip menu' }).click();
  const del = page.getByRole('menuitem', { name: 'Delete' });
  await del.waitFor();
  assert.ok(inside(await del.boundingBox(), size), `"Delete" at ${JSON.stringify(await del.boundingBox())} is outside the window`);
  await shot(page, menuShot);
  await page.getByRole('menuitem', { name: 'Tags' }).click();
  const assign = page.getByRole('dialog', { name: 'Assign Tags' });
  await assign.waitFor();
  const dialogBox = await assign.boundingBox();
  assert.ok(inside(dialogBox, size), 'Assign Tags leaves the window');
  assert.ok(overlaps(dialogBox, await lowest.boundingBox()), 'Assign Tags is not over the card that asked for it');
  await shot(page, assignShot);
  await page.keyboard.press('Escape');
}

describe('clip panel at 460 x 560', () => {
  test('settings tabs fit, ten tags show three rows, the lowest card\'s menu and Assign Tags stay inside, tooltips go', async () => {
    await withStack(async ({ page, dbUrl }) => {
      await page.setViewportSize(MAIN);
      const org = await signedIn(page, dbUrl);
      await insertTags(dbUrl, org);
      for (let i = 1; i <= 7; i++) {
        await insertClip(dbUrl, org, { content: `clip number ${i} with enough text to be a real card`, tags: i === 1 ? '["tag 01","gone"]' : null });
      }
      await eventually(async () => (await cardTexts(page)).length === 7, 'the seven clips', 10_000);

      // Settings: General, then Tags with ten tags
      await page.getByRole('link', { name: 'Settings' }).click();
      await page.getByText('Korvanta Settings').waitFor();
      await page.getByRole('radio', { name: 'Every 24 hours' }).waitFor();
      await shot(page, '40-main-settings-general-460x560');
      await page.getByRole('tab', { name: 'Tags' }).click();
      await page.getByText('Showing 10 tags').waitFor();
      await shot(page, '41-main-settings-tags-460x560');
      const rows = await visibleTagRows(page);
      assert.ok(rows >= 3, `only ${rows} rows of the tags list are visible`);
      await shot(page, '42-main-settings-tags-scrolled-460x560');
      await everyControlReachable(page, MAIN, 'Tags at 460 x 560');
      // the panel's lowest height: still three rows
      await page.setViewportSize(LOWEST_MAIN);
      const lowRows = await visibleTagRows(page);
      assert.ok(lowRows >= 3, `only ${lowRows} rows of the tags list are visible at 460 x 360`);
      await shot(page, '42b-main-settings-tags-460x360');
      await page.setViewportSize(MAIN);

      await page.getByRole('link', { name: 'Back' }).click();
      await eventually(async () => (await cardTexts(page)).length === 7, 'the list again', 10_000);
      await lowestCardMenuAndAssign(page, MAIN, '43-menu-on-lowest-card', '44-assign-tags-lowest-card');

      // a name left by a deleted tag is listed, ticked; unticking removes it
      const assign = page.getByRole('dialog', { name: 'Assign Tags' });
      const first = page.locator('[data-clip-id]', { hasText: 'clip number 1 ' });
      const firstId = await first.getAttribute('data-clip-id');
      await first.scrollIntoViewIfNeeded();
      await first.getByRole('button', { name: 'Clip menu' }).click();
      await page.getByRole('menuitem', { name: 'Tags' }).click();
      await assign.waitFor();
      const gone = assign.getByRole('checkbox', { name: 'gone' });
      assert.ok(await gone.isChecked());
      assert.ok(await assign.getByRole('checkbox', { name: 'tag 01' }).isChecked());
      assert.ok(overlaps(await assign.boundingBox(), await first.boundingBox()), 'Assign Tags is not over its card');
      await shot(page, '45-assign-tags-with-a-deleted-tag');
      await assign.getByText('gone').click();
      await eventually(async () => (await psql(dbUrl, `SELECT tags FROM clipboard_entries WHERE id = ${firstId}`)) === '["tag 01"]', 'the removal');
      await assign.getByRole('checkbox', { name: 'gone' }).waitFor({ state: 'detached' });
      await page.keyboard.press('Escape');

      // tooltips: shown inside the window, gone when the pointer leaves or the window loses the focus
      const filter = page.getByRole('button', { name: 'Filter by tag' });
      const tooltip = page.getByRole('tooltip');
      await filter.hover();
      await tooltip.waitFor();
      assert.equal(await tooltip.textContent(), 'Filter by tag');
      assert.ok(inside(await tooltip.boundingBox(), MAIN), 'the tooltip reaches past the window');
      await shot(page, '46-tooltip');
      await page.mouse.move(200, 400);
      await tooltip.waitFor({ state: 'detached' });
      await page.getByRole('button', { name: 'Search clips' }).hover();
      await tooltip.waitFor();
      await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await tooltip.waitFor({ state: 'detached' });
    });
  });
});

describe('settings window at 350 x 300', () => {
  test('every control of General and of Tags (ten tags) can be scrolled into view; header and tabs stay', async () => {
    await withStack(async ({ page, dbUrl }) => {
      const org = await signedIn(page, dbUrl);
      await insertTags(dbUrl, org);
      await page.getByRole('link', { name: 'Settings' }).click();
      await page.getByText('Korvanta Settings').waitFor();
      await page.setViewportSize(SETTINGS);
      await page.getByRole('radio', { name: 'Every 24 hours' }).waitFor();
      await shot(page, '47-settings-window-general-350x300');
      const general = await everyControlReachable(page, SETTINGS, 'General at 350 x 300');
      assert.ok(general >= 10, `General has only ${general} controls`);
      await shot(page, '48-settings-window-general-bottom-350x300');

      await page.getByRole('tab', { name: 'Tags' }).click();
      await page.getByText('Showing 10 tags').waitFor();
      await shot(page, '49-settings-window-tags-350x300');
      // the window is too low for three rows under its header: the list keeps their height and
      // the panel scrolls as a whole
      const listHeight = await tagsList(page).evaluate((ul) => ul.clientHeight);
      const rowHeight = await page.locator('[data-tag-row]').first().evaluate((li) => li.getBoundingClientRect().height);
      assert.ok(listHeight >= 3 * rowHeight, `the list is ${listHeight} px tall, rows ${rowHeight} px`);
      assert.ok((await visibleTagRows(page)) >= 2);
      await shot(page, '50-settings-window-tags-list-350x300');
      await everyControlReachable(page, SETTINGS, 'Tags at 350 x 300');
      assert.ok(await tabPanel(page).evaluate((el) => el.scrollHeight > el.clientHeight), 'the Tags panel does not scroll as a whole');
      await shot(page, '51-settings-window-tags-bottom-350x300');

      // "Back" shows the clip list in this window: its lowest card's menu and Assign Tags fit too
      for (let i = 1; i <= 4; i++) await insertClip(dbUrl, org, { content: `clip number ${i} in the settings window` });
      await page.getByRole('link', { name: 'Back' }).click();
      await eventually(async () => (await cardTexts(page)).length === 4, 'the four clips', 15_000);
      for (const name of ['Search clips', 'Sync now', 'Settings', 'Minimize to tray', 'Logout', 'Filter by tag']) {
        assert.ok(inside(await page.locator(`[aria-label="${name}"]`).boundingBox(), SETTINGS), `"${name}" is cut off at 350 x 300`);
      }
      await lowestCardMenuAndAssign(page, SETTINGS, '52-settings-window-menu-on-lowest-card-350x300', '53-settings-window-assign-tags-350x300');
    }, { label: 'tags_window' });
  });
});
