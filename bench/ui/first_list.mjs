// Start-up of the clip list with 1,000 clips stored and a persisted sign-in:
// from the page's start (the window showing it) to the first list painted, 10
// loads, median and worst, split into identity ready, login_user, fetch (with
// the route and the list's module) and render. Runs against the test host in
// Debian's Chromium; needs the test services:
//   scripts/with-services.sh env KORVANTA_TESTHOST=build/dev/src/app/korvanta-testhost node bench/ui/first_list.mjs
import { launchBrowser, psql, startStack, eventually } from '../../tests/ui/e2e/stack.mjs';

const LOADS = 10;
const CLIPS = 1000;
const MARKS = ['identity-ready', 'login-done', 'first-fetch', 'list-painted'];

const browser = await launchBrowser();
const stack = await startStack(browser);
try {
  const { page, dbUrl } = stack;
  const email = `bench-${Date.now()}@example.org`;
  await page.goto('/#/signup');
  await page.getByPlaceholder('Enter your full name').fill('Bench');
  await page.getByPlaceholder('Enter your email').fill(email);
  await page.getByPlaceholder('Create a password').fill('correct horse 42');
  await page.getByPlaceholder('Confirm your password').fill('correct horse 42');
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: 'Create Account' }).click();
  await page.getByRole('tablist').waitFor({ timeout: 30_000 });
  const org = await eventually(() => psql(dbUrl, `SELECT organization_id FROM users WHERE email = '${email}'`), 'the user');
  await psql(dbUrl, `INSERT INTO clipboard_entries (content, content_type, content_hash, source_app, source_window, timestamp, tags, organization_id)
    SELECT 'clip number ' || n || ' ' || repeat('lorem ipsum ', 1 + n % 20), 'text', md5('bench' || n), 'bench', 'bench',
           NOW() - n * interval '1 minute', CASE WHEN n % 3 = 0 THEN '["work"]' END, '${org}'
    FROM generate_series(1, ${CLIPS}) n`);

  const runs = [];
  for (let i = 0; i < LOADS; i++) {
    await page.reload();
    const marks = await eventually(() => page.evaluate((names) => {
      const at = names.map((n) => performance.getEntriesByName(`korvanta:${n}`)[0]?.startTime);
      return at.every((t) => t !== undefined) ? at : null;
    }, MARKS), 'the start-up marks', 30_000);
    const [identity, login, fetched, painted] = marks;
    runs.push({ total: painted, identity, login: login - identity, fetch: fetched - login, render: painted - fetched });
  }
  const stat = (key) => {
    const v = runs.map((r) => r[key]).sort((a, b) => a - b);
    return `median ${((v[4] + v[5]) / 2).toFixed(0)} ms, worst ${v[v.length - 1].toFixed(0)} ms`;
  };
  console.log(`first list painted, ${CLIPS} clips stored (the list shows the newest 100), ${LOADS} loads:`);
  console.log(`  page start -> list painted: ${stat('total')}`);
  console.log(`  identity ready:             ${stat('identity')}`);
  console.log(`  login_user:                 ${stat('login')}`);
  console.log(`  fetch (route, list module): ${stat('fetch')}`);
  console.log(`  render:                     ${stat('render')}`);
} finally {
  await stack.stop();
  await browser.close();
}
