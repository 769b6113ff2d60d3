// What the video tests and the page's timings share: a video saved by the
// page, caught as it is downloaded, and its frames measured against the
// desktop's --output of the same pour.
import { execFileSync, spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

// Frames measured, as the pour counts them (video frame n + 1): early, busy,
// the sharpest, and held.
export const measuredFrames = [100, 300, 460, 520];

// Catches what the page downloads from now on: window.saved gets { name, type, base64 } a file.
export async function catchDownloads(page) {
  await page.evaluate(() => {
    window.saved = [];
    const blobs = new Map();
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      const url = make(blob);
      blobs.set(url, blob);
      return url;
    };
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function clicked() {
      const blob = blobs.get(this.href);
      if (!blob) return click.call(this);
      const name = this.download;
      blob.arrayBuffer().then((bytes) => {
        let text = '';
        const view = new Uint8Array(bytes);
        for (let k = 0; k < view.length; k += 0x8000) text += String.fromCharCode(...view.subarray(k, k + 0x8000));
        window.saved.push({ name, type: blob.type, base64: btoa(text) });
      });
      return undefined;
    };
  });
}

// The file the page downloads after `start()` (a click, a key) asks for
// it, once it has: { name, type, bytes }. Counted before `start`, so that a
// download quicker than this call is not missed. (Within the browser's own
// time for an answer, 180 s.)
export async function nextDownload(page, start, timeout = 170000) {
  const count = await page.evaluate(() => window.saved.length);
  await start();
  await page.waitForFunction((n) => window.saved.length > n, { timeout, polling: 200 }, count);
  const saved = await page.evaluate((n) => window.saved[n], count);
  return { name: saved.name, type: saved.type, bytes: Buffer.from(saved.base64, 'base64') };
}

// A video's width, height and frame count.
export function probe(file) {
  const [width, height, frames] = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
    '-show_entries', 'stream=width,height,nb_read_frames', '-of', 'csv=p=0', file], { encoding: 'utf8' })
    .trim().split(',').map(Number);
  return { width, height, frames };
}

// The PSNR over R, G and B of the video's frame for pour frame `frame`
// against a PNG, scaled by area to the video's size when larger (as the
// desktop scales its video's frames).
export function psnrOf(video, frame, png) {
  const { width, height } = probe(video);
  const { stderr } = spawnSync('ffmpeg', ['-nostdin', '-i', video, '-i', png, '-filter_complex',
    `[0:v]select=eq(n\\,${frame - 1}),format=rgb24[a];[1:v]scale=${width}:${height}:flags=area,format=rgb24[b];[a][b]psnr`,
    '-f', 'null', '-'], { encoding: 'utf8' });
  const psnr = /average:([\d.]+|inf)/.exec(stderr);
  if (!psnr) throw new Error(stderr);
  return psnr[1] === 'inf' ? Infinity : Number(psnr[1]);
}

// The desktop's run of a pour: `args` (seed, scale, fit, the photo) with
// --output of each measured frame and --video, into `folder`. Returns
// { frames: [png path], video, bytes }.
export function desktopRun(bin, folder, args, tag) {
  const run = (extra) => execFileSync(path.join(bin, 'pourtrait'), [...extra, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  const frames = measuredFrames.map((frame) => {
    const file = path.join(folder, `${tag}-${frame}.png`);
    run(['--output', file, '--frame', String(frame)]);
    return file;
  });
  const video = path.join(folder, `${tag}.mp4`);
  run(['--video', video]);
  return { frames, video };
}

// The mean PSNR of a video's measured frames against the desktop's PNGs, and each.
export function meanPsnr(video, pngs) {
  const each = measuredFrames.map((frame, k) => psnrOf(video, frame, pngs[k]));
  return { mean: each.reduce((a, b) => a + b, 0) / each.length, each };
}

export function writeVideo(folder, name, bytes) {
  const file = path.join(folder, name);
  writeFileSync(file, bytes);
  return file;
}
