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
//   {"instrument": true}                -> {"quality": q, "compression": c}
//   {"key": "a", "region": [x, y, w, h]} -> {"echo": ms | null, "keyAt": epoch_ms, "seenAt": epoch_ms}
//   {"page": " ", "quiet": ms}          -> {"settled": ms | null, "bytes": n, "frames": n}
//   {"frames": ms}                      -> {"armed": true}, then {"frames": n, "bytes": n}
//   {"quiet": ms}                       -> {"bytes": n}
//   {"settle": ms}                      -> {"settled": ms | null}
//   {"encodings": true}                 -> {"encodings": {"Tight/JPEG": rects, ...}}
//   {"motion": layout, "ms": N}         -> {"armed": true}, then {"frames": n, "samples": n, "ms": t, "bytes": n};
//                                          {"armed": false} alone if the motion never showed
// "seen" is the wall-clock time of the first displayed frame whose canvas
// holds the colour at that point; "frames" counts the displayed frames in
// which the colour at that point changed. After "instrument": "echo" is the
// time from the key's keydown in the page to the first displayed frame in
// which the region differs clearly from before the key; "settled" the time
// from the keydown to the last drawing on the canvas before it stayed
// unchanged for "quiet" ms; "bytes" what the page received from the server
// (the WebSocket's payload); "frames" in the last form the displayed frames
// in which something was drawn. "motion" reads the frame's number that
// bench/motion draws (`layout` is its line) once per displayed frame; it is
// armed once the number has changed (the motion has reached the canvas, at most
// 15 s), then "frames" counts the changes of the number in N ms ("ms": from
// the first change to the last displayed frame), in displayed frames that
// showed one whole frame of the motion. "settle" waits until nothing has arrived
// from the server for that long (at most 30 s; null if it never did) and
// answers how long it waited.
import { launchPartner, login } from '../../tests/partnerbrowser/partnerbrowser.mjs';
import readline from 'node:readline';

