// "Save video" where the browser has WebCodecs: the worker's own frames,
// encoded faster than real time and written by Mediabunny's muxers (loaded
// only when a video is saved). H.264 in an MP4 where the browser can encode
// the video's size, else VP9 in a WebM.

// H.264 profiles and levels, smallest first: Baseline 3.1 (up to 720p),
// High 4.0 (1080 lines), High 5.1 (up to 4096 wide); then VP9's levels.
const h264 = ['avc1.42001f', 'avc1.640028', 'avc1.640033'];
const vp9 = ['vp09.00.10.08', 'vp09.00.40.08', 'vp09.00.50.08'];

export const canEncode = () => typeof VideoEncoder !== 'undefined' && typeof VideoFrame !== 'undefined';

// The video's size for frames `width` x `height` (the square's side for a
// square), as the desktop's --video makes it: at most 1080 lines, 1440 x
// 1080 from scale 3 on, 1080 x 1080 for the square. { width, height }.
export function videoSize(width, height, square) {
  const lines = 1080;
  const outWidth = Math.min(width, square ? lines : (lines * 4) / 3);
  return { width: outWidth, height: square ? outWidth : Math.max(2, Math.floor((outWidth * 3) / 4 / 2) * 2) };
}

// The rate, in bits a pixel a frame at 30 frames a second, and what it is
// multiplied by from the last key frame before the sharpest frame on. No
// rate leaves the encoder a quality of its own to keep (Chromium's H.264
// has no quantizer mode), and through the busy middle of the pour it spends
// all of the rate it is given, frame after frame, whatever the picture;
// while the balls settle and then hold still, a higher rate buys the frame
// the video is for. On seed 42, the astronaut, against the desktop's
// --video (frames 100, 300, 460 and 520 against its --output): at scale 1
// one rate of 0.45 is 1.46 times the desktop's file and frame 460 at
// 30.9 dB (the desktop 31.6); raised 2.5 times from frame 420, 1.66 times
// and 33.7 dB. At 1440 x 1080, 0.6 would bring frame 300 to 0.3 dB of the
// desktop's (0.45: 1.5 dB) but make the default picture's video, which the
// desktop compresses more, 2.1 times the desktop's; at scale 2 (1280 x
// 960, not scaled) 0.45 makes it 2.01 times. The held frames themselves
// cost next to nothing at any rate. By scale, from the frame's height (a
// square is as high as the whole frame):
const bitsPerPixelByScale = [0.45, 0.4, 0.45, 0.45];
const bitsPerPixelAt = (frameHeight) => bitsPerPixelByScale[Math.min(4, Math.max(1, Math.floor(frameHeight / 480))) - 1];
const settledRate = 2.5;
const keyInterval = 60; // a key frame every 2 s, as the desktop's

// The first configuration the browser can encode at width x height, at
// bitsPerPixel: { config, kind }.
export async function chooseCodec(width, height, bitsPerPixel) {
  const bitrate = Math.round(width * height * 30 * bitsPerPixel);
  const tries = [
    ...h264.map((codec) => ({ kind: 'mp4', config: { codec, avc: { format: 'avc' } } })),
    ...vp9.map((codec) => ({ kind: 'webm', config: { codec } })),
  ];
  for (const { kind, config } of tries) {
    const full = { ...config, width, height, bitrate, framerate: 30, latencyMode: 'quality' };
    try {
      const raised = { ...full, bitrate: Math.round(bitrate * settledRate) };
      const [base, settled] = await Promise.all([full, raised].map((c) => VideoEncoder.isConfigSupported(c)));
      if (base.supported && settled.supported) return { kind, config: full };
    } catch {
      // a codec string this browser does not know
    }
  }
  return null;
}

