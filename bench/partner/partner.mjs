// The partner in the benchmark: the partner's browser (tests/partnerbrowser),
// logged in through the page the tool serves, watching its canvas once per
// displayed frame.
//
//   node partner.mjs '{"url": ..., "password": ...}'
//
// Prints {"ready": [width, height]} once the first frame is shown, then takes
// one command per line on standard input and answers each on standard output:
//   {"watch": [x, y], "rgb": [r, g, b]} -> {"armed": true}, then
//                                          {"seen": epoch_ms | null}
//   {"count": [x, y], "ms": N}          -> {"armed": true}, then {"frames": n}
// "seen" is the wall-clock time of the first displayed frame whose canvas
// holds the colour at that point; "frames" counts the displayed frames in
// which the colour at that point changed.
import { launchPartner, login } from '../../tests/partnerbrowser/partnerbrowser.mjs';
import readline from 'node:readline';

const config = JSON.parse(process.argv[2]);
const report = (object) => process.stdout.write(JSON.stringify(object) + '\n');

const { browser, context } = await launchPartner(config.url);

try {
  const page = await context.newPage();
  await login(page, config.url, config.password);
  await page.waitForSelector('html.noVNC_connected', { timeout: 30000 });
  await page.waitForFunction(() => {
    const c = document.querySelector('#noVNC_container canvas');
    if (!c || c.width === 0) return false;
    const d = c.getContext('2d').getImageData(c.width - 2, c.height - 2, 1, 1).data;
    return d[3] !== 0 && (d[0] | d[1] | d[2]) !== 0;
  }, null, { timeout: 30000 });

  await page.evaluate(() => {
    const canvas = document.querySelector('#noVNC_container canvas');
    const context = canvas.getContext('2d');
    const pixel = (x, y) => context.getImageData(x, y, 1, 1).data;
    // lossy encodings may shift a colour a little
    const near = (d, rgb) => Math.abs(d[0] - rgb[0]) < 24 && Math.abs(d[1] - rgb[1]) < 24 && Math.abs(d[2] - rgb[2]) < 24;
    window.benchWatch = (x, y, rgb) => {
      window.benchResult = new Promise((resolve) => {
        const deadline = performance.now() + 15000;
        const tick = () => {
          const now = performance.now();
          if (near(pixel(x, y), rgb)) resolve(performance.timeOrigin + now);
          else if (now > deadline) { window.benchLast = Array.from(pixel(x, y)); resolve(null); }
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
    };
    window.benchCount = (x, y, ms) => {
      window.benchResult = new Promise((resolve) => {
        const end = performance.now() + ms;
        let last = pixel(x, y).join();
        let frames = 0;
        const tick = () => {
          const current = pixel(x, y).join();
          if (current !== last) ++frames;
          last = current;
          if (performance.now() < end) requestAnimationFrame(tick);
          else resolve(frames);
        };
        requestAnimationFrame(tick);
      });
    };
  });
  const size = await page.evaluate(() => {
    const c = document.querySelector('#noVNC_container canvas');
    return [c.width, c.height];
  });
  report({ ready: size });

  for await (const line of readline.createInterface({ input: process.stdin })) {
    if (!line.trim()) continue;
    const command = JSON.parse(line);
    if (command.watch) {
      await page.evaluate(([[x, y], rgb]) => window.benchWatch(x, y, rgb), [command.watch, command.rgb]);
      report({ armed: true });
      const seen = await page.evaluate(() => window.benchResult);
      report(seen === null ? { seen, last: await page.evaluate(() => [window.benchLast, document.querySelector('#noVNC_container canvas').width]) } : { seen });
    } else if (command.count) {
      await page.evaluate(([[x, y], ms]) => window.benchCount(x, y, ms), [command.count, command.ms]);
      report({ armed: true });
      report({ frames: await page.evaluate(() => window.benchResult) });
    }
  }
} catch (error) {
  // what noVNC itself said, if the page got that far
  const status = await browser.contexts()[0]?.pages()[0]?.evaluate(() => {
    const shown = document.querySelector('#noVNC_status');
    return shown ? shown.textContent : null;
  }).catch(() => null);
  report({ error: String(error), status });
  process.exitCode = 1;
} finally {
  await browser.close();
}
