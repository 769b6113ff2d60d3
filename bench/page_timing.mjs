// The page's timings in headless Chromium, for the README's tables (run it
// pinned, e.g. `taskset -c 0,1 node bench/page_timing.mjs`, after
// scripts/web.sh and `npm ci` in tests/web):
//   first     the first frame (from the page's load) and the pre-run per
//             scale, seed 42, with the threads' build (served cross-origin
//             isolated) and without;
//   live      from scale 3 on, with threads, pouring on (hold=0): the frame
//             rate over the pour's frames and how long 30 fps lasts after the
//             sharpest frame;
//   video     "Save video" per scale, seed 42 with fit=cover, the default
//             picture and the astronaut: codec, size, time, and size and
//             PSNR against the desktop's --video (POURTRAIT_NATIVE_BIN, as
//             for the tests; --square for square=1 and --square);
//   faces     the face search's load, then each test photo at scale 2: its
//             search, and the time from the choice to its pour's first frame;
//   reframe   at scale 2, held on the astronaut: the time from a tap, a
//             wheel step or a key to the first frame in the new framing.
// Measured, not tested: nothing here passes or fails.
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { root, serveSite, startBrowser, waitForState } from '../tests/web/browser.mjs';
import { catchDownloads, desktopRun, meanPsnr, nextDownload, probe, writeVideo } from '../tests/web/video-measure.mjs';

const what = process.argv[2] || 'first';
const scales = (process.argv[3] || (what === 'live' ? '3,4' : what === 'faces' || what === 'reframe' ? '2' : '1,2,3,4')).split(',').map(Number);
const square = process.argv.includes('--square'); // video: the page's square=1 (sizes only)
const nativeBin = path.resolve(root, process.env.POURTRAIT_NATIVE_BIN || 'build/test/bin');
const scratch = mkdtempSync(path.join(tmpdir(), 'pourtrait-timing-'));
const chromium = await startBrowser();
const isolated = await serveSite();
const plain = await serveSite({ isolated: false });

async function withPage(server, query, use) {
  const context = await chromium.browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.goto(`${server.url}?${query}`);
    return await use(page);
  } finally {
    await context.close();
  }
}

async function firstFrame(scale) {
  for (const [name, server] of [['threads', isolated], ['no threads', plain]]) {
    const s = await withPage(server, `seed=42&scale=${scale}`, async (page) => {
      await waitForState(page, 'pouring', 900000);
      await page.waitForFunction(() => window.pourtrait.stats.firstFrameMs !== null, { timeout: 60000 });
      return page.evaluate(() => ({ ...window.pourtrait.stats, threaded: document.body.dataset.threads }));
    });
    console.log(`scale ${scale}, ${name} (build with threads: ${s.threaded}): first frame ${(s.firstFrameMs / 1000).toFixed(1)} s,` +
      ` pre-run ${(s.preparedMs / 1000).toFixed(1)} s`);
  }
}

// Each frame's time on the canvas, until `last`; then the rate per stretch
// and the first second after the sharpest frame that shows fewer than 29.
async function live(scale, last = 1500) {
  const times = await withPage(isolated, `seed=42&scale=${scale}&hold=0`, async (page) => {
    await page.evaluate(() => {
      window.shownAt = [];
      new MutationObserver(() => {
        window.shownAt[Number(document.body.dataset.frame)] = performance.now();
      }).observe(document.body, { attributes: true, attributeFilter: ['data-frame'] });
    });
    await waitForState(page, 'pouring', 900000);
    await page.waitForFunction((n) => Number(document.body.dataset.frame) >= n, { timeout: 900000, polling: 500 }, last);
    return page.evaluate(() => window.shownAt);
  });
  const rate = (from, to) => ((to - from) * 1000) / (times[to] - times[from]);
  const stretches = [[75, 450], [461, 600], [600, 900], [900, 1200], [1200, last]];
  const rates = stretches.map(([a, b]) => `${a}-${b}: ${rate(a, b).toFixed(1)} fps`).join(', ');
  let end = null;
  for (let f = 461; f + 30 <= last && end === null; f += 1) if (times[f + 30] - times[f] > 30000 / 29) end = f;
  const lasted = end === null ? `past frame ${last}` : `to frame ${end}, ${((times[end] - times[461]) / 1000).toFixed(1)} s after frame 461`;
  console.log(`scale ${scale}, threads: ${rates}; 30 fps lasts ${lasted}`);
}

