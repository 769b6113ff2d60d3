// What the page saves: its video against the desktop's --video of the same
// pour (size and PSNR), the files' names, and square=1 as --square.
//   POURTRAIT_NATIVE_BIN=build/test/bin node --test tests/web/video.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { statSync } from 'node:fs';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { root, sharedFixture, waitForState } from './browser.mjs';
import { catchDownloads, desktopRun, meanPsnr, nextDownload, probe, psnrOf, writeVideo } from './video-measure.mjs';

const nativeBin = path.resolve(root, process.env.POURTRAIT_NATIVE_BIN || 'build/test/bin');
const photo = path.join(root, 'tests/photos/astronaut.png');
let server;
let chromium;
const fixture = sharedFixture('video', (up) => ({ server, chromium } = up));
const { scratch } = fixture;
const pageErrors = [];

after(() => assert.deepEqual(pageErrors, []));

async function openPage(query) {
  const context = await chromium.browser.createBrowserContext();
  const page = await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(`${query}: ${error.message}`));
  await page.goto(`${server.url}${query}`);
  return page;
}

// The photo chosen, and its pour begun: a held page pours the new photo from
// its first frame, so "held" after this is the new photo's.
async function choosePhoto(page, file) {
  const held = await page.evaluate(() => document.body.dataset.state === 'held');
  await (await page.$('#photo')).uploadFile(file);
  await page.waitForFunction((name) => document.body.dataset.photo === name, { timeout: 60000 }, path.basename(file));
  if (held) await page.waitForFunction(() => document.body.dataset.state !== 'held', { timeout: 60000, polling: 10 });
}

// "Save frame", as a click on the button however the page is laid out at the time.
function saveFrame(page) {
  return page.evaluate(() => document.getElementById('save').click());
}

function desktop(args) {
  execFileSync(path.join(nativeBin, 'pourtrait'), args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A PNG's pixels as RGB bytes.
function rgbOf(png) {
  return execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-i', png, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'],
    { maxBuffer: 1 << 28 });
}

