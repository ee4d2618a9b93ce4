// The partner's browser, for the end-to-end test and the partner benchmark alike: Debian's Chromium, headless, logged in through the page the tool serves.
import { chromium } from 'playwright-core';

// A browser as a partner's, on a machine without a network beyond this one:
// the printed host is this machine (at `reachedAt` when given, for a partner
// elsewhere), never asked of a name server; the proxy's self-signed
// certificate is accepted.
export async function launchPartner(url, reachedAt = '127.0.0.1') {
  const host = new URL(url).hostname;
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--lang=en-US',
      `--host-resolver-rules=MAP ${host} ${reachedAt}`,
    ],
  });
  const context = await browser.newContext({ ignoreHTTPSErrors: true, locale: 'en-US', viewport: { width: 1280, height: 900 } });
  return { browser, context };
}

// Opens the address and gives the password; true when the page asked for
// the password by itself (an address that connects at once), without a
// click on "Connect", which would open a second connection.
export async function login(page, url, password) {
  await page.goto(url);
  const connect = page.locator('#noVNC_connect_button');
  const prompt = page.locator('#noVNC_password_input');
  // generous: a loaded machine's headless Chromium renders slowly
  await Promise.race([
    connect.waitFor({ state: 'visible', timeout: 60000 }),
    prompt.waitFor({ state: 'visible', timeout: 60000 }),
  ]);
  const straightToPassword = await prompt.isVisible();
  if (!straightToPassword) await connect.click();
  await prompt.waitFor({ state: 'visible', timeout: 30000 });
  await prompt.fill(password);
  await page.click('#noVNC_credentials_button');
  return straightToPassword;
}
