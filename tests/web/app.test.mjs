// The page as an app: installable, kept for offline use once the first pour
// plays, sharing its video, taking photos shared into it, from the camera
// and pasted.
//   POURTRAIT_NATIVE_BIN=build/test/bin node --test tests/web/app.test.mjs
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { root, serveSite, sharedFixture, site, startBrowser, waitForState } from './browser.mjs';

const photo = path.join(root, 'tests/photos/astronaut.png');
const profilePhoto = path.join(root, 'tests/photos/camera.png');
let server;
let chromium;
const fixture = sharedFixture('app', (up) => ({ server, chromium } = up));
const { scratch } = fixture;
const consoleErrors = [];

const dataset = (page) => page.evaluate(() => ({ ...document.body.dataset }));
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function watchConsole(page, label) {
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(`${label}: ${message.text()}`);
  });
  page.on('pageerror', (error) => consoleErrors.push(`${label}: ${error.message}`));
}

// A page in a browser context of its own (or the browser's own, which an
// install needs: Chromium installs nothing from an incognito one).
async function openPage(browser, query, { from = server, beforeScripts, own = false, viewport } = {}) {
  const context = own ? browser.defaultBrowserContext() : await browser.createBrowserContext();
  const page = await context.newPage();
  if (beforeScripts) await page.evaluateOnNewDocument(beforeScripts);
  if (viewport) await page.setViewport(viewport);
  watchConsole(page, query);
  await page.goto(`${from.url}${query}`);
  return page;
}

// The site's files and content key, as the service worker was built with them.
function builtWorker() {
  const text = readFileSync(path.join(site, 'sw.js'), 'utf8');
  const match = /^const site = \{ key: '([0-9a-f]+)', files: \[(.*)\] \};/m.exec(text);
  assert.ok(match, 'sw.js names the site');
  return { key: match[1], files: match[2].split(',').map((name) => name.slice(1, -1)) };
}

// After `server` stops, a listener on its port that counts who still calls.
async function listenAfter(stopped) {
  const port = Number(new URL(stopped.url).port);
  const calls = { count: 0, lines: [] };
  const listener = createServer((socket) => {
    calls.count += 1;
    socket.once('data', (data) => {
      calls.lines.push(data.toString('latin1').split('\r\n')[0]);
      socket.destroy();
    });
    setTimeout(() => socket.destroy(), 3000);
  });
  for (let tries = 0; ; tries += 1) {
    try {
      await new Promise((resolve, reject) => {
        listener.once('error', reject);
        listener.listen(port, '127.0.0.1', resolve);
      });
      break;
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || tries > 50) throw error;
      await wait(100);
    }
  }
  return { calls, close: () => new Promise((resolve) => listener.close(resolve)) };
}

// The blobs the page hands to URL.createObjectURL (its downloads): type and size.
const recordDownloads = (page) =>
  page.evaluate(() => {
    window.saved = [];
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      window.saved.push({ type: blob.type, size: blob.size });
      return make(blob);
    };
  });