const config = JSON.parse(process.argv[2]);
// noVNC's own client object, as its page made it (the same module instance)
const instrument = () => import(new URL('/app/ui.js', location.href).href).then(({ default: UI }) => {
  const rfb = UI.rfb;
  const canvas = document.querySelector('#noVNC_container canvas');
  const bench = window.bench = { bytes: 0, draws: 0, lastDraw: 0, lastMessage: 0, encodings: {}, keyAt: 0 };
  rfb._sock._websocket.addEventListener('message', (e) => {
    bench.bytes += e.data.byteLength || e.data.length || 0;
    bench.lastMessage = performance.now();
  });
  // true once `ready()` holds and nothing has been drawn or has come from the
  // server for `quiet` ms (counted from `since` at the earliest); false after 30 s
  bench.quietFor = (quiet, since, ready) => new Promise((resolve) => {
    const start = performance.now();
    const look = () => {
      const now = performance.now();
      if (ready() && now - Math.max(bench.lastDraw, bench.lastMessage, since) >= quiet) resolve(true);
      else if (now - start > 30000) resolve(false);
      else setTimeout(look, 20);
    };
    look();
  });
  // every change of the visible canvas goes through its context's drawImage or putImageData
  const target = rfb._display._targetCtx;
  for (const method of ['drawImage', 'putImageData']) {
    const original = target[method].bind(target);
    target[method] = (...args) => { bench.draws++; bench.lastDraw = performance.now(); return original(...args); };
  }
  const names = { 0: 'Raw', 1: 'CopyRect', 2: 'RRE', 5: 'Hextile', 7: 'Tight', '-260': 'TightPNG' };
  const count = (name) => { bench.encodings[name] = (bench.encodings[name] || 0) + 1; };
  for (const [id, decoder] of Object.entries(rfb._decoders)) {
    const name = names[id] || String(id);
    const decode = decoder.decodeRect.bind(decoder);
    decoder.decodeRect = (...args) => { const done = decode(...args); if (done) count(name); return done; };
    for (const [part, label] of [['_jpegRect', 'JPEG'], ['_fillRect', 'fill'], ['_pngRect', 'PNG'], ['_basicRect', 'basic']]) {
      if (!decoder[part]) continue;
      const original = decoder[part].bind(decoder);
      decoder[part] = (...args) => { const done = original(...args); if (done) count(name + '/' + label); return done; };
    }
  }
  document.addEventListener('keydown', (e) => { bench.keyAt = e.timeStamp; }, true);
  const context = canvas.getContext('2d');
  bench.region = (x, y, w, h) => context.getImageData(x, y, w, h).data;
  rfb.focus();
  return { quality: rfb.qualityLevel, compression: rfb.compressionLevel };
});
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
  await page.evaluate(() => {
    const context = document.querySelector('#noVNC_container canvas').getContext('2d');
    // the frame's number, or null when the canvas shows no whole frame
    const square = ({ x0, y, step, positions, size }) => () => {
      const row = context.getImageData(x0, y + size / 2, (positions - 1) * step + size, 1).data;
      let runs = 0, start = -1, length = 0;
      for (let i = 0, inside = false; i < row.length / 4; ++i) {
        const bright = row[4 * i] > 0x98 && row[4 * i + 1] > 0x98 && row[4 * i + 2] > 0x98;
        if (bright && !inside) { ++runs; start = i; length = 0; }
        if (bright) ++length;
        inside = bright;
      }
      return runs === 1 && Math.abs(length - size) <= 8 ? Math.round(start / step) : null;
    };
    const flip = ({ points, levels }) => () => {
      let value = null;
      for (const [x, y] of points) {
        const d = context.getImageData(x, y, 1, 1).data;
        let n = 0;
        for (let channel = 0; channel < 3; ++channel) {
          const level = levels.findIndex((l) => Math.abs(d[channel] - l) < 48);
          if (level < 0) return null;
          n = n * levels.length + level;
        }
        if (value !== null && n !== value) return null;
        value = n;
      }
      return value;
    };
    window.benchMotion = (layout, ms) => {
      const read = layout.kind === 'square' ? square(layout) : flip(layout);
      const b = window.bench;
      let last = null, frames = 0, samples = 0, counting = false, from = 0, bytes = 0;
      let began;
      window.benchBegan = new Promise((resolve) => { began = resolve; });
      window.benchResult = new Promise((resolve) => {
        const deadline = performance.now() + 15000;
        const tick = (now) => {
          const value = read();
          if (counting) ++samples;
          if (value !== null && value !== last) {
            if (counting) ++frames;
            else if (last !== null) { counting = true; from = now; bytes = b.bytes; began(true); }
            last = value;
          }
          if (!counting && now > deadline) { began(false); resolve(null); }
          else if (counting && now >= from + ms) resolve({ frames, samples, ms: now - from, bytes: b.bytes - bytes });
          else requestAnimationFrame(tick);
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
    } else if (command.instrument) {
      report(await page.evaluate(instrument));
    } else if (command.key) {
      const [x, y, w, h] = command.region;
      await page.evaluate(([x, y, w, h]) => {
        const bench = window.bench;
        const before = bench.region(x, y, w, h);
        bench.keyAt = 0;
        bench.result = new Promise((resolve) => {
          const deadline = performance.now() + 15000;
          const tick = (now) => {
            // a glyph, not a lossy encoding's shimmer: a few pixels changed a lot
            const after = bench.region(x, y, w, h);
            let changed = 0;
            for (let i = 0; i < after.length && changed < 4; i += 4) {
              if (Math.abs(after[i] - before[i]) > 80 || Math.abs(after[i + 1] - before[i + 1]) > 80 ||
                  Math.abs(after[i + 2] - before[i + 2]) > 80) ++changed;
            }
            // on the system's clock: timeOrigin may be tens of ms off it
            const wall = Date.now() - performance.now();
            if (changed >= 4 && bench.keyAt) resolve({ echo: now - bench.keyAt, keyAt: wall + bench.keyAt, seenAt: wall + now });
            else if (now > deadline) resolve(null);
            else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        });
      }, [x, y, w, h]);
      await page.keyboard.press(command.key);
      report((await page.evaluate(() => window.bench.result)) || { echo: null });
    } else if (command.page) {
      await page.evaluate(() => { const b = window.bench; b.keyAt = 0; b.from = { bytes: b.bytes, draws: b.draws }; });
      await page.keyboard.press(command.page);
      report(await page.evaluate(async (quiet) => {
        const b = window.bench;
        // a large rectangle may take longer than `quiet` to arrive: settled only when nothing arrives either
        const settled = await b.quietFor(quiet, 0, () => b.draws > b.from.draws);
        return { settled: settled ? b.lastDraw - b.keyAt : null, bytes: b.bytes - b.from.bytes, frames: b.draws - b.from.draws };
      }, command.quiet));
    } else if (command.frames) {
      await page.evaluate((ms) => {
        const b = window.bench;
        b.result = new Promise((resolve) => {
          const bytes = b.bytes;
          const end = performance.now() + ms;
          let draws = b.draws, frames = 0;
          const tick = (now) => {
            if (b.draws !== draws) ++frames;
            draws = b.draws;
            if (now < end) requestAnimationFrame(tick);
            else resolve({ frames, bytes: b.bytes - bytes });
          };
          requestAnimationFrame(tick);
        });
      }, command.frames);
      report({ armed: true });
      report(await page.evaluate(() => window.bench.result));
    } else if (command.settle) {
      report(await page.evaluate(async (quiet) => {
        const start = performance.now();
        return { settled: (await window.bench.quietFor(quiet, start, () => true)) ? performance.now() - start : null };
      }, command.settle));
    } else if (command.quiet) {
      const before = await page.evaluate(() => window.bench.bytes);
      await new Promise((done) => setTimeout(done, command.quiet));
      report({ bytes: (await page.evaluate(() => window.bench.bytes)) - before });
    } else if (command.encodings) {
      report({ encodings: await page.evaluate(() => window.bench.encodings) });
    } else if (command.motion) {
      await page.evaluate(([layout, ms]) => window.benchMotion(layout, ms), [command.motion, command.ms]);
      const began = await page.evaluate(() => window.benchBegan);
      report({ armed: began });
      if (began) report(await page.evaluate(() => window.benchResult));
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
