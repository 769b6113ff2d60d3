// Saving: the frame on the canvas as a PNG, and the pour as a video, encoded
// from the worker's own frames or, without WebCodecs, recorded off the canvas.
import { heldSeconds, restart, setState, sharpestFrame, state } from './frames.js';
import { showMessage, showNote } from './notes.js';
import { $, canvas, options, pour, worker } from './page.js';
import { canEncode, encodeVideo, videoSize } from './video.js';

export { canEncode };

// The part of a photo's name that names what is saved from its pour, as
// the desktop names its files: the name without its folder or extension,
// letters, digits, '.', '_' and '-' kept and anything else (a whole UTF-8
// character) one '-', at most 60 of them. Nothing for no photo.
export function photoPart(photoName) {
  if (!photoName) return '';
  const file = photoName.slice(photoName.lastIndexOf('/') + 1);
  const dot = file.lastIndexOf('.');
  const stem = dot > 0 && file !== '..' ? file.slice(0, dot) : file;
  let part = '';
  // By code point: a character of two, three or four UTF-8 bytes is one '-'.
  for (const c of stem) {
    if (part.length === 60) break;
    part += /^[A-Za-z0-9._-]$/.test(c) ? c : '-';
  }
  return part;
}

// pourtrait-PHOTO-SEED[-FRAME].EXTENSION, the desktop's names.
export function outputName(photoName, seed, frame, extension) {
  const photo = photoPart(photoName);
  return `pourtrait-${photo ? `${photo}-` : ''}${seed}${frame === null ? '' : `-${frame}`}.${extension}`;
}

// With square=1, what is saved is the square around the container, as the
// desktop's --square: the height x height middle of the frame.
function squareCrop() {
  const side = Math.min(canvas.width, canvas.height);
  return { x: (canvas.width - side) / 2, y: (canvas.height - side) / 2, width: side, height: side };
}

export function saveFrame() {
  if (state() === 'preparing') return;
  const name = outputName(pour.photoName, options.seed, pour.shown, 'png');
  const saved = (blob) => {
    download(blob, name);
    showNote(`saved ${name}`);
  };
  if (!options.square) {
    canvas.toBlob(saved, 'image/png');
    return;
  }
  const crop = squareCrop();
  const square = document.createElement('canvas');
  square.width = crop.width;
  square.height = crop.height;
  // The pixels themselves, not drawn: the same bytes as the canvas's.
  square.getContext('2d', { alpha: false })
    .putImageData(canvas.getContext('2d').getImageData(crop.x, crop.y, crop.width, crop.height), 0, 0);
  square.toBlob(saved, 'image/png');
}