describe('the page as an app', () => {
  it('is installable, keeps the whole site once the first pour plays, and then pours, finds faces, saves a video and takes a shared photo with no network, with the headers the host sent', async () => {
    const built = builtWorker();
    // The key is the files' contents as built, and the worker's own.
    const sums = built.files.map((name) => `${createHash('sha256').update(readFileSync(path.join(site, name))).digest('hex')}  ${name}\n`);
    sums.push(`${createHash('sha256').update(readFileSync(path.join(root, 'web/sw.js'))).digest('hex')}  -\n`);
    assert.equal(built.key, createHash('sha256').update(sums.join('')).digest('hex').slice(0, 16));
    for (const wanted of ['index.html', 'opencv.js', 'threads/pourtrait.wasm', 'threads/pourtrait.worker.js', 'mediabunny.min.mjs',
      'cascades/haarcascades/haarcascade_frontalface_alt2.xml', 'icon-512.png', 'manifest.webmanifest']) {
      assert.ok(built.files.includes(wanted), `${wanted} is kept`);
    }

    const run = async (isolated) => {
      const host = await serveSite({ isolated });
      const label = isolated ? 'isolated' : 'not isolated';
      // When the page registers the worker: the state and frame then.
      const page = await openPage(chromium.browser, '?seed=21&hold=1', {
        from: host,
        own: true,
        beforeScripts: () => {
          const register = ServiceWorkerContainer.prototype.register;
          ServiceWorkerContainer.prototype.register = function (...args) {
            window.registeredAt = { state: document.body.dataset.state, frame: Number(document.body.dataset.frame) };
            return register.apply(this, args);
          };
        },
      });
      await page.waitForFunction(() => document.body.dataset.offline === 'ready', { timeout: 120000, polling: 100 });
      const registeredAt = await page.evaluate(() => window.registeredAt);
      assert.ok(['pouring', 'held'].includes(registeredAt.state) && registeredAt.frame >= 1,
        `${label}: registered at ${JSON.stringify(registeredAt)}, once the pour played`);

      const session = await page.createCDPSession();
      const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
      assert.deepEqual(installabilityErrors, [], label);
      const manifest = await session.send('Page.getAppManifest');
      assert.deepEqual(manifest.errors, [], label);
      assert.equal(JSON.parse(manifest.data).share_target.method, 'POST');

      // Every file of the build, in the one cache named by its key.
      const kept = await page.evaluate(async () => {
        const names = await caches.keys();
        const found = {};
        for (const name of names) found[name] = (await (await caches.open(name)).keys()).map((r) => r.url);
        return found;
      });
      const siteCaches = Object.keys(kept).filter((name) => !name.endsWith(' shared'));
      assert.deepEqual(siteCaches, [`pourtrait ${host.url} ${built.key}`], label);
      assert.deepEqual(kept[siteCaches[0]].map((url) => url.slice(host.url.length)).sort(), [...built.files].sort(), label);

      // No server from here on: whoever calls its port is counted.
      host.stop();
      const after = await listenAfter(host);
      try {
        await page.reload();
        await waitForState(page, 'held', 60000);
        assert.equal(await page.evaluate(() => crossOriginIsolated), isolated, label);
        const headers = await page.evaluate(async () => {
          const response = await fetch('index.html');
          return ['cross-origin-opener-policy', 'cross-origin-embedder-policy', 'cross-origin-resource-policy']
            .map((name) => response.headers.get(name));
        });
        assert.deepEqual(headers, isolated ? ['same-origin', 'require-corp', 'same-origin'] : [null, null, null], label);

        await (await page.$('#photo')).uploadFile(photo);
        await page.waitForFunction(() => document.body.dataset.photo === 'astronaut.png', { timeout: 120000, polling: 100 });
        assert.ok(JSON.parse((await dataset(page)).faces).length >= 1, `${label}: a face found offline`);
        await recordDownloads(page);
        await page.click('#video');
        await page.waitForFunction(() => window.saved.length > 0, { timeout: 120000, polling: 200 });
        const [video] = await page.evaluate(() => window.saved);
        assert.match(video.type, /^video\/(mp4|webm)$/, label);
        assert.ok(video.size > 100000, `${label}: a video of ${video.size} bytes`);

        // A photo shared into the page, as the manifest's share target posts it.
        await page.evaluate(() => {
          const form = document.createElement('form');
          form.method = 'post';
          form.enctype = 'multipart/form-data';
          form.action = 'share-target';
          form.innerHTML = '<input type="file" name="photo" id="shared-input">';
          document.body.append(form);
        });
        await (await page.$('#shared-input')).uploadFile(profilePhoto);
        await Promise.all([page.waitForNavigation(), page.$eval('#shared-input', (input) => input.form.submit())]);
        await page.waitForFunction(() => document.body.dataset.photo === 'camera.png', { timeout: 120000, polling: 100 });
        assert.equal((await dataset(page)).state, 'pouring', label); // opened by the share, without hold=1
        assert.equal(await page.evaluate(() => window.pourtrait.stats.preRuns), 1, `${label}: no new pre-run for it`);
        assert.doesNotMatch(page.url(), /shared=/, `${label}: the marker is gone from the link`);
        // Handed over once: none is kept.
        const shared = await page.evaluate(async () => {
          const name = (await caches.keys()).find((n) => n.endsWith(' shared'));
          return (await (await caches.open(name)).keys()).length;
        });
        assert.equal(shared, 0, label);
        // Nothing asked of the network once the server stopped, but what the
        // browser itself asks after each navigation: whether sw.js is a new
        // build. (Chromium also opens connections ahead that ask nothing.)
        assert.ok(after.calls.lines.every((line) => line === 'GET /sw.js HTTP/1.1'),
          `${label}: ${after.calls.count} connections, asking ${after.calls.lines.join(', ')}`);
      } finally {
        await after.close();
        await page.close();
      }
    };
    await Promise.all([run(true), run(false)]);
  });

  it('replaces the cache when a new build is served', async () => {
    const copy = path.join(scratch, 'site');
    cpSync(site, copy, { recursive: true });
    // serveSite serves the built site; this serves the copy.
    const host = await new Promise((resolve, reject) => {
      const child = spawn(process.execPath, [path.join(root, 'scripts/serve-static.mjs'), copy, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
      child.on('error', reject);
      child.stdout.setEncoding('utf8');
      child.stdout.on('data', (text) => {
        const match = /serving (http:\/\/127\.0\.0\.1:\d+\/)/.exec(text);
        if (match) resolve({ url: match[1], stop: () => child.kill() });
      });
    });
    try {
      const page = await openPage(chromium.browser, '?seed=4&hold=1', { from: host });
      await page.waitForFunction(() => document.body.dataset.offline === 'ready', { timeout: 120000, polling: 100 });
      const { key } = builtWorker();
      // A new build: a file changed, and so the worker's key.
      writeFileSync(path.join(copy, 'style.css'), `${readFileSync(path.join(copy, 'style.css'), 'utf8')}\n/* rebuilt */\n`);
      const worker = readFileSync(path.join(copy, 'sw.js'), 'utf8');
      writeFileSync(path.join(copy, 'sw.js'), worker.replace(`key: '${key}'`, "key: '0123456789abcdef'"));
      await page.reload();
      await page.waitForFunction(async () => {
        const names = await caches.keys();
        return names.length === 1 && names[0].endsWith(' 0123456789abcdef');
      }, { timeout: 60000, polling: 200 });
      const style = await page.evaluate(async () => {
        const [name] = await caches.keys();
        return (await (await caches.open(name)).match('style.css')).text();
      });
      assert.match(style, /rebuilt/);
      await page.close();
    } finally {
      host.stop();
    }
  });
});

describe('Share video', () => {
  // A share sheet that keeps what it was given, and whether a tap allowed it.
  const shareSheet = (accepts) => {
    window.shared = [];
    navigator.canShare = (data) => (data.files || []).every((file) => accepts.includes(file.type));
    navigator.share = async (data) => {
      window.shared.push({ active: navigator.userActivation.isActive,
        files: data.files.map((file) => ({ name: file.name, type: file.type, size: file.size })) });
    };
  };

  it('is shown only where the browser can share an MP4', async () => {
    const cases = [
      ['no Web Share API, as in headless Chromium', null, true],
      ['a browser that shares no video', ['image/png'], true],
      ['a browser that shares MP4', ['video/mp4', 'video/webm'], false],
    ];
    await Promise.all(cases.map(async ([label, accepts, hidden]) => {
      const page = await openPage(chromium.browser, '?seed=2', { beforeScripts: accepts ? `(${shareSheet})(${JSON.stringify(accepts)})` : null });
      await waitForState(page, 'pouring');
      assert.equal(await page.$eval('#share', (b) => b.hidden || getComputedStyle(b).display === 'none'), hidden, label);
      await page.close();
    }));
  });

  it('makes the video on the first tap, with its bar, and shares it on the next, within that tap', async () => {
    // At scale 4 the video takes longer to make than a tap lets a page share.
    const page = await openPage(chromium.browser, '?seed=5&scale=4&hold=1', { beforeScripts: `(${shareSheet})(['video/mp4', 'video/webm'])` });
    await waitForState(page, 'pouring', 180000);
    await page.click('#share');
    await page.waitForFunction(() => !document.getElementById('video-progress').hidden, { timeout: 10000, polling: 20 });
    assert.equal(await page.$eval('#share', (b) => b.dataset.video), 'making');
    await page.waitForFunction(() => document.getElementById('share').dataset.video === 'made', { timeout: 180000, polling: 100 });
    console.log(`share: the video made in ${Math.round(await page.evaluate(() => window.pourtrait.stats.videoMs))} ms`);
    assert.deepEqual(await page.evaluate(() => window.shared), [], 'not shared once the tap no longer allowed it');
    // Puppeteer's own calls into the page count as taps: none for longer
    // than a tap lasts (5 s), so that only the click below lets the page share.
    await wait(5500);
    await page.click('#share');
    await page.waitForFunction(() => window.shared.length === 1, { timeout: 10000, polling: 50 });
    const [shared] = await page.evaluate(() => window.shared);
    assert.equal(shared.active, true, 'shared within a tap');
    assert.equal(shared.files.length, 1);
    const [file] = shared.files;
    assert.match(file.type, /^video\/(mp4|webm)$/);
    assert.ok(file.name.endsWith(file.type === 'video/mp4' ? '.mp4' : '.webm'), file.name);
    assert.ok(file.size > 100000, `a video of ${file.size} bytes`);
    // A new photo is a new video: the next tap makes it again.
    await (await page.$('#photo')).uploadFile(photo);
    await page.waitForFunction(() => document.body.dataset.photo === 'astronaut.png', { timeout: 60000 });
    assert.equal(await page.$eval('#share', (b) => b.dataset.video), 'none');
    await page.close();
  });
});

describe('Take a photo, and paste one', () => {
  const portrait = path.join(scratch, 'portrait.y4m');
  const browsers = {};
  before(async () => {
    // The portrait as a camera's frames, in the middle of a 4:3 picture.
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-loop', '1', '-i', photo, '-vf', 'scale=480:480,pad=640:480:80:0:gray',
      '-frames:v', '10', '-r', '10', '-pix_fmt', 'yuv420p', portrait]);
    const [granted, denied, missing] = await Promise.all([
      startBrowser({ args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${portrait}`] }),
      startBrowser({ args: ['--deny-permission-prompts', '--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${portrait}`] }),
      startBrowser(),
    ]);
    Object.assign(browsers, { granted, denied, missing });
  });
  after(async () => {
    await Promise.all(Object.values(browsers).map((b) => b.close()));
  });

  // Every camera track the page opens, to see that each is stopped.
  const trackCameras = () => {
    window.cameraTracks = [];
    const open = MediaDevices.prototype.getUserMedia;
    MediaDevices.prototype.getUserMedia = async function (...args) {
      const stream = await open.apply(this, args);
      window.cameraTracks.push(...stream.getTracks());
      return stream;
    };
  };
  const liveTracks = (page) => page.evaluate(() => window.cameraTracks.filter((t) => t.readyState !== 'ended').length);

  it('takes a picture from the camera preview and pours it, with its face, on the same pre-run; closing the preview stops the camera', async () => {
    const page = await openPage(browsers.granted.browser, '?seed=9&hold=1', { beforeScripts: trackCameras });
    await waitForState(page, 'pouring', 60000);
    assert.equal(await page.$eval('#camera', (b) => b.hidden), false);
    // Opened and closed: nothing taken, the camera off.
    await page.click('#camera');
    await page.waitForFunction(() => document.getElementById('camera-video').readyState >= 2, { timeout: 20000 });
    assert.equal(await liveTracks(page), 1);
    await page.click('#camera-close');
    assert.equal(await page.$eval('#camera-preview', (d) => d.open), false);
    assert.equal(await liveTracks(page), 0, 'the camera stops when the preview closes');
    assert.equal((await dataset(page)).photo, undefined);
    // Opened again and the picture taken.
    await page.click('#camera');
    await page.waitForFunction(() => document.getElementById('camera-preview').open && !document.getElementById('camera-take').disabled, { timeout: 20000 });
    await page.click('#camera-take');
    assert.equal(await liveTracks(page), 0, 'the camera stops once the picture is taken');
    await page.waitForFunction(() => document.body.dataset.photo === 'camera', { timeout: 120000, polling: 100 });
    const { faces } = await dataset(page);
    assert.equal(JSON.parse(faces).length, 1, `the portrait's face in the camera's picture: ${faces}`);
    assert.equal(await page.evaluate(() => window.pourtrait.stats.preRuns), 1, 'no new pre-run');
    assert.equal(await page.evaluate(() => window.cameraTracks.length), 2);
    await page.close();
  });

  it('says once why there is no camera, when it is denied or missing', async () => {
    const cases = [
      ['denied', browsers.denied, /not allowed/],
      ['missing', browsers.missing, /No camera was found/],
    ];
    await Promise.all(cases.map(async ([label, { browser }, expected]) => {
      const page = await openPage(browser, '?seed=9', { beforeScripts: trackCameras });
      await waitForState(page, 'pouring', 60000);
      if (label === 'missing') {
        // Allowed, so that only the missing device stands in the way.
        await page.browserContext().overridePermissions(new URL(server.url).origin, ['camera']);
      }
      await page.evaluate(() => {
        window.messages = [];
        new MutationObserver(() => window.messages.push(document.getElementById('message').textContent))
          .observe(document.getElementById('message'), { childList: true, characterData: true, subtree: true });
      });
      await page.click('#camera');
      await page.waitForFunction(() => window.messages.length > 0, { timeout: 20000 });
      await wait(300);
      const messages = await page.evaluate(() => window.messages);
      assert.equal(messages.length, 1, `${label}: ${JSON.stringify(messages)}`);
      assert.match(messages[0], expected, label);
      assert.equal(await page.$eval('#camera-preview', (d) => d.open), false, label);
      assert.equal(await liveTracks(page), 0, label);
      assert.equal((await dataset(page)).state, 'pouring', label);
      await page.close();
    }));
  });

  it("uses the phone's own camera on a touch screen, and pours a pasted image", async () => {
    const page = await openPage(chromium.browser, '?seed=9&hold=1', { viewport: { width: 390, height: 844, hasTouch: true, isMobile: true } });
    await waitForState(page, 'pouring', 60000);
    const input = await page.$eval('#camera-input', (i) => [i.type, i.accept, i.getAttribute('capture')]);
    assert.deepEqual(input, ['file', 'image/*', 'user']);
    const [chooser] = await Promise.all([page.waitForFileChooser({ timeout: 10000 }), page.tap('#camera')]);
    await chooser.accept([profilePhoto]);
    await page.waitForFunction(() => document.body.dataset.photo === 'camera', { timeout: 120000, polling: 100 });
    assert.equal(await page.$eval('#camera-preview', (d) => d.open), false, 'no preview on a touch screen');

    // Pasted: a PNG on the clipboard.
    await page.evaluate(async (base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'image.png', { type: 'image/png' }));
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, readFileSync(photo).toString('base64'));
    await page.waitForFunction(() => document.body.dataset.photo === 'pasted', { timeout: 120000, polling: 100 });
    assert.equal(JSON.parse((await dataset(page)).faces).length, 1, 'the pasted portrait\'s face');
    assert.equal(await page.evaluate(() => window.pourtrait.stats.preRuns), 1, 'no new pre-run');
    await page.close();
  });
});

describe('the app', () => {
  it('logs no console errors', () => {
    assert.deepEqual(consoleErrors, []);
  });
});
