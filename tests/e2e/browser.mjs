// The partner's browser (tests/partnerbrowser), driven through the page the
// tool serves (noVNC's own). One JSON object per line on standard output.
// On standard input, "key" says that the clicked window has the desktop's
// focus, so the key may be pressed; "copied" that the next of `copied` is on
// the desktop's clipboard; "closed" that the sharing has been ended.
//
//   node browser.mjs CONFIG   (a file holding {"url": ..., "password": ...,
//                      "wrongPassword": ..., "samples": [[x, y], ...],
//                      "click": [x, y], "key": "q", "typed": [[character, code], ...],
//                      "copied": [text, ...],
//                      "paste": text, "outdir": ...})
import { launchPartner, login as loginAs } from '../partnerbrowser/partnerbrowser.mjs';
import { readFileSync } from 'node:fs';
import readline from 'node:readline';

const config = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const report = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const input = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
async function waitForLine(word) {
  for (;;) {
    const next = await input.next();
    if (next.done) throw new Error(`standard input ended before "${word}"`);
    if (next.value.trim() === word) return;
  }
}

const { browser, context } = await launchPartner(config.url);
const login = (page, password) => loginAs(page, config.url, password);

const canvasPixel = (page, x, y) => page.evaluate(([x, y]) => {
  const canvas = document.querySelector('#noVNC_container canvas');
  if (!canvas || canvas.width === 0) return null;
  const data = canvas.getContext('2d').getImageData(x, y, 1, 1).data;
  return [data[0], data[1], data[2]];
}, [x, y]);