export function saveVideo() {
  if (state() === 'preparing' || pour.recorder || pour.encoding) return;
  if (canEncode()) saveEncodedVideo();
  else startRecording();
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// The worker's frame `frame` for the video: its pixels as an ArrayBuffer.
function videoFrameOf(frame) {
  return new Promise((resolve) => {
    pour.videoFrame = resolve;
    worker.postMessage({ type: 'frame', frame, generation: 'video' });
  });
}

// The pour's own frames, 1 to 460 and then 3 s of the sharpest, encoded as
// a video faster than real time; the canvas stays as it is meanwhile.
// Resolves to { blob, name, type } (what "Save video" downloads); rejects
// where the browser has no WebCodecs (canEncode()) or the encoder fails.
// onProgress(share) follows it. One video at a time: while one is being
// made (pour.encoding) the canvas waits and the frames are the video's.
export async function videoBlob({ onProgress = () => {} } = {}) {
  if (!canEncode()) throw new Error('this browser has no WebCodecs to encode a video');
  if (pour.encoding) throw new Error('a video is being saved already');
  pour.encoding = true;
  const started = performance.now();
  let sharpest = null;
  try {
    const { blob, kind, codec } = await encodeVideo({
      width: canvas.width,
      height: canvas.height,
      crop: options.square ? squareCrop() : null,
      square: options.square,
      count: sharpestFrame + heldSeconds * 30,
      sharpest: sharpestFrame - 1,
      frameAt: async (n) => {
        if (n + 1 < sharpestFrame) return videoFrameOf(n + 1);
        if (!sharpest) sharpest = await videoFrameOf(sharpestFrame);
        return sharpest.slice(0);
      },
      onProgress,
    });
    Object.assign(pour.stats, { videoMs: performance.now() - started, videoBytes: blob.size, videoCodec: codec });
    return { blob, name: outputName(pour.photoName, options.seed, null, kind), type: blob.type };
  } finally {
    pour.encoding = false;
    pour.nextDue = performance.now();
  }
}

async function saveEncodedVideo() {
  const button = $('video');
  const progress = $('video-progress');
  button.disabled = true;
  progress.hidden = false;
  progress.value = 0;
  try {
    const { blob, name } = await videoBlob({
      onProgress: (share) => {
        progress.value = share;
        button.textContent = `Saving video ${Math.floor(share * 100)}%`;
      },
    });
    download(blob, name);
    showNote(`saved ${name}`);
  } catch (error) {
    showMessage(`The video could not be saved: ${error.message || error}`);
  } finally {
    progress.hidden = true;
    button.textContent = 'Save video';
    button.disabled = state() === 'preparing';
  }
}

// What is recorded: the canvas itself, or, for the square or a canvas of
// more than 1080 lines, a copy of its part at the encoded video's size,
// drawn again on every frame the page shows. { stream, stop }.
function recordedCanvas() {
  const crop = options.square ? squareCrop() : { x: 0, y: 0, width: canvas.width, height: canvas.height };
  const size = videoSize(crop.width, crop.height, options.square);
  if (!options.square && size.width === canvas.width && size.height === canvas.height)
    return { stream: canvas.captureStream(30), stop: () => {} };
  const copy = document.createElement('canvas');
  copy.width = size.width;
  copy.height = size.height;
  const context = copy.getContext('2d', { alpha: false });
  context.imageSmoothingQuality = 'high';
  let drawing = true;
  const draw = () => {
    if (!drawing) return;
    context.drawImage(canvas, crop.x, crop.y, crop.width, crop.height, 0, 0, size.width, size.height);
    requestAnimationFrame(draw);
  };
  draw();
  return { stream: copy.captureStream(30), stop: () => { drawing = false; } };
}

// Where the browser has no WebCodecs: the pour from its first frame to 3 s
// of the sharpest, recorded off the canvas in real time as WebM.
function startRecording() {
  if (typeof MediaRecorder === 'undefined' || !canvas.captureStream) {
    showMessage('This browser cannot record the canvas as a video.');
    return;
  }
  const type = ['video/webm;codecs=vp9', 'video/webm'].find((t) => MediaRecorder.isTypeSupported(t));
  if (!type) {
    showMessage('This browser cannot record WebM video.');
    return;
  }
  const chunks = [];
  const recorded = recordedCanvas();
  const recorder = new MediaRecorder(recorded.stream, { mimeType: type });
  const name = outputName(pour.photoName, options.seed, null, 'webm');
  recorder.ondataavailable = (event) => event.data.size > 0 && chunks.push(event.data);
  recorder.onstop = () => {
    recorded.stop();
    if (recorder.keep) download(new Blob(chunks, { type: 'video/webm' }), name);
  };
  recorder.keep = true;
  pour.recorder = recorder;
  $('video').disabled = true;
  $('video').textContent = 'Recording…';
  restart();
  recorder.start(1000);
}

export function stopRecording(keep = true) {
  const recorder = pour.recorder;
  if (!recorder) return;
  pour.recorder = null;
  recorder.keep = keep;
  recorder.stop();
  $('video').textContent = 'Save video';
  $('video').disabled = state() === 'preparing';
  if (options.hold && pour.shown === sharpestFrame) setState('held');
}
