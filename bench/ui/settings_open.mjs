// The settings window opening: from the page's start in `tags_window` (persisted
// sign-in) to "General" showing the loaded values (a stored schedule and
// privacy filter that differ from the initial ones), 10 loads, median and worst.
// Runs against the test host in Debian's Chromium; needs the test services:
//   scripts/with-services.sh env KORVANTA_TESTHOST=$PWD/build/dev/src/app/korvanta-testhost node bench/ui/settings_open.mjs
import { launchBrowser, startStack } from '../../tests/ui/e2e/stack.mjs';

const LOADS = 10;

const browser = await launchBrowser();
const stack = await startStack(browser, { label: 'tags_window' });
try {
  const { page } = stack;
  await page.goto('/#/signup');
  await page.getByPlaceholder('Enter your full name').fill('Bench');
  await page.getByPlaceholder('Enter your email').fill(`bench-${Date.now()}@example.org`);
  await page.getByPlaceholder('Create a password').fill('correct horse 42');
  await page.getByPlaceholder('Confirm your password').fill('correct horse 42');
  await page.getByRole('checkbox').check();
  await page.getByRole('button', { name: 'Create Account' }).click();
  await page.getByRole('tablist').waitFor({ timeout: 30_000 });
  await page.evaluate(async () => {
    await window.__SHELL__.core.invoke('update_purge_cadence', { purgeCadence: 'Every week' });
    await window.__SHELL__.core.invoke('update_secret_filter', { filterSecrets: true });
  });
  // Each load records when the loaded values are first on screen.
  await page.addInitScript(() => {
    const check = () => {
      const week = document.querySelector('input[name="purgeCadence"][value="Every week"]');
      const boxes = document.querySelectorAll('input[type="checkbox"]');
      if (week?.checked && boxes[1]?.checked) window.__settingsShownAt = performance.now();
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  });
  await page.goto('/#/settings');
  const times = [];
  for (let i = 0; i < LOADS; i++) {
    await page.reload();
    await page.waitForFunction(() => window.__settingsShownAt !== undefined, null, { timeout: 30_000 });
    times.push(await page.evaluate(() => window.__settingsShownAt));
  }
  times.sort((a, b) => a - b);
  console.log(`tags_window start -> General showing loaded values, ${LOADS} loads:`);
  console.log(`  median ${((times[4] + times[5]) / 2).toFixed(0)} ms, worst ${times[LOADS - 1].toFixed(0)} ms`);
} finally {
  await stack.stop();
  await browser.close();
}