try {
  const page = await context.newPage();
  const straightToPassword = await login(page, config.password);
  await page.waitForSelector('html.noVNC_connected', { timeout: 30000 });
  const canvas = await page.$('#noVNC_container canvas');
  // the first frame has arrived once the canvas has the desktop's size and colour
  await page.waitForFunction(() => {
    const c = document.querySelector('#noVNC_container canvas');
    if (!c || c.width === 0) return false;
    const d = c.getContext('2d').getImageData(1, c.height - 2, 1, 1).data;
    return d[3] !== 0 && (d[0] | d[1] | d[2]) !== 0;
  }, null, { timeout: 30000 });
  const size = await page.evaluate(() => {
    const c = document.querySelector('#noVNC_container canvas');
    return [c.width, c.height];
  });
  const pixels = [];
  for (const [x, y] of config.samples) pixels.push(await canvasPixel(page, x, y));

  // the address asks noVNC to fit the desktop into the window: once it has,
  // the canvas spans the window's width or its height, and clicks land
  // where they are aimed
  await page.waitForFunction(() => {
    const shown = document.querySelector('#noVNC_container canvas').getBoundingClientRect();
    const room = document.querySelector('#noVNC_container').getBoundingClientRect();
    return Math.abs(shown.width - room.width) < 2 || Math.abs(shown.height - room.height) < 2;
  }, null, { timeout: 30000 });
  const box = await canvas.boundingBox();
  const scale = box.width / size[0];
  // the desktop's own event log tells the test when these arrived; the key
  // waits until the window manager has given the clicked window the focus
  // the server moves the desktop's pointer only on a motion it has not seen
  // from this client: a step beside the target first, then the click
  // noVNC maps a point of the scaled canvas down to the desktop's pixel it
  // falls in: aim at the middle of the pixel
  const [clickX, clickY] = [box.x + (config.click[0] + 0.5) * scale, box.y + (config.click[1] + 0.5) * scale];
  await page.mouse.move(clickX + 3, clickY + 3);
  await page.mouse.move(clickX, clickY);
  await page.mouse.click(clickX, clickY);
  report({ connected: true, straightToPassword, size, pixels });
  await waitForLine('key');
  await page.keyboard.press(config.key);
  // keys as a keyboard with a Russian layout produces them: the physical
  // key of the English letter, carrying the Russian character
  const keyboard = await context.newCDPSession(page);
  for (const [character, code] of config.typed) {
    const key = { key: character, code, windowsVirtualKeyCode: code.charCodeAt(3) };
    await keyboard.send('Input.dispatchKeyEvent', { type: 'keyDown', text: character, ...key });
    await keyboard.send('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
  }

  // the clipboard both ways, through noVNC's own panel; the browser shows
  // line ends as LF there
  const clipboardBox = () => document.getElementById('noVNC_clipboard_text').value;
  report({ clipboard: 'ready' });
  for (const text of config.copied) {
    await waitForLine('copied');
    const arrived = await page.waitForFunction((want) => document.getElementById('noVNC_clipboard_text').value === want,
                                               text.replace(/\r\n/g, '\n'), { timeout: 20000 })
      .then(() => true, () => false);
    const shown = await page.evaluate(clipboardBox);
    report({ copied: arrived, length: shown.length, start: shown.slice(0, 40) });
  }
  // the panel opens from noVNC's control bar, which later versions tuck
  // away two seconds after connecting: opened by its handle, as a person would
  if (!await page.evaluate(() => document.getElementById('noVNC_control_bar').classList.contains('noVNC_open')))
    await page.click('#noVNC_control_bar_handle');
  await page.click('#noVNC_clipboard_button');
  await page.evaluate((text) => {
    const box = document.getElementById('noVNC_clipboard_text');
    box.value = text;
    box.dispatchEvent(new Event('change'));
  }, config.paste);
  report({ pasted: true });
  await page.screenshot({ path: `${config.outdir}/partner-connected.png` });

  // while the desktop keeps changing: what the page asks for, in order with
  // the frames it receives ("ask": an incremental request for the whole
  // screen, as it leaves; "begin", "end": a frame's first and last bytes)
  await page.evaluate(async () => {
    const { default: UI } = await import(new URL('/app/ui.js', location.href).href);
    const { default: RFB } = await import(new URL('/core/rfb.js', location.href).href);
    const log = window.__frames = [];
    const socket = UI.rfb._sock._websocket;
    const send = socket.send;
    socket.send = function (data) {
      const bytes = new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength);
      const [width, height] = [(bytes[6] << 8) | bytes[7], (bytes[8] << 8) | bytes[9]];
      if (bytes.length === 10 && bytes[0] === 3 && bytes[1] === 1 && width === UI.rfb._fbWidth && height === UI.rfb._fbHeight)
        log.push('ask');
      return send.call(this, data);
    };
    const update = RFB.prototype._framebufferUpdate;
    RFB.prototype._framebufferUpdate = function () {
      const starting = this._FBU.rects === 0, at = log.length;
      const finished = update.call(this);
      if (starting && (finished || this._FBU.rects > 0)) log.splice(at, 0, 'begin');
      if (finished) log.push('end');
      return finished;
    };
  });
  report({ recording: true });
  await waitForLine('moving');
  await page.waitForFunction(() => window.__frames.filter((event) => event === 'end').length >= 12, null,
                             { timeout: 60000, polling: 50 });
  report({ frames: await page.evaluate(() => {
    let frames = 0, askedAhead = 0, inFrame = false, askedInFrame = false, begun = 0, asked = 0, mostAhead = 0;
    for (const event of window.__frames) {
      if (event === 'begin') { inFrame = true; askedInFrame = false; ++begun; }
      if (event === 'ask') { ++asked; if (inFrame) askedInFrame = true; }
      if (event === 'end' && inFrame) { ++frames; if (askedInFrame) ++askedAhead; inFrame = false; }
      mostAhead = Math.max(mostAhead, asked - begun);
    }
    return { frames, askedAhead, mostAhead, events: window.__frames.slice(0, 60).join(' ') };
  }) });

  // a second partner with a wrong password never sees a frame
  const intruder = await context.newPage();
  // remembers whether the page ever reached the connected state
  await intruder.addInitScript(() => {
    window.__everConnected = false;
    new MutationObserver(() => {
      if (document.documentElement.classList.contains('noVNC_connected')) window.__everConnected = true;
    }).observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  });
  await login(intruder, config.wrongPassword);
  await intruder.waitForFunction(() => {
    const status = document.getElementById('noVNC_status');
    return status && status.classList.contains('noVNC_status_error') && status.textContent.length > 0;
  }, null, { timeout: 30000 });
  const everConnected = await intruder.evaluate(() => window.__everConnected ||
                                                  document.documentElement.classList.contains('noVNC_connected'));
  const intruderStatus = await intruder.textContent('#noVNC_status');
  const intruderFrame = await intruder.evaluate(() => {
    const c = document.querySelector('#noVNC_container canvas');
    return !!c && c.width > 0 && c.height > 0;
  });
  await intruder.screenshot({ path: `${config.outdir}/partner-refused.png` });
  report({ wrong: { connected: everConnected, frame: intruderFrame, status: intruderStatus } });

  const key = await context.request.get(new URL('/novnc.pem', config.url).href);
  report({ key_status: key.status() });

  report({ ready: true });
  await waitForLine('closed');
  await page.waitForFunction(() => !document.documentElement.classList.contains('noVNC_connected') &&
                                   document.getElementById('noVNC_status').classList.contains('noVNC_open'),
                             null, { timeout: 20000 });
  await page.bringToFront();
  const status = await page.textContent('#noVNC_status');
  await page.screenshot({ path: `${config.outdir}/partner-disconnected.png` });
  report({ disconnected: true, status });
} catch (error) {
  report({ error: String(error) });
  process.exitCode = 1;
} finally {
  await browser.close();
}
