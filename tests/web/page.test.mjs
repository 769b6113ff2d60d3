// The web page in headless Chromium: the same pre-run as the desktop build,
// the same pixels as its --output, bad photos reported, and the keys.
//   POURTRAIT_NATIVE_BIN=build/test/bin node --test tests/web/
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { cpSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import path from 'node:path';
import { describe, it } from 'node:test';
import { root, serveSite, sharedFixture, site, waitForState } from './browser.mjs';

const nativeBin = path.resolve(root, process.env.POURTRAIT_NATIVE_BIN || 'build/test/bin');
const photo = path.join(root, 'tests/photos/astronaut.png');
let server;
let chromium;
const fixture = sharedFixture('web', (up) => ({ server, chromium } = up));
const { scratch } = fixture;
const consoleErrors = [];

// Each page in a browser context of its own: its own window, so that pages
// that run side by side are all visible (a hidden tab defers its images and
// gets no input).
async function openPage(query, beforeScripts, viewport, from = server) {
  const context = await chromium.browser.createBrowserContext();
  const page = await context.newPage();
  if (beforeScripts) await page.evaluateOnNewDocument(beforeScripts);
  if (viewport) await page.setViewport(viewport);
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(`${query}: ${message.text()}`);
  });
  page.on('pageerror', (error) => consoleErrors.push(`${query}: ${error.message}`));
  await page.goto(`${from.url}${query}`);
  return page;
}

function nativeHash(seed, scale) {
  return execFileSync(path.join(nativeBin, 'pour_hash'), ['--scale', String(scale), String(seed)], {
    encoding: 'utf8',
  }).trim();
}

// The desktop's --output of the sharpest frame, as PNG bytes.
function desktopFrame(seed, extra = []) {
  const file = path.join(scratch, `desktop-${seed}-${extra.length}.png`);
  execFileSync(path.join(nativeBin, 'pourtrait'), ['--seed', String(seed), '--output', file, ...extra], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  return readFileSync(file);
}

// How the canvas compares with a PNG, decoded in the page: the pixels that
// differ, and the PSNR over R, G and B (Infinity when none does).
async function comparedWith(page, png) {
  const compared = await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }), {
      colorSpaceConversion: 'none',
      premultiplyAlpha: 'none',
    });
    const canvas = document.getElementById('pour');
    if (bitmap.width !== canvas.width || bitmap.height !== canvas.height) return { differing: -1, psnr: 0 };
    const scratch = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    scratch.drawImage(bitmap, 0, 0);
    const want = scratch.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const got = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let differing = 0;
    let squares = 0;
    for (let k = 0; k < want.length; k += 4) {
      let same = true;
      for (let c = 0; c < 3; c += 1) {
        const d = want[k + c] - got[k + c];
        squares += d * d;
        same &&= d === 0;
      }
      differing += same ? 0 : 1;
    }
    const mse = squares / ((want.length / 4) * 3);
    return { differing, psnr: mse === 0 ? null : 10 * Math.log10((255 * 255) / mse) };
  }, png.toString('base64'));
  return { differing: compared.differing, psnr: compared.psnr ?? Infinity }; // (Infinity does not cross as JSON)
}

const differingPixels = async (page, png) => (await comparedWith(page, png)).differing;

// Photos composed from the astronaut's portrait as the desktop's face tests
// compose them, drawn (nearest pixel) and written as PNGs by the browser:
// a group of three, a face at the left edge of a wide scene, a face that
// fills the photo (the padded search) and a picture too thin to search.
async function composedPhotos() {
  const page = await openPage('?seed=1');
  const made = await page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const portrait = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const face = { x: 176, y: 66, side: 96 };
    const compose = async (width, height, draw) => {
      const canvas = new OffscreenCanvas(width, height);
      const context = canvas.getContext('2d');
      context.imageSmoothingEnabled = false;
      context.fillStyle = 'rgb(70, 90, 80)';
      context.fillRect(0, 0, width, height);
      draw(context);
      const blob = await canvas.convertToBlob({ type: 'image/png' });
      const view = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (let k = 0; k < view.length; k += 0x8000) text += String.fromCharCode(...view.subarray(k, k + 0x8000));
      return btoa(text);
    };
    const side = Math.trunc(512 * 0.6);
    return {
      'group-of-three.png': await compose(3 * (side + 20), 340, (c) => {
        for (let k = 0; k < 3; k += 1) c.drawImage(portrait, 10 + k * (side + 20), 0, side, side);
      }),
      'wide-scene.png': await compose(1800, 700, (c) => c.drawImage(portrait, 0, 200, 256, 256)),
      'face-only.png': await compose(254, 254, (c) => c.drawImage(portrait, face.x, face.y, face.side, face.side, 0, 0, 254, 254)),
      'thin.png': await compose(6400, 3, (c) => c.drawImage(portrait, 0, 0, 6400, 3)),
    };
  }, readFileSync(photo).toString('base64'));
  await page.close();
  return Object.entries(made).map(([name, base64]) => {
    const file = path.join(scratch, name);
    writeFileSync(file, Buffer.from(base64, 'base64'));
    return file;
  });
}

// PNG's CRC-32 (node:zlib has one only from Node 20.15 on).
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let k = 0; k < 8; k += 1) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

