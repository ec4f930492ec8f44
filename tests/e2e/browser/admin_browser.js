// Walks the admin site the way an administrator does, in the system's
// headless Chromium: every page is reached by its links and every change is
// made by submitting the site's own forms. Prints one JSON line with what it
// saw; the Python test that starts Mailwick checks the files on disk.
//
// Environment: ADMIN_URL (http://127.0.0.1:5689/), CHROMIUM (executable),
// USER_DATA_DIR (a fresh profile folder), SCREENSHOT (PNG path).
'use strict';

const { chromium } = require('playwright-core');

const adminUrl = process.env.ADMIN_URL || 'http://127.0.0.1:5689/';
const seen = { steps: [], dialogs: [] };

function check(condition, what) {
  if (!condition) throw new Error('check failed: ' + what);
  seen.steps.push(what);
}

async function bodyText(page) {
  return page.locator('body').innerText();
}

async function submit(page) {
  await Promise.all([page.waitForNavigation(), page.locator('button[type="submit" i]').first().click()]);
}

async function main() {
  const context = await chromium.launchPersistentContext(process.env.USER_DATA_DIR, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = context.pages()[0] || await context.newPage();
    // A script smuggled in through a mail header would show up as a dialog.
    page.on('dialog', async (dialog) => {
      seen.dialogs.push(dialog.message());
      await dialog.dismiss();
    });

    await page.goto(adminUrl);
    check((await bodyText(page)).includes('Mailwick Status'), 'status page');
    check(await page.getByRole('button', { name: 'Deliver Now' }).count() === 1, 'deliver button shown');

    // A new account through the new-account form.
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Accounts', exact: true }).click()]);
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'New Account' }).click()]);
    await page.fill('input[name="username"]', 'bob');
    await page.fill('input[name="address"]', 'bob@example.org');
    await page.fill('input[name="password"]', 'bobs secret');
    await page.fill('input[name="pophost"]', 'pop.example.net');
    await page.fill('input[name="popport"]', '110');
    await submit(page);
    check(await page.inputValue('input[name="account"]') === 'bob', 'edit page of the new account');

    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Accounts', exact: true }).click()]);
    const accounts = await bodyText(page);
    check(accounts.includes('bob@example.org') && accounts.includes('pop.example.net'), 'new account listed');

    // Its port, through the edit form reached from the list.
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'bob', exact: true }).click()]);
    await page.fill('input[name="popport"]', '995');
    await submit(page);
    check(await page.inputValue('input[name="popport"]') === '995', 'edited port shown');
    check(await page.inputValue('input[name="account"]') === 'bob', 'edited account still named bob');

    // Options: relaying on, another domain.
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Options' }).click()]);
    check(!(await page.isChecked('input[name="relay"]')), 'relay off at first');
    await page.check('input[name="relay"]');
    await page.fill('input[name="domain"]', 'example.com');
    await submit(page);
    check(await page.isChecked('input[name="relay"]'), 'relay ticked after saving');
    check(await page.isChecked('input[name="delivery"]'), 'delivery still ticked');
    check(await page.inputValue('input[name="domain"]') === 'example.com', 'domain saved');

    // A relayed message, deleted from the relay list.
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Mailboxes' }).click()]);
    await Promise.all([page.waitForNavigation(), page.locator('a[href="mailout?account=relay"]').click()]);
    check((await bodyText(page)).includes('Outbound Relay'), 'relay list');
    check((await bodyText(page)).includes("<script>alert('relay')</script>") === false, 'subject not in list');
    await Promise.all([page.waitForNavigation(), page.locator('a[href^="mail?file="]').first().click()]);
    const view = await bodyText(page);
    check(view.includes("(script)alert('relay')(/script)"), 'message view shows the subject made harmless');
    await page.check('input[name="delete_email"]');
    await submit(page);
    check((await bodyText(page)).includes('Outbound Relay'), 'relay list after the delete');
    check(await page.locator('a[href^="mail?file="]').count() === 0, 'relay list empty');

    // Deliver Now as the browser really submits the button.
    await page.goto(adminUrl);
    await Promise.all([page.waitForNavigation(), page.getByRole('button', { name: 'Deliver Now' }).click()]);
    check((await bodyText(page)).includes('Mailwick Status'), 'status page after Deliver Now');
    let delivered = false;
    for (let attempt = 0; attempt < 100 && !delivered; ++attempt) {
      await page.goto(adminUrl + 'mailboxes');
      delivered = (await page.locator('a[href="mailin?account=bob@example.org"]').innerText()).startsWith('1 (');
      if (!delivered) await page.waitForTimeout(100);
    }
    check(delivered, 'message delivered to bob');

    // The log page, reached from the status page.
    await page.goto(adminUrl);
    await Promise.all([page.waitForNavigation(), page.getByRole('link', { name: 'Local Mail Delivery' }).click()]);
    const log = await bodyText(page);
    check(log.includes('Local Mail Delivery Log'), 'log page title');
    check(log.includes('Local mail from ann@example.org to bob@example.org'), 'log page shows the delivery');

    await page.goto(adminUrl);
    check((await bodyText(page)).includes('1 msgs delivered'), 'status statistics count the delivery');
    await page.screenshot({ path: process.env.SCREENSHOT, fullPage: true });
    seen.ok = true;
  } finally {
    await context.close();
  }
}

main().then(
  () => console.log(JSON.stringify(seen)),
  (failure) => {
    seen.ok = false;
    seen.error = String(failure && failure.stack || failure);
    console.log(JSON.stringify(seen));
    process.exitCode = 1;
  });