// Makes the video's frames from the worker's: the part `crop` ({ x, y,
// width, height }) of a width x height frame, scaled to outWidth x
// outHeight when that is smaller (drawn smoothed, as the desktop's video
// scales by area). (pixels, timestamp, duration) => VideoFrame.
function frameMaker({ width, height, crop, outWidth, outHeight }) {
  const whole = crop.x === 0 && crop.y === 0 && crop.width === width && crop.height === height;
  if (outWidth === crop.width && outHeight === crop.height) {
    return (pixels, timestamp, duration) => {
      let bytes = new Uint8Array(pixels);
      if (!whole) {
        // The crop's rows, one after the other.
        const part = new Uint8Array(crop.width * crop.height * 4);
        for (let y = 0; y < crop.height; y += 1) {
          const from = ((crop.y + y) * width + crop.x) * 4;
          part.set(bytes.subarray(from, from + crop.width * 4), y * crop.width * 4);
        }
        bytes = part;
      }
      return new VideoFrame(bytes, { format: 'RGBA', codedWidth: crop.width, codedHeight: crop.height, timestamp, duration });
    };
  }
  const source = new OffscreenCanvas(crop.width, crop.height).getContext('2d', { alpha: false });
  const target = new OffscreenCanvas(outWidth, outHeight).getContext('2d', { alpha: false });
  target.imageSmoothingEnabled = true;
  target.imageSmoothingQuality = 'high';
  return (pixels, timestamp, duration) => {
    const image = new ImageData(new Uint8ClampedArray(pixels), width, height);
    source.putImageData(image, -crop.x, -crop.y, crop.x, crop.y, crop.width, crop.height);
    target.drawImage(source.canvas, 0, 0, outWidth, outHeight);
    return new VideoFrame(target.canvas, { timestamp, duration, alpha: 'discard' });
  };
}

// Encodes `count` frames at 30 a second: frameAt(n) (n from 0) resolves to
// the RGBA pixels of frame n (an ArrayBuffer of width x height), of which
// the video shows `crop` (by default all of it) at the desktop's size;
// frame `sharpest` on is the sharpest frame, held. Resolves to { blob,
// kind, codec, width, height }.
export async function encodeVideo({ width, height, crop, square = false, count, sharpest, frameAt, onProgress }) {
  const settling = Math.floor(sharpest / keyInterval) * keyInterval;
  const shown = crop || { x: 0, y: 0, width, height };
  const size = videoSize(shown.width, shown.height, square);
  const chosen = await chooseCodec(size.width, size.height, bitsPerPixelAt(height));
  if (!chosen) throw new Error('this browser can encode neither H.264 nor VP9 at this size');
  const makeFrame = frameMaker({ width, height, crop: shown, outWidth: size.width, outHeight: size.height });
  const media = await import('./mediabunny.min.mjs');
  const output = new media.Output({
    format: chosen.kind === 'mp4' ? new media.Mp4OutputFormat({ fastStart: 'in-memory' }) : new media.WebMOutputFormat(),
    target: new media.BufferTarget(),
  });
  const source = new media.EncodedVideoPacketSource(chosen.kind === 'mp4' ? 'avc' : 'vp9');
  output.addVideoTrack(source, { frameRate: 30 });
  await output.start();

  let failure = null;
  let writing = Promise.resolve();
  const encoder = new VideoEncoder({
    output: (chunk, meta) => {
      // The muxer takes packets one after the other, in the encoder's order.
      writing = writing.then(() => source.add(media.EncodedPacket.fromEncodedChunk(chunk), meta));
    },
    error: (error) => {
      failure = error;
    },
  });
  encoder.configure(chosen.config);
  const microseconds = 1e6 / 30;
  for (let n = 0; n < count && !failure; n += 1) {
    const pixels = await frameAt(n);
    const frame = makeFrame(pixels, Math.round(n * microseconds), Math.round(microseconds));
    if (n === settling) {
      // From the key frame before the sharpest frame on, a higher rate (set
      // between two frames, once those before it are out).
      await encoder.flush();
      encoder.configure({ ...chosen.config, bitrate: Math.round(chosen.config.bitrate * settledRate) });
    }
    encoder.encode(frame, { keyFrame: n % keyInterval === 0 });
    frame.close();
    // Keep only a few frames queued in the encoder: each is a whole canvas.
    while (encoder.encodeQueueSize > 4 && !failure) await new Promise((resolve) => setTimeout(resolve, 1));
    onProgress((n + 1) / count);
  }
  if (!failure) await encoder.flush();
  encoder.close();
  await writing;
  if (failure) throw failure;
  await output.finalize();
  const type = chosen.kind === 'mp4' ? 'video/mp4' : 'video/webm';
  return { blob: new Blob([output.target.buffer], { type }), kind: chosen.kind, codec: chosen.config.codec, ...size };
}