// The page's video of a pour, seed 42, fit=cover (with --square, square=1
// and the desktop's --square), against the desktop's --video of the same
// pour: size, and the mean PSNR of frames 100, 300, 460 and 520 against
// --output --frame N (both measured the same way).
async function video(scale) {
  for (const photo of [null, path.join(root, 'tests/photos/astronaut.png')]) {
    const args = ['--seed', '42', '--scale', String(scale), '--fit', 'cover', ...(square ? ['--square'] : []), ...(photo ? [photo] : [])];
    const desktop = desktopRun(nativeBin, scratch, args, `desktop-${scale}`);
    const { s, saved } = await withPage(isolated, `seed=42&scale=${scale}&fit=cover${square ? '&square=1' : ''}`, async (page) => {
      await waitForState(page, 'pouring', 900000);
      if (photo) {
        await (await page.$('#photo')).uploadFile(photo);
        await page.waitForFunction(() => document.body.dataset.photo, { timeout: 60000 });
      }
      await catchDownloads(page);
      const file = await nextDownload(page, () => page.click('#video'));
      return { s: await page.evaluate(() => window.pourtrait.stats), saved: file };
    });
    const file = writeVideo(scratch, `page-${scale}${saved.name.slice(saved.name.lastIndexOf('.'))}`, saved.bytes);
    const desktopBytes = statSync(desktop.video).size;
    const { width, height } = probe(file);
    const ours = meanPsnr(file, desktop.frames);
    const theirs = meanPsnr(desktop.video, desktop.frames);
    console.log(`scale ${scale}, ${photo ? path.basename(photo) : 'default picture'}: ${saved.name} ${s.videoCodec} ${width} x ${height},` +
      ` ${(saved.bytes.length / 1e6).toFixed(2)} MB in ${(s.videoMs / 1000).toFixed(1)} s` +
      (`, ${(saved.bytes.length / desktopBytes).toFixed(2)}x the desktop's ${(desktopBytes / 1e6).toFixed(2)} MB;` +
        ` PSNR ${ours.mean.toFixed(2)} dB (${ours.each.map((v) => v.toFixed(1)).join(', ')}),` +
        ` the desktop's ${theirs.mean.toFixed(2)} dB (${theirs.each.map((v) => v.toFixed(1)).join(', ')})`));
  }
}

async function faces(scale) {
  await withPage(isolated, `seed=9&scale=${scale}`, async (page) => {
    await waitForState(page, 'pouring', 900000);
    await page.waitForFunction(() => document.body.dataset.faceSearch === 'ready', { timeout: 120000, polling: 50 });
    console.log(`scale ${scale}: the detector loaded in ${Math.round(await page.evaluate(() => window.pourtrait.stats.facesLoadMs))} ms`);
    const input = await page.$('#photo');
    for (const name of ['astronaut.png', 'grace_hopper.jpg', 'camera.png']) {
      const chosen = await page.evaluate(() => performance.now());
      await input.uploadFile(path.join(root, 'tests/photos', name));
      await page.waitForFunction((n) => document.body.dataset.photo === n && Number(document.body.dataset.frame) <= 3,
        { timeout: 60000, polling: 10 }, name);
      const [searched, poured] = await page.evaluate(() => [window.pourtrait.stats.facesMs, performance.now()]);
      console.log(`  ${name}: searched in ${Math.round(searched)} ms, poured ${Math.round(poured - chosen)} ms after the choice`);
    }
  });
}

async function reframe(scale) {
  await withPage(isolated, `seed=9&scale=${scale}`, async (page) => {
    await waitForState(page, 'pouring', 900000);
    await (await page.$('#photo')).uploadFile(path.join(root, 'tests/photos/astronaut.png'));
    await page.waitForFunction(() => document.body.dataset.photo === 'astronaut.png', { timeout: 60000 });
    await waitForState(page, 'held', 60000);
    const box = await (await page.$('#preview-image')).boundingBox();
    const gestures = {
      tap: () => page.mouse.click(box.x + box.width * 0.45, box.y + box.height * 0.3),
      wheel: async () => {
        await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
        await page.mouse.wheel({ deltaY: -100 });
      },
      plus: () => page.keyboard.press('Equal'),
      left: () => page.keyboard.press('ArrowLeft'),
      zero: () => page.keyboard.press('Digit0'),
    };
    const times = [];
    for (const [name, gesture] of Object.entries(gestures)) {
      for (let k = 0; k < 3; k += 1) {
        const asked = await page.evaluate(() => window.pourtrait.reframes);
        await gesture();
        await page.waitForFunction((n) => Number(document.body.dataset.reframed) === n + 1, { timeout: 30000, polling: 5 }, asked);
        const [all, work, fill] = await page.evaluate(() => {
          const { reframeMs, reframeWorkMs, reframeFrameMs } = window.pourtrait.stats;
          return [reframeMs, reframeWorkMs, reframeFrameMs].map(Math.round);
        });
        times.push(`${name} ${all} (${work}+${fill})`);
      }
    }
    console.log(`scale ${scale}: first frame in the new framing, ms after the gesture (colouring + the frame's fill): ${times.join(', ')}`);
  });
}

const measure = { first: firstFrame, live, video, faces, reframe }[what];
for (const scale of scales) await measure(scale);
await chromium.close();
isolated.stop();
plain.stop();
rmSync(scratch, { recursive: true, force: true });
