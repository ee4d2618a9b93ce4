// The partner's browser while a window moves on the desktop: logs in through
// the page the tool serves and records what the page asks the server for.
// One JSON object per line on standard output; commands, one a line, on
// standard input:
//   "still" — report once nothing has been drawn for a while: the qualities the
//             page asked for in order ("qualities"), the areas it asked for
//             whole ("areas": x, y, width, height; not the one-pixel checks
//             of a quiet link), the frames that came ("frames": when each
//             began and ended, ms, and its bytes), and the canvas as a PNG
//             file at CANVAS_PNG, and how many pictures the page gave the
//             browser to decode off its thread ("bitmaps")
//   "frames" — the frames that came since the last such report ("frames":
//             when each began and ended, ms since the epoch, and its bytes)
// With PICTURES "refused", the browser refuses every such decoding, as one
// that cannot decode a picture that way would.
//
//   node slowlink.mjs URL PASSWORD REACHED_AT CANVAS_PNG [PICTURES]
import { launchPartner, login } from '../partnerbrowser/partnerbrowser.mjs';
import { writeFile } from 'node:fs/promises';
import readline from 'node:readline';

const [url, password, reachedAt, canvasPng, pictures] = process.argv.slice(2);
const report = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const commands = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
const QUIET_MS = 1500;

const { browser, context } = await launchPartner(url, reachedAt);
try {
  await context.addInitScript((refused) => {
    const decode = window.createImageBitmap;
    window.__bitmaps = 0;
    window.createImageBitmap = (...args) => {
      ++window.__bitmaps;
      return refused ? Promise.reject(new DOMException('refused', 'InvalidStateError')) : decode(...args);
    };
  }, pictures === 'refused');
  const page = await context.newPage();
  page.on('console', (message) => process.stderr.write(`${new Date().toISOString()} ${message.text()}\n`));
  await login(page, url, password);
  await page.waitForSelector('html.noVNC_connected', { timeout: 60000 });
  await page.evaluate(async () => {
    const { default: UI } = await import(new URL('/app/ui.js', location.href).href);
    const { default: RFB } = await import(new URL('/core/rfb.js', location.href).href);
    window.__asked = { qualities: [], areas: [], frames: [] };
    window.__lastFrame = performance.now();
    const socket = UI.rfb._sock._websocket;
    // what noVNC has read of what came: a frame's bytes (noVNC 1.3 and 1.6
    // both keep their queue in _rQ, _rQi the next byte to read, _rQlen
    // past the last that came)
    let received = 0;
    const receive = socket.onmessage;
    socket.onmessage = (event) => {
      received += event.data.byteLength ?? 0;
      return receive(event);
    };
    const read = (sock) => received - (sock._rQlen - sock._rQi);
    const send = socket.send;
    socket.send = function (data) {
      const bytes = new Uint8Array(data.buffer ?? data, data.byteOffset ?? 0, data.byteLength);
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
      if (bytes[0] === 2) {
        // the client's encodings: the quality is a pseudo-encoding, -32 + level
        for (let at = 4; at + 4 <= bytes.length; at += 4) {
          const encoding = view.getInt32(at);
          if (encoding >= -32 && encoding <= -23) window.__asked.qualities.push(encoding + 32);
        }
      } else if (bytes[0] === 3 && bytes[1] === 0 && bytes.length === 10) {
        const area = [view.getUint16(2), view.getUint16(4), view.getUint16(6), view.getUint16(8)];
        if (area[2] * area[3] > 1) window.__asked.areas.push(area);
      }
      return send.call(this, data);
    };
    // the page's check of a quiet link draws one pixel a second: not a change
    const update = RFB.prototype._framebufferUpdate;
    let arriving = null;
    RFB.prototype._framebufferUpdate = function () {
      arriving ??= { began: performance.now(), readBefore: read(this._sock) };
      const finished = update.call(this);
      window.__inFrame = !finished;
      if (finished) {
        const { began, readBefore } = arriving;
        window.__asked.frames.push({ began, ended: performance.now(), bytes: read(this._sock) - readBefore });
        arriving = null;
      }
      return finished;
    };
    const rect = RFB.prototype._handleDataRect;
    RFB.prototype._handleDataRect = function () {
      const drawn = rect.call(this);
      if (drawn && this._FBU.width * this._FBU.height > 1) window.__lastFrame = performance.now();
      return drawn;
    };
  });
  report({ connected: true });
  for (;;) {
    const next = await commands.next();
    if (next.done) break;
    if (next.value.trim() === 'frames') {
      report({ frames: await page.evaluate(() => {
        const since = window.__framesReported ?? 0;
        window.__framesReported = window.__asked.frames.length;
        const epoch = (at) => performance.timeOrigin + at;
        return window.__asked.frames.slice(since).map((f) => ({ began: epoch(f.began), ended: epoch(f.ended), bytes: f.bytes }));
      }) });
    }
    if (next.value.trim() === 'still') {
      await page.waitForFunction((quiet) => !window.__inFrame && performance.now() - window.__lastFrame >= quiet, QUIET_MS,
                                 { timeout: 120000, polling: 100 });
      const picture = await page.evaluate(() => document.querySelector('#noVNC_container canvas').toDataURL('image/png'));
      await writeFile(canvasPng, Buffer.from(picture.split(',')[1], 'base64'));
      report({ still: true, ...(await page.evaluate(() => ({ ...window.__asked, bitmaps: window.__bitmaps }))) });
    }
  }
} catch (error) {
  report({ error: String(error) });
  process.exitCode = 1;
} finally {
  await browser.close();
}
