// The partner's browser while its link drops and comes back: logs in once
// through the page the tool serves, then only watches. One JSON object per
// line on standard output; commands, one a line, on standard input:
//   "see R G B"     — report once the partner's canvas shows that colour
//                     (the desktop's, changed while the link was down)
//   "gone"          — report once the page has given its connection up
//                     (it heard nothing for a few seconds)
//   "asked"         — report once the page asks for the password by itself
//   "password TEXT" — type it into the page's password dialog
//
//   node droppedlink.mjs URL PASSWORD REACHED_AT
import { launchPartner, login } from '../partnerbrowser/partnerbrowser.mjs';
import readline from 'node:readline';

const [url, password, reachedAt] = process.argv.slice(2);
const report = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const commands = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();

const { browser, context } = await launchPartner(url, reachedAt);
// what the page went through, kept by the page: how often it was connected,
// and whether it showed the password dialog since last asked
const remember = () => {
  window.__connections = 0;
  window.__asked = false;
  new MutationObserver(() => {
    const root = document.documentElement;
    const connected = root.classList.contains('noVNC_connected');
    if (connected && !window.__wasConnected) window.__connections += 1;
    window.__wasConnected = connected;
    const dialog = document.getElementById('noVNC_credentials_dlg');
    if (dialog && dialog.classList.contains('noVNC_open')) window.__asked = true;
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['class'] });
};
const state = (page) => page.evaluate(() => {
  const asked = window.__asked;
  window.__asked = false;
  return { connections: window.__connections, asked, status: document.getElementById('noVNC_status')?.textContent ?? '' };
});
// the colour the canvas shows near its bottom-left corner, away from noVNC's controls
const showing = (page, rgb) => page.waitForFunction((rgb) => {
  const canvas = document.querySelector('#noVNC_container canvas');
  if (!canvas || canvas.width === 0 || !document.documentElement.classList.contains('noVNC_connected')) return false;
  const d = canvas.getContext('2d').getImageData(2, canvas.height - 3, 1, 1).data;
  return d[0] === rgb[0] && d[1] === rgb[1] && d[2] === rgb[2];
}, rgb, { timeout: 120000, polling: 50 });

try {
  const page = await context.newPage();
  page.on('console', (message) => process.stderr.write(`${new Date().toISOString()} ${message.text()}\n`));
  await page.addInitScript(remember);
  const straight = await login(page, url, password);
  await page.waitForSelector('html.noVNC_connected', { timeout: 60000 });
  report({ connected: true, straightToPassword: straight, ...(await state(page)) });
  for (;;) {
    const next = await commands.next();
    if (next.done) break;
    const [command, ...rest] = next.value.trim().split(' ');
    if (command === 'see') {
      const rgb = rest.map(Number);
      const started = performance.now();
      await showing(page, rgb);
      report({ seen: rgb, ms: Math.round(performance.now() - started), ...(await state(page)) });
    } else if (command === 'gone') {
      await page.waitForFunction(() => !document.documentElement.classList.contains('noVNC_connected'), null,
                                 { timeout: 120000, polling: 50 });
      report({ gone: true, ...(await state(page)) });
    } else if (command === 'asked') {
      await page.locator('#noVNC_password_input').waitFor({ state: 'visible', timeout: 120000 });
      report({ asked: true, ...(await state(page)) });
    } else if (command === 'password') {
      await page.fill('#noVNC_password_input', rest.join(' '));
      await page.click('#noVNC_credentials_button');
      report({ typed: true });
    }
  }
} catch (error) {
  report({ error: String(error) });
  process.exitCode = 1;
} finally {
  await browser.close();
}
