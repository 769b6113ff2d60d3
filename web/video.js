// "Save video" where the browser has WebCodecs: the worker's own frames,
// encoded faster than real time and written by Mediabunny's muxers (loaded
// only when a video is saved). H.264 in an MP4 where the browser can encode
// the canvas's size, else VP9 in a WebM.

// H.264 profiles and levels, smallest first: Baseline 3.1 (up to 720p),
// High 4.0 (1080 lines), High 5.1 (up to 4096 wide); then VP9's levels.
const h264 = ['avc1.42001f', 'avc1.640028', 'avc1.640033'];
const vp9 = ['vp09.00.10.08', 'vp09.00.40.08', 'vp09.00.50.08'];

export const canEncode = () => typeof VideoEncoder !== 'undefined' && typeof VideoFrame !== 'undefined';

// The first configuration the browser can encode at width x height: { config, kind }.
export async function chooseCodec(width, height) {
  // A bit a pixel at 30 frames a second, at most 16 Mbit/s: the busy frames
  // of the pour take it, the held sharpest frame next to nothing. The balls'
  // one-pixel colour edges lose most to the 4:2:0 chroma of every codec
  // here: at scale 1 frame 460 reaches 30.1 dB of the 30.8 that the
  // subsampling alone leaves, and twice the rate gains a tenth of a dB; at
  // scale 2, 16 Mbit/s instead of 37 halves the file for 0.4 dB.
  const bitrate = Math.min(16e6, Math.max(2e6, Math.round(width * height * 30)));
  const tries = [
    ...h264.map((codec) => ({ kind: 'mp4', config: { codec, avc: { format: 'avc' } } })),
    ...vp9.map((codec) => ({ kind: 'webm', config: { codec } })),
  ];
  for (const { kind, config } of tries) {
    const full = { ...config, width, height, bitrate, framerate: 30, latencyMode: 'quality' };
    try {
      const { supported } = await VideoEncoder.isConfigSupported(full);
      if (supported) return { kind, config: full };
    } catch {
      // a codec string this browser does not know
    }
  }
  return null;
}

// Encodes `count` frames at 30 a second: frameAt(n) (n from 0) resolves to
// the RGBA pixels of frame n (an ArrayBuffer, copied into its VideoFrame).
// Resolves to { blob, kind, codec }.
export async function encodeVideo({ width, height, count, frameAt, onProgress }) {
  const chosen = await chooseCodec(width, height);
  if (!chosen) throw new Error('this browser can encode neither H.264 nor VP9 at this size');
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
    const frame = new VideoFrame(new Uint8Array(pixels), {
      format: 'RGBA',
      codedWidth: width,
      codedHeight: height,
      timestamp: Math.round(n * microseconds),
      duration: Math.round(microseconds),
    });
    encoder.encode(frame, { keyFrame: n % 60 === 0 });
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
  return { blob: new Blob([output.target.buffer], { type }), kind: chosen.kind, codec: chosen.config.codec };
}