const dataset = (page) => page.evaluate(() => ({ ...document.body.dataset }));

// The desktop's window under a private Xvfb, given `args`: `act(x)` drives
// it with xdotool (x(...args) runs one command on its display), and what it
// printed on standard error comes back.
async function desktopWindow(args, act) {
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const display = await new Promise((resolve, reject) => {
      xvfb.on('error', reject);
      xvfb.stdout.setEncoding('utf8');
      xvfb.stdout.once('data', (text) => resolve(`:${text.trim()}`));
    });
    const env = { ...process.env, DISPLAY: display };
    delete env.SDL_VIDEODRIVER;
    const app = spawn(path.join(nativeBin, 'pourtrait'), args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const said = { stdout: '', stderr: '' };
    for (const stream of ['stdout', 'stderr']) {
      app[stream].setEncoding('utf8');
      app[stream].on('data', (text) => {
        said[stream] += text;
      });
    }
    const x = (...command) => execFileSync('xdotool', command, { env, encoding: 'utf8' }).trim();
    const waitFor = async (stream, pattern, count) => {
      for (let k = 0; k < 300 && (said[stream].match(pattern) || []).length < count; k += 1) await new Promise((r) => setTimeout(r, 100));
      return said[stream];
    };
    // Lines on stderr; and the pour playing, once the window counts its frames.
    const printed = (pattern, count) => waitFor('stderr', pattern, count);
    const pouring = () => waitFor('stdout', /FPS:/g, 1);
    try {
      await act(x, printed, pouring);
    } finally {
      app.kill();
    }
    return said.stderr;
  } finally {
    xvfb.kill();
  }
}

