// The page's face search on heads that lean, in headless Chromium: the
// desktop's boxes for photos whose faces only the turned copies find, and
// the same held frame.
//   POURTRAIT_NATIVE_BIN=build/test/bin node --test tests/web/faces.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, it } from 'node:test';
import { root, sharedFixture, waitForState } from './browser.mjs';

const nativeBin = path.resolve(root, process.env.POURTRAIT_NATIVE_BIN || 'build/test/bin');
const portrait = path.join(root, 'tests/photos/astronaut.png');
let server;
let chromium;
const fixture = sharedFixture('faces', (up) => ({ server, chromium } = up));
const { scratch } = fixture;
const consoleErrors = [];

// Each page in a browser context of its own, so that pages side by side are all visible.
async function openPage(query) {
  const context = await chromium.browser.createBrowserContext();
  const page = await context.newPage();
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(`${query}: ${message.text()}`);
  });
  page.on('pageerror', (error) => consoleErrors.push(`${query}: ${error.message}`));
  await page.goto(`${server.url}${query}`);
  return page;
}

// The boxes the desktop finds, as framing_report prints them: [width, height, x, y] to the pixel.
function desktopFaces(picture) {
  const report = execFileSync(path.join(nativeBin, 'framing_report'), ['9', picture], { encoding: 'utf8' });
  return [...report.matchAll(/face (\d+) x (\d+) at \((-?\d+), (-?\d+)\)/g)].map((m) => m.slice(1).map(Number));
}

// The desktop's --output of the sharpest frame, as PNG bytes.
function desktopFrame(picture) {
  const file = path.join(scratch, `desktop-${path.basename(picture)}`);
  execFileSync(path.join(nativeBin, 'pourtrait'), ['--seed', '9', '--output', file, picture], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  return readFileSync(file);
}

// How many pixels of the canvas differ from a PNG's, decoded in the page.
async function differingPixels(page, png) {
  return page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }), {
      colorSpaceConversion: 'none',
      premultiplyAlpha: 'none',
    });
    const canvas = document.getElementById('pour');
    if (bitmap.width !== canvas.width || bitmap.height !== canvas.height) return -1;
    const scratchCanvas = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    scratchCanvas.drawImage(bitmap, 0, 0);
    const want = scratchCanvas.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const got = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let differing = 0;
    for (let k = 0; k < want.length; k += 4) {
      if (want[k] !== got[k] || want[k + 1] !== got[k + 1] || want[k + 2] !== got[k + 2]) differing += 1;
    }
    return differing;
  }, png.toString('base64'));
}

// Photos of heads that lean, drawn by the browser from the astronaut's
// portrait and written as PNGs: her head and shoulders (256 x 320 pixels
// around her face) turned by -25, 0 and 25 degrees side by side, and the
// whole portrait turned by 25 degrees.
async function leaningPhotos() {
  const page = await openPage('?seed=1');
  const made = await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const photo = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const png = async (canvas) => {
      const view = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
      let text = '';
      for (let k = 0; k < view.length; k += 0x8000) text += String.fromCharCode(...view.subarray(k, k + 0x8000));
      return btoa(text);
    };
    // The part sx, sy, w x h of the photo turned by `degrees` about its centre, into a box that holds it.
    const size = (w, h, degrees) => {
      const a = (degrees * Math.PI) / 180;
      const c = Math.abs(Math.cos(a));
      const s = Math.abs(Math.sin(a));
      return [Math.ceil(w * c + h * s), Math.ceil(h * c + w * s)];
    };
    const drawTurned = (context, x0, [sx, sy, w, h], degrees) => {
      const [bw, bh] = size(w, h, degrees);
      context.save();
      context.translate(x0 + bw / 2, bh / 2);
      context.rotate((degrees * Math.PI) / 180);
      context.drawImage(photo, sx, sy, w, h, -w / 2, -h / 2, w, h);
      context.restore();
      return bw;
    };
    const background = (width, height) => {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d');
      context.fillStyle = 'rgb(70, 90, 80)';
      context.fillRect(0, 0, width, height);
      return { canvas, context };
    };
    const head = [96, 0, 256, 320];
    const leans = [-25, 0, 25];
    const tiles = leans.map((d) => size(head[2], head[3], d));
    const group = background(tiles.reduce((sum, [w]) => sum + w, 0), Math.max(...tiles.map(([, h]) => h)));
    let x0 = 0;
    for (const d of leans) x0 += drawTurned(group.context, x0, head, d);
    const [tw, th] = size(512, 512, 25);
    const single = background(tw, th);
    drawTurned(single.context, 0, [0, 0, 512, 512], 25);
    return { 'leaning-group.png': await png(group.canvas), 'leaning-portrait.png': await png(single.canvas) };
  }, readFileSync(portrait).toString('base64'));
  await page.close();
  return Object.entries(made).map(([name, base64]) => {
    const file = path.join(scratch, name);
    writeFileSync(file, Buffer.from(base64, 'base64'));
    return file;
  });
}

describe("the page's face search", () => {
  it('finds the heads that lean where the desktop finds them, and frames the photo as the desktop does', async () => {
    const photos = await leaningPhotos();
    // [photo, faces the desktop finds]: the group's three, the turned portrait's one.
    const cases = [[photos[0], 3], [photos[1], 1]];
    const timings = [];
    await Promise.all(cases.map(async ([file, count]) => {
      const name = path.basename(file);
      const want = desktopFaces(file);
      assert.equal(want.length, count, `${name}: the desktop's faces ${JSON.stringify(want)}`);
      const page = await openPage('?seed=9&hold=1');
      await waitForState(page, 'pouring');
      await page.waitForFunction(() => document.body.dataset.faceSearch === 'ready', { timeout: 120000, polling: 100 });
      await (await page.$('#photo')).uploadFile(file);
      await page.waitForFunction((n) => document.body.dataset.photo === n, { timeout: 60000 }, name);
      await waitForState(page, 'held', 60000);
      const got = JSON.parse(await page.evaluate(() => document.body.dataset.faces)).map((f) => [f.width, f.height, f.x, f.y]);
      // The page's boxes are not rounded: the same when within half a pixel of the desktop's.
      const same = got.length === want.length && got.every((box, k) => box.every((v, i) => Math.abs(v - want[k][i]) <= 0.5));
      assert.ok(same, `${name}: page ${JSON.stringify(got)}, desktop ${JSON.stringify(want)}`);
      assert.equal(await differingPixels(page, desktopFrame(file)), 0, name);
      const stats = await page.evaluate(() => window.pourtrait.stats);
      timings.push(`${name} ${Math.round(stats.facesMs)} ms (${want.length} faces)`);
      await page.close();
    }));
    console.log(`face search on leaning heads: ${timings.join(', ')}`);
    assert.deepEqual(consoleErrors, []);
  });
});