describe('what the page saves', { concurrency: true }, () => {
  it("names its files as the desktop does, from the photo's name", async () => {
    // The desktop's own table of names (tests/test_output.cpp), and the names the page gives its own photos.
    const sixty = 'a'.repeat(60);
    const cases = [
      [null, ''],
      ['', ''],
      ['photos/', ''],
      ['astronaut.png', 'astronaut'],
      ['/home/me/photos/Me_2024-01.JPG', 'Me_2024-01'],
      ['my holiday photo.jpg', 'my-holiday-photo'],
      ['Zo\u00eb caf\u00e9.png', 'Zo--caf-'],
      ['\u65e5\u672c\u{1f600}.webp', '---'],
      ['back\\slash:colon*.png', 'back-slash-colon-'],
      ['my.holiday.photo.jpg', 'my.holiday.photo'],
      ['.hidden.png', '.hidden'],
      ['archive.tar.gz', 'archive.tar'],
      ['tab\tand\nnewline.png', 'tab-and-newline'],
      [`${'a'.repeat(61)}.png`, sixty],
      [`${'b'.repeat(200)}.png`, 'b'.repeat(60)],
      [`${sixty}.png`, sixty],
      ['\u00e9'.repeat(70) + '.png', '-'.repeat(60)],
      ['camera', 'camera'],
      ['pasted', 'pasted'],
    ];
    const page = await openPage('?seed=42&hold=1');
    const named = await page.evaluate(async (list) => {
      const { outputName, photoPart } = await import('./saving.js');
      return list.map(([name]) => [photoPart(name), outputName(name, 42, 499, 'png'), outputName(name, 4294967295, null, 'mp4')]);
    }, cases);
    cases.forEach(([name, part], k) => {
      const stem = part ? `pourtrait-${part}-` : 'pourtrait-';
      assert.deepEqual(named[k], [part, `${stem}42-499.png`, `${stem}4294967295.mp4`], `for ${JSON.stringify(name)}`);
    });
    // The saved frame: the default picture's, then the photo's.
    await waitForState(page, 'held');
    await catchDownloads(page);
    assert.equal((await nextDownload(page, () => saveFrame(page))).name, 'pourtrait-42-460.png');
    await choosePhoto(page, photo);
    await waitForState(page, 'held');
    assert.equal((await nextDownload(page, () => saveFrame(page))).name, 'pourtrait-astronaut-42-460.png');
    await page.close();
  });

  it("saves a photo's video within twice the desktop's size and 1 dB of its PSNR, named after the photo", async () => {
    const args = ['--seed', '42', '--fit', 'cover', photo];
    const reference = desktopRun(nativeBin, scratch, args, 'desktop-astronaut');
    const page = await openPage('?seed=42&fit=cover');
    await waitForState(page, 'pouring');
    await choosePhoto(page, photo);
    await catchDownloads(page);
    const saved = await nextDownload(page, () => page.click('#video'));
    assert.equal(saved.name, 'pourtrait-astronaut-42.mp4');
    assert.equal(saved.type, 'video/mp4');
    const file = writeVideo(scratch, saved.name, saved.bytes);
    assert.deepEqual(probe(file), { width: 640, height: 480, frames: 550 });
    const desktopBytes = statSync(reference.video).size;
    const ours = meanPsnr(file, reference.frames);
    const theirs = meanPsnr(reference.video, reference.frames);
    console.log(`video: ${saved.bytes.length} bytes, ${(saved.bytes.length / desktopBytes).toFixed(2)} times the desktop's;` +
      ` ${ours.mean.toFixed(2)} dB over frames 100, 300, 460 and 520, the desktop's ${theirs.mean.toFixed(2)} dB`);
    assert.ok(saved.bytes.length <= 2 * desktopBytes, `${saved.bytes.length} bytes, the desktop's ${desktopBytes}`);
    assert.ok(ours.mean >= theirs.mean - 1, `${ours.mean} dB (${ours.each}), the desktop's ${theirs.mean} dB (${theirs.each})`);
    await page.close();
  });

  it("saves the desktop's --square frame and square videos with square=1", async () => {
    // The square frame, pixel for pixel, at scales 1 and 2.
    await Promise.all([1, 2].map(async (scale) => {
      const want = path.join(scratch, `square-${scale}.png`);
      desktop(['--seed', '42', '--scale', String(scale), '--square', '--output', want]);
      const page = await openPage(`?seed=42&scale=${scale}&hold=1&square=1`);
      await waitForState(page, 'held');
      assert.match(page.url(), /square=1/, 'the address keeps square=1');
      await catchDownloads(page);
      const saved = await nextDownload(page, () => saveFrame(page));
      assert.equal(saved.name, 'pourtrait-42-460.png');
      const got = writeVideo(scratch, `page-square-${scale}.png`, saved.bytes);
      const [gotPixels, wantPixels] = [rgbOf(got), rgbOf(want)];
      assert.equal(gotPixels.length, 480 * scale * 480 * scale * 3, `scale ${scale}: a ${480 * scale}-pixel square`);
      assert.ok(gotPixels.equals(wantPixels), `scale ${scale}: the page's square frame differs from --square's`);
      await page.close();
    }));
    // The square video: the square itself at scale 1, at most 1080 x 1080 at
    // scale 3; and, recorded off the canvas where there is no WebCodecs, the square too.
    const recorded = (async () => {
      const context = await chromium.browser.createBrowserContext();
      const page = await context.newPage();
      await page.evaluateOnNewDocument(() => {
        delete window.VideoEncoder;
      });
      await page.goto(`${server.url}?seed=42&square=1`);
      await waitForState(page, 'pouring');
      await catchDownloads(page);
      const saved = await nextDownload(page, () => page.click('#video'));
      assert.equal(saved.name, 'pourtrait-42.webm');
      const file = writeVideo(scratch, 'page-square-recorded.webm', saved.bytes);
      const { width, height } = probe(file);
      assert.deepEqual([width, height], [480, 480]);
      await context.close();
    })();
    await Promise.all([recorded, ...[1, 3].map(async (scale) => {
      const page = await openPage(`?seed=42&scale=${scale}&square=1`);
      await waitForState(page, 'pouring', 300000);
      await catchDownloads(page);
      const saved = await nextDownload(page, () => page.click('#video'));
      assert.equal(saved.name, 'pourtrait-42.mp4');
      const file = writeVideo(scratch, `page-square-${scale}.mp4`, saved.bytes);
      const side = Math.min(480 * scale, 1080);
      assert.deepEqual(probe(file), { width: side, height: side, frames: 550 });
      if (scale === 1) {
        // Frame 460 within 1 dB of the desktop's --square --video's.
        const square = path.join(scratch, 'square-1.png');
        const theirs = path.join(scratch, 'desktop-square-1.mp4');
        desktop(['--seed', '42', '--square', '--video', theirs]);
        const [ourPsnr, theirPsnr] = [psnrOf(file, 460, square), psnrOf(theirs, 460, square)];
        assert.ok(ourPsnr >= theirPsnr - 1, `frame 460 of the square video at ${ourPsnr} dB, the desktop's ${theirPsnr} dB`);
      }
      await page.close();
    })]);
  });
});