describe('the web page', () => {
  it('runs the pre-run of the desktop build, bit for bit, at scales 1 to 3, with threads and without', async () => {
    const plain = await serveSite({ isolated: false });
    const cases = [
      [1767070000, 1, server],
      [42, 1, server],
      [1767070000, 2, server],
      [7, 3, server],
      [7, 3, plain],
    ];
    await Promise.all(
      cases.map(async ([seed, scale, from]) => {
        const page = await openPage(`?seed=${seed}&scale=${scale}&hold=1`, null, null, from);
        await page.waitForFunction(() => document.body.dataset.hash, { timeout: 180000, polling: 100 });
        const { hash, threads } = await dataset(page);
        assert.equal(hash, nativeHash(seed, scale), `seed ${seed} at scale ${scale}`);
        // Isolated, from scale 3 on, the page runs the build with threads, one per processor.
        const isolated = from === server;
        assert.equal(await page.evaluate(() => crossOriginIsolated), isolated);
        if (isolated && scale >= 3) assert.ok(Number(threads) >= 1, `${threads} threads`);
        else assert.equal(threads, '0');
        const size = await page.$eval('#pour', (c) => [c.width, c.height]);
        assert.deepEqual(size, [640 * scale, 480 * scale]);
        await page.close();
      }),
    );
    plain.stop();
  });

  it('plays the frames after the sharpest from the thread that simulates ahead, as the desktop simulates them, again after R and with a new photo', async () => {
    const page = await openPage('?seed=7&scale=3&hold=0'); // hold=0: the pile pours on past the sharpest frame
    // The bar moves while the pre-run runs.
    await page.waitForFunction(() => document.getElementById('progress').value > 0.05, { timeout: 60000, polling: 20 });
    const early = await page.$eval('#progress', (p) => p.value);
    await page.waitForFunction((v) => document.getElementById('progress').value > v + 0.2, { timeout: 120000, polling: 20 }, early);
    assert.match(await page.$eval('#percent', (p) => p.textContent), /^preparing the pour: \d+%$/);
    await waitForState(page, 'pouring', 180000);
    assert.notEqual((await dataset(page)).threads, '0', 'the build with threads');
    // Paused past `frame`, once the frame asked for last has come.
    const pausedPast = async (frame) => {
      await page.waitForFunction((f) => Number(document.body.dataset.frame) >= f, { timeout: 90000, polling: 20 }, frame);
      await page.keyboard.press('Space');
      await waitForState(page, 'paused');
      await new Promise((resolve) => setTimeout(resolve, 300));
      return Number((await dataset(page)).frame);
    };
    const first = await pausedPast(470);
    assert.equal(await differingPixels(page, desktopFrame(7, ['--scale', '3', '--frame', String(first)])), 0, `frame ${first}`);
    // R starts the thread again from the record's end.
    await page.keyboard.press('KeyR');
    await page.waitForFunction(() => Number(document.body.dataset.frame) < 100, { timeout: 30000, polling: 20 });
    const again = await pausedPast(462);
    assert.equal(await differingPixels(page, desktopFrame(7, ['--scale', '3', '--frame', String(again)])), 0, `frame ${again} after R`);
    // A new photo stops the thread while the record is coloured again, then starts it anew.
    await (await page.$('#photo')).uploadFile(photo);
    await page.waitForFunction(() => document.body.dataset.photo === 'astronaut.png' && Number(document.body.dataset.frame) < 100,
      { timeout: 60000, polling: 20 });
    const coloured = await pausedPast(462);
    assert.equal(await differingPixels(page, desktopFrame(7, ['--scale', '3', '--frame', String(coloured), photo])), 0,
      `frame ${coloured} of the photo`);
    await page.close();
  });

  it("holds at the sharpest frame with the desktop's --output pixels, for the default picture, a chosen PNG and a tapped focus; saves a video", async () => {
    const sunset = (async () => {
      const page = await openPage('?seed=42'); // held by default
      await waitForState(page, 'held');
      assert.equal((await dataset(page)).frame, '460');
      assert.equal(await differingPixels(page, desktopFrame(42)), 0);
      await page.close();
    })();
    const chosen = (async () => {
      const page = await openPage('?seed=7&hold=1&fit=cover');
      await page.waitForFunction(() => document.body.dataset.hash, { timeout: 60000, polling: 50 });
      const sunsetHash = (await dataset(page)).hash;
      const input = await page.$('#photo');
      await input.uploadFile(photo);
      await page.waitForFunction(() => !document.getElementById('preview').hidden, { timeout: 30000 });
      assert.doesNotMatch(await page.$eval('#note', (n) => n.textContent), /face/, 'no face note with fit=cover');
      await waitForState(page, 'held');
      const { frame, hash } = await dataset(page);
      assert.equal(frame, '460');
      assert.equal(hash, sunsetHash, 'the photo colours the same pour');
      assert.equal(await differingPixels(page, desktopFrame(7, ['--fit', 'cover', photo])), 0);
      await page.close();
    })();
    // A tap on the photo's preview frames it around that point, at the size
    // shown, on the same pre-run: the desktop's --focus and --zoom. The
    // address keeps the link's framing; the next photo, and the default
    // picture after a reload, start at their own.
    const tapped = (async () => {
      const page = await openPage('?seed=9');
      await waitForState(page, 'pouring');
      await (await page.$('#photo')).uploadFile(photo);
      await page.waitForFunction(() => document.body.dataset.photo === 'astronaut.png', { timeout: 30000 });
      await waitForState(page, 'held');
      const preview = await page.$('#preview-image');
      const box = await preview.boundingBox();
      const shownBefore = await dataset(page);
      await page.mouse.click(box.x + box.width * 0.44, box.y + box.height * 0.3);
      await page.waitForFunction(() => document.body.dataset.reframed === '1', { timeout: 30000 });
      const { focus, zoom, state } = await dataset(page);
      assert.equal(state, 'held');
      assert.equal(shownBefore.focus, '', 'the photo started at its automatic framing');
      const [fx, fy] = focus.split(',').map(Number);
      assert.ok(Math.abs(fx - 0.44) < 0.01 && Math.abs(fy - 0.3) < 0.01, `focus ${focus}`);
      assert.notEqual(zoom, '1', 'the size shown (the face framed larger), not the cover size');
      assert.doesNotMatch(page.url(), /focus=|zoom=/);
      assert.equal(await differingPixels(page, desktopFrame(9, ['--focus', focus, '--zoom', zoom, photo])), 0);
      // The next photo is framed as it would be on its own.
      const camera = path.join(root, 'tests/photos/camera.png');
      await (await page.$('#photo')).uploadFile(camera);
      await page.waitForFunction(() => document.body.dataset.photo === 'camera.png', { timeout: 30000 });
      await waitForState(page, 'held');
      assert.equal((await dataset(page)).focus, '');
      assert.equal(await page.$eval('#note', (n) => n.textContent), 'held — Space to pour on');
      assert.equal(await differingPixels(page, desktopFrame(9, [camera])), 0, 'the second photo');
      // A reload starts from the link: the default picture as the link frames it.
      await page.reload();
      await waitForState(page, 'held');
      assert.equal(await differingPixels(page, desktopFrame(9)), 0, 'the default picture after a reload');
      await page.close();
    })();
    // Meanwhile, in a browser without WebCodecs, "Save video" records the pour again up to the sharpest frame, as WebM.
    const video = (async () => {
      const page = await openPage('?seed=3', () => {
        delete window.VideoEncoder;
      });
      await waitForState(page, 'pouring');
      await page.evaluate(() => {
        window.saved = [];
        const make = URL.createObjectURL;
        URL.createObjectURL = (blob) => {
          window.saved.push({ type: blob.type, size: blob.size });
          return make(blob);
        };
      });
      await page.click('#video');
      await page.waitForFunction(() => window.saved.length > 0, { timeout: 120000, polling: 200 });
      const [saved] = await page.evaluate(() => window.saved);
      assert.equal(saved.type, 'video/webm');
      assert.ok(saved.size > 100000, `a WebM of ${saved.size} bytes`);
      assert.ok(Number((await dataset(page)).frame) >= 460);
      await page.close();
    })();
    await Promise.all([sunset, chosen, tapped, video]);
  });

  it('colours the pour it has with a new photo, with no new pre-run, and pours one chosen while preparing once it is ready', async () => {
    const camera = path.join(root, 'tests/photos/camera.png');
    const page = await openPage('?seed=13&scale=2&hold=1&fit=cover');
    const input = await page.$('#photo');
    assert.equal((await dataset(page)).state, 'preparing');
    // Two photos while the pour is being prepared: the later one waits for it.
    await input.uploadFile(photo);
    await input.uploadFile(camera);
    await page.waitForFunction(() => /camera\.png is poured as soon as/.test(document.getElementById('message').textContent),
      { timeout: 30000 });
    assert.equal((await dataset(page)).state, 'preparing', 'still preparing when the photos were chosen');
    await page.waitForFunction(() => document.body.dataset.photo === 'camera.png', { timeout: 180000, polling: 100 });
    await waitForState(page, 'held');
    const preRuns = () => page.evaluate(() => window.pourtrait.stats.preRuns);
    assert.equal(await preRuns(), 1);
    assert.equal(await differingPixels(page, desktopFrame(13, ['--scale', '2', '--fit', 'cover', camera])), 0);
    // Another photo once the pour plays: coloured on the same pre-run, at once.
    const chosenAt = Date.now();
    await input.uploadFile(photo);
    await page.waitForFunction(() => document.body.dataset.photo === 'astronaut.png', { timeout: 30000, polling: 20 });
    const startedIn = Date.now() - chosenAt;
    await waitForState(page, 'held');
    assert.equal(await preRuns(), 1, 'no new pre-run for a new photo');
    assert.ok(startedIn < 1000, `the new photo's pour started ${startedIn} ms after it was chosen`);
    assert.equal(await differingPixels(page, desktopFrame(13, ['--scale', '2', '--fit', 'cover', photo])), 0);
    await page.close();
  });

  it("saves a video of the worker's own frames with WebCodecs: 550 frames, frame 460 the desktop's", async () => {
    const page = await openPage('?seed=3');
    await waitForState(page, 'pouring');
    await page.evaluate(() => {
      window.saved = [];
      const make = URL.createObjectURL;
      URL.createObjectURL = (blob) => {
        blob.arrayBuffer().then((bytes) => {
          let text = '';
          const view = new Uint8Array(bytes);
          for (let k = 0; k < view.length; k += 0x8000) text += String.fromCharCode(...view.subarray(k, k + 0x8000));
          window.saved.push({ type: blob.type, base64: btoa(text) });
        });
        return make(blob);
      };
    });
    await page.click('#video');
    await page.waitForFunction(() => window.saved.length > 0, { timeout: 180000, polling: 200 });
    const [saved] = await page.evaluate(() => window.saved);
    assert.match(saved.type, /^video\/(mp4|webm)$/);
    const file = path.join(scratch, `page-video.${saved.type.endsWith('mp4') ? 'mp4' : 'webm'}`);
    writeFileSync(file, Buffer.from(saved.base64, 'base64'));
    const frames = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
      '-show_entries', 'stream=nb_read_frames,width,height', '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim();
    assert.equal(frames, '640,480,550');
    // Frame 460 of the video against the canvas's frame 460, which is the desktop's --output.
    const sharpest = path.join(scratch, 'desktop-3.png');
    writeFileSync(sharpest, desktopFrame(3));
    const { stderr } = spawnSync('ffmpeg', ['-nostdin', '-i', file, '-i', sharpest, '-filter_complex',
      '[0:v]select=eq(n\\,459),format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr', '-f', 'null', '-'],
    { encoding: 'utf8' });
    const psnr = /average:([\d.]+|inf)/.exec(stderr);
    assert.ok(psnr, stderr);
    assert.ok(psnr[1] === 'inf' || Number(psnr[1]) >= 30, `frame 460 at ${psnr[1]} dB`);
    const stats = await page.evaluate(() => window.pourtrait.stats);
    console.log(`video: ${stats.videoCodec}, ${stats.videoBytes} bytes in ${Math.round(stats.videoMs)} ms, frame 460 at ${psnr[1]} dB`);
    await page.close();
  });

  it('frames the photo by a drag from the framing shown (and back), a pinch, the wheel and the keys, as --focus and --zoom do, with nothing to scroll', async () => {
    // With a photo shown, the whole page is in view, on a phone and on a wide screen.
    const withPhoto = async (viewport) => {
      const page = await openPage('?seed=9', null, viewport);
      await waitForState(page, 'pouring');
      await (await page.$('#photo')).uploadFile(photo);
      await page.waitForFunction(() => document.body.dataset.photo === 'astronaut.png', { timeout: 30000 });
      await waitForState(page, 'held');
      const layout = await page.evaluate(() => {
        const rows = new Map();
        for (const e of document.querySelectorAll('#controls > button, #controls > .button')) {
          if (e.hidden) continue;
          const top = Math.round(e.getBoundingClientRect().top);
          rows.set(top, (rows.get(top) || 0) + 1);
        }
        return { height: document.documentElement.scrollHeight, width: document.documentElement.scrollWidth,
          innerHeight, innerWidth, rows: [...rows.values()] };
      });
      const size = `${viewport.width} x ${viewport.height}`;
      assert.ok(layout.height <= layout.innerHeight && layout.width <= layout.innerWidth, `${size}: ${JSON.stringify(layout)}`);
      assert.ok(layout.rows.length === 1 || layout.rows.every((n) => n >= 2), `${size}: a button alone in a row: ${layout.rows}`);
      return page;
    };
    const phone = await withPhoto({ width: 390, height: 844, hasTouch: true, isMobile: true });
    assert.equal(await phone.$eval('#note', (n) => n.textContent), 'held — tap to pour on');
    await phone.close();
    const page = await withPhoto({ width: 1280, height: 900 });
    const reframes = () => page.evaluate(() => window.pourtrait.reframes);
    // Shown once the frame of the last framing asked for has come.
    const framed = async () => {
      await page.waitForFunction(() => document.body.dataset.reframed === String(window.pourtrait.reframes),
        { timeout: 30000, polling: 20 });
      const { fit, focus, zoom, state } = await dataset(page);
      assert.equal(state, 'held');
      return { fit, focus, zoom };
    };
    const desktopOf = ({ focus, zoom }) => desktopFrame(9, [...(focus ? ['--focus', focus] : []), '--zoom', zoom, photo]);
    const automatic = await dataset(page);
    const view = await page.evaluate(() => window.pourtrait.view);

    // A drag to the left and up by a tenth and a twentieth goes on from the
    // framing shown (the face, framed larger): the photo follows the pointer.
    const box = await (await page.$('#preview-image')).boundingBox();
    const at = (x, y) => [box.x + box.width * x, box.y + box.height * y];
    await page.mouse.move(...at(0.5, 0.5));
    await page.mouse.down();
    await page.mouse.move(...at(0.4, 0.45), { steps: 8 });
    await page.mouse.up();
    const dragged = await framed();
    const [fx, fy] = dragged.focus.split(',').map(Number);
    assert.ok(Math.abs(fx - (view.focus[0] + 0.1)) < 0.01 && Math.abs(fy - (view.focus[1] + 0.05)) < 0.01,
      `focus ${dragged.focus} after the drag from ${view.focus}`);
    assert.equal(dragged.zoom, String(view.zoom), 'the zoom shown');
    assert.doesNotMatch(page.url(), /focus=|zoom=/);
    assert.equal(await differingPixels(page, desktopOf(dragged)), 0, 'dragged');

    // A drag to the right and back: the framing it started from.
    const shown = await page.evaluate(() => window.pourtrait.view);
    await page.mouse.move(...at(0.5, 0.5));
    await page.mouse.down();
    await page.mouse.move(...at(0.7, 0.5), { steps: 5 });
    await page.mouse.move(...at(0.5, 0.5), { steps: 5 });
    await page.mouse.up();
    assert.deepEqual(await framed(), dragged, `back from the right (view ${JSON.stringify(shown)})`);

    // Two fingers drawn apart to twice their distance zoom in twice as far.
    await page.evaluate(() => {
      const image = document.getElementById('preview-image');
      const r = image.getBoundingClientRect();
      const fire = (type, id, x, y) => image.dispatchEvent(new PointerEvent(type, { pointerId: id, bubbles: true,
        clientX: r.left + r.width * x, clientY: r.top + r.height * y, pointerType: 'touch' }));
      fire('pointerdown', 21, 0.4, 0.5);
      fire('pointerdown', 22, 0.6, 0.5);
      fire('pointermove', 21, 0.3, 0.5);
      fire('pointermove', 22, 0.7, 0.5);
      fire('pointerup', 22, 0.7, 0.5);
      fire('pointerup', 21, 0.3, 0.5);
    });
    const pinched = await framed();
    assert.ok(Math.abs(Number(pinched.zoom) / Number(dragged.zoom) - 2) < 0.01, `zoom ${pinched.zoom} from ${dragged.zoom}`);
    assert.equal(await differingPixels(page, desktopOf(pinched)), 0, 'pinched');

    // The wheel: a step of 1.1 for each 100 px (here two notches on the pour,
    // and a trackpad's 25 small ones on the preview, out), then the keys.
    const before = await reframes();
    await page.mouse.move(box.x - 300, box.y + 200);
    await page.mouse.wheel({ deltaY: -100 });
    await page.mouse.wheel({ deltaY: -100 });
    await page.mouse.move(...at(0.5, 0.5));
    for (let k = 0; k < 25; k += 1) await page.mouse.wheel({ deltaY: 4 });
    assert.equal(await reframes(), before + 3);
    const wheeled = await framed();
    // One framing a step, each as the desktop's: zoom * 1.1^steps.
    assert.equal(wheeled.zoom, String(Number(pinched.zoom) * 1.1 ** 1 * 1.1 ** 1 * 1.1 ** -1));
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Equal');
    const keyed = await framed();
    assert.equal(await differingPixels(page, desktopOf(keyed)), 0, `after the keys: ${JSON.stringify(keyed)}`);
    // 0: the automatic framing again, the pixels of the photo's own.
    await page.keyboard.press('Digit0');
    const back = await framed();
    assert.deepEqual(back, { fit: automatic.fit, focus: automatic.focus, zoom: automatic.zoom });
    assert.equal(await differingPixels(page, desktopFrame(9, [photo])), 0, 'after 0');
    console.log(`reframe: first frame ${Math.round(await page.evaluate(() => window.pourtrait.stats.reframeMs))} ms after the key at scale 1`);
    await page.close();
  });

  it("frames on the wheel and a tap as the desktop's window does on its wheel and a click: the same focus, zoom and pixels", async () => {
    // The desktop, held on the photo: a notch of the wheel up, then a click at frame point (320, 170).
    const click = [320, 170];
    const lines = [];
    await desktopWindow(['--seed', '9', '--hold', photo], async (x, printed, pouring) => {
      const id = x('search', '--sync', '--name', 'seed 9$').split('\n')[0];
      await pouring();
      x('mousemove', '--window', id, '100', '100');
      x('click', '--window', id, '4');
      await printed(/framed as:/g, 1);
      x('mousemove', '--window', id, String(click[0]), String(click[1]));
      x('click', '--window', id, '1');
      lines.push(...(await printed(/framed as:/g, 2)).match(/framed as: .*/g));
    });
    assert.equal(lines.length, 2, lines.join('\n'));
    console.log(`desktop: ${lines.join('; ')}`);
    const framing = (line) => ({ focus: (/--focus (\S+)/.exec(line) || [, ''])[1], zoom: (/--zoom (\S+)/.exec(line) || [, '1'])[1] });
    const [wheeled, clicked] = lines.map(framing);

    const page = await openPage('?seed=9');
    await waitForState(page, 'pouring');
    await (await page.$('#photo')).uploadFile(photo);
    await page.waitForFunction(() => document.body.dataset.photo === 'astronaut.png', { timeout: 30000 });
    await waitForState(page, 'held');
    const framed = async () => {
      await page.waitForFunction(() => document.body.dataset.reframed === String(window.pourtrait.reframes), { timeout: 30000 });
      const { focus, zoom } = await dataset(page);
      return { focus, zoom };
    };
    const canvas = await (await page.$('#pour')).boundingBox();
    await page.mouse.move(canvas.x + 100, canvas.y + 100);
    await page.mouse.wheel({ deltaY: -100 });
    assert.deepEqual(await framed(), wheeled, 'after a notch of the wheel');
    assert.equal(await differingPixels(page, desktopFrame(9, ['--zoom', wheeled.zoom, photo])), 0);
    // The tap on the preview at the picture point the desktop's click was over.
    const point = await page.evaluate(([cx, cy]) => {
      const p = window.pourtrait.placement;
      return [((cx + 0.5 + p.shiftX) / p.scale) / p.width, ((cy + 0.5 + p.shiftY) / p.scale) / p.height];
    }, click);
    const box = await (await page.$('#preview-image')).boundingBox();
    await page.mouse.click(box.x + box.width * point[0], box.y + box.height * point[1]);
    const tapped = await framed();
    assert.equal(tapped.zoom, clicked.zoom, 'the size shown, as the click keeps it');
    const [tx, ty] = tapped.focus.split(',').map(Number);
    const [cx, cy] = clicked.focus.split(',').map(Number);
    assert.ok(Math.abs(tx - cx) <= 1 / box.width && Math.abs(ty - cy) <= 1 / box.height,
      `the tap's focus ${tapped.focus}, the click's ${clicked.focus} (within a pixel of the preview)`);
    assert.equal(await differingPixels(page, desktopFrame(9, ['--focus', tapped.focus, '--zoom', tapped.zoom, photo])), 0);
    await page.close();
  });

  it("finds the desktop's faces with the desktop's detector, and frames each photo around them as the desktop does", async () => {
    // The desktop's boxes, as framing_report prints them: to the pixel, so the
    // page's (unrounded) are the same when within half a pixel of them.
    const desktopFaces = (picture) => {
      const report = execFileSync(path.join(nativeBin, 'framing_report'), ['9', picture], { encoding: 'utf8' });
      return [...report.matchAll(/face (\d+) x (\d+) at \((-?\d+), (-?\d+)\)/g)].map((m) => m.slice(1).map(Number));
    };
    const pageFaces = async (page) =>
      JSON.parse((await dataset(page)).faces).map((f) => [f.width, f.height, f.x, f.y]);
    const within = (got, want, most) =>
      got.length === want.length && got.every((box, k) => box.every((v, i) => Math.abs(v - want[k][i]) <= most));
    const composed = await composedPhotos();
    // [photo, decoded alike by both]: a PNG is, a JPEG may be rounded apart
    // by the browser and libjpeg (then the boxes within 2 px, the frame at 40 dB).
    const cases = [
      [photo, true],
      [path.join(root, 'tests/photos/camera.png'), true], // a profile: no face, centred
      ...composed.map((file) => [file, true]),
      [path.join(root, 'tests/photos/grace_hopper.jpg'), false],
    ];
    const timings = [];
    await Promise.all(cases.map(async ([file, alike]) => {
      const name = path.basename(file);
      const page = await openPage('?seed=9&hold=1');
      await waitForState(page, 'pouring');
      // The detector loads once the first pour plays.
      await page.waitForFunction(() => document.body.dataset.faceSearch === 'ready', { timeout: 120000, polling: 100 });
      await (await page.$('#photo')).uploadFile(file);
      await page.waitForFunction((n) => document.body.dataset.photo === n, { timeout: 60000 }, name);
      const note = await page.$eval('#note', (n) => n.textContent);
      await waitForState(page, 'held', 60000);
      const want = desktopFaces(file);
      // What the automatic framing went by, in a note.
      const said = { 0: 'no face found: tap the face on the preview', 1: 'face found' }[want.length] ?? `${want.length} faces`;
      assert.equal(note, said, name);
      const got = await pageFaces(page);
      const { differing, psnr } = await comparedWith(page, desktopFrame(9, [file]));
      const faces = `${name}: page ${JSON.stringify(got)}, desktop ${JSON.stringify(want)}`;
      if (alike) {
        assert.ok(within(got, want, 0.5), faces);
        assert.equal(differing, 0, name);
      } else {
        assert.ok(within(got, want, 2), faces);
        assert.ok(psnr >= 40, `${name}: the held frame at ${psnr.toFixed(1)} dB`);
      }
      const stats = await page.evaluate(() => window.pourtrait.stats);
      timings.push(`${name} ${Math.round(stats.facesMs)} ms (${want.length} faces)`);
      await page.close();
    }));
    console.log(`face search: ${timings.join(', ')}`);
  });

  it('pours a photo without faces, with one note, when the face search cannot load or stops', async () => {
    // [what fails, how a copy of the site is broken]
    const cases = [
      ['the parameters are missing (an error with no photo of its own)', (folder) => rmSync(path.join(folder, 'face_search.json'))],
      ['the search dies as it starts', (folder) => writeFileSync(path.join(folder, 'opencv.js'), 'throw new Error("broken");\n')],
    ];
    await Promise.all(cases.map(async ([what, spoil], k) => {
      const folder = path.join(scratch, `site-${k}`);
      cpSync(site, folder, { recursive: true });
      spoil(folder);
      const from = await serveSite({ folder });
      // (Not through openPage: the broken site's own errors are expected on its console.)
      const page = await (await chromium.browser.createBrowserContext()).newPage();
      await page.goto(`${from.url}?seed=9`);
      await waitForState(page, 'pouring');
      await (await page.$('#photo')).uploadFile(photo);
      await page.waitForFunction(() => document.body.dataset.photo === 'astronaut.png', { timeout: 60000 });
      assert.match(await page.$eval('#note', (n) => n.textContent), /^No face search: /, what);
      await waitForState(page, 'held');
      const { faceSearch, faces } = await dataset(page);
      assert.equal(faceSearch, 'failed', what);
      assert.equal(faces, '[]', what);
      // A second photo is poured at once, with no second note.
      await page.evaluate(() => {
        window.notes = [];
        new MutationObserver(() => window.notes.push(document.getElementById('note').textContent))
          .observe(document.getElementById('note'), { childList: true, characterData: true, subtree: true });
      });
      const camera = path.join(root, 'tests/photos/camera.png');
      await (await page.$('#photo')).uploadFile(camera);
      await page.waitForFunction(() => document.body.dataset.photo === 'camera.png', { timeout: 30000 });
      assert.ok((await page.evaluate(() => window.notes)).every((n) => !/face search/.test(n)), what);
      await page.close();
      from.stop();
    }));
  });

  it('pours a photo on the new pour when N comes while it is being coloured on the old one', async () => {
    const page = await openPage('?seed=9');
    await waitForState(page, 'pouring');
    await page.waitForFunction(() => document.body.dataset.faceSearch === 'ready', { timeout: 120000, polling: 100 });
    // N the moment the photo is sent to be coloured, before the worker answers.
    await page.evaluate(() => {
      const timer = setInterval(() => {
        if (!window.pourtrait.incoming.length) return;
        clearInterval(timer);
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', bubbles: true }));
      }, 0);
    });
    await (await page.$('#photo')).uploadFile(photo);
    await page.waitForFunction(() => document.body.dataset.seed !== '9' && document.body.dataset.photo === 'astronaut.png',
      { timeout: 60000, polling: 20 });
    await waitForState(page, 'held');
    const { seed, hash } = await dataset(page);
    assert.equal(hash, nativeHash(Number(seed), 1));
    assert.equal(await page.evaluate(() => window.pourtrait.stats.preRuns), 2);
    assert.equal(await differingPixels(page, desktopFrame(Number(seed), [photo])), 0);
    await page.close();
  });

  it('says what is wrong with a file it cannot pour, as the desktop does, and keeps pouring', async () => {
    const chunk = (type, data) => {
      const length = Buffer.alloc(4);
      length.writeUInt32BE(data.length);
      const crc = Buffer.alloc(4);
      crc.writeUInt32BE(crc32(Buffer.concat([Buffer.from(type), data])));
      return Buffer.concat([length, Buffer.from(type), data, crc]);
    };
    const header = Buffer.alloc(13);
    header.writeUInt32BE(70000, 0);
    header.writeUInt32BE(70000, 4);
    header.set([8, 2, 0, 0, 0], 8);
    const hugePng = Buffer.concat([
      Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
      chunk('IHDR', header),
      chunk('IDAT', deflateSync(Buffer.alloc(4 * 210001))),
      chunk('IEND', Buffer.alloc(0)),
    ]);
    const smallJpeg = readFileSync(path.join(root, 'tests/fuzz_seeds/small.jpg'));
    const cases = [
      ['holiday.jpg', Buffer.from('these bytes are not a picture of anything\n'.repeat(50)), /not a picture/],
      ['huge.png', hugePng, /claims 70000 x 70000 pixels, more than the 256 MiB/],
      ['cut.jpg', smallJpeg.subarray(0, smallJpeg.length - 40), /the JPEG is truncated or corrupt/],
      ['nothing.png', Buffer.alloc(0), /the file is empty/],
      // A long name loses its middle, never its ending or the reason.
      ['holiday-at-the-lake-with-the-whole-family-and-the-dog-2026.jpg', Buffer.from('not a picture at all\n'.repeat(50)),
        /^holiday-at-the-lake[^…]*…[^…]*dog-2026\.jpg: .*not a picture/],
    ];
    const page = await openPage('?seed=5');
    await waitForState(page, 'pouring');
    for (const [name, bytes, expected] of cases) {
      const file = path.join(scratch, name);
      writeFileSync(file, bytes);
      await page.evaluate(() => {
        document.getElementById('message').hidden = true;
      });
      await (await page.$('#photo')).uploadFile(file);
      await page.waitForFunction(() => !document.getElementById('message').hidden, { timeout: 30000 });
      const message = await page.$eval('#message', (m) => m.textContent);
      if (name.length <= 40) assert.match(message, new RegExp(`^${name.replace('.', '\\.')}: `), message);
      assert.ok(await page.$eval('#message', (m) => m.scrollWidth <= m.clientWidth), `${message} fits`);
      assert.match(message, expected, message);
      assert.equal((await dataset(page)).state, 'pouring', name);
      // Once: under the canvas, not over it as a note as well.
      assert.notEqual(await page.$eval('#note', (n) => n.textContent), message);
    }
    // The message goes at the next key.
    await page.keyboard.press('KeyR');
    assert.equal(await page.$eval('#message', (m) => m.hidden), true, 'the message after R');
    const before = Number((await dataset(page)).frame);
    await page.waitForFunction((f) => Number(document.body.dataset.frame) > f + 5, { timeout: 30000 }, before);
    await page.close();
  });

  it('pours anew on N at every scale, with threads and without, from a cleared canvas with the time left', async () => {
    const plain = await serveSite({ isolated: false });
    const cases = [
      [1, server],
      [2, server],
      [3, server],
      [3, plain],
      [4, server],
      [4, plain],
    ];
    await Promise.all(cases.map(async ([scale, from]) => {
      const what = `scale ${scale}${from === plain ? ' without threads' : ''}`;
      const page = await openPage(`?seed=21&scale=${scale}`, null, null, from);
      await page.waitForFunction(() => Number(document.body.dataset.frame) > 5, { timeout: 300000, polling: 100 });
      await page.keyboard.press('KeyN');
      await waitForState(page, 'preparing');
      // The old frame goes: the pour's dark grey while it is prepared.
      const corner = await page.$eval('#pour', (c) => [...c.getContext('2d').getImageData(c.width / 2, c.height / 2, 1, 1).data]);
      assert.deepEqual(corner, [25, 25, 25, 255], what);
      if (scale >= 3) {
        await page.waitForFunction(() => /^about \d+ s left$|^less than a second left$/.test(document.getElementById('left').textContent),
          { timeout: 300000, polling: 50 });
      }
      await page.waitForFunction(() => document.body.dataset.seed !== '21' && Number(document.body.dataset.frame) > 5,
        { timeout: 300000, polling: 100 });
      const { seed, hash } = await dataset(page);
      assert.equal(hash, nativeHash(Number(seed), scale), what);
      assert.match(page.url(), new RegExp(`seed=${seed}`));
      await page.close();
    }));
    plain.stop();
  });

  it('pauses and resumes on Space, and pours again on R', async () => {
    const page = await openPage('?seed=11');
    await waitForState(page, 'pouring');
    await page.waitForFunction(() => Number(document.body.dataset.frame) > 20, { timeout: 30000 });
    await page.keyboard.press('Space');
    await waitForState(page, 'paused');
    const note = () => page.$eval('#note', (n) => ({ text: n.textContent, shown: n.classList.contains('shown') }));
    assert.deepEqual(await note(), { text: 'paused', shown: true });
    const pausedAt = (await dataset(page)).frame;
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal((await dataset(page)).frame, pausedAt, 'no frame while paused');
    await page.waitForFunction(() => !document.getElementById('note').classList.contains('shown'), { timeout: 4000 });
    // A tap on the pour resumes it too.
    await page.click('#pour');
    await waitForState(page, 'pouring');
    await page.keyboard.press('Space');
    await waitForState(page, 'paused');
    await page.keyboard.press('Space');
    await waitForState(page, 'pouring');
    await page.waitForFunction((f) => Number(document.body.dataset.frame) > Number(f) + 5, { timeout: 30000 }, pausedAt);
    await page.keyboard.press('KeyR');
    await page.waitForFunction((f) => Number(document.body.dataset.frame) < Number(f), { timeout: 30000 }, pausedAt);
    // Key hints on the buttons, but not on a touch screen.
    const hints = () => page.$eval('#pause kbd', (k) => getComputedStyle(k).display);
    assert.notEqual(await hints(), 'none');
    await page.setViewport({ width: 390, height: 844, hasTouch: true, isMobile: true });
    assert.equal(await hints(), 'none');
    await page.close();
  });

  it('logs no console errors', () => {
    assert.deepEqual(consoleErrors, []);
  });
});
