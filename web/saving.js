// Saving: the frame on the canvas as a PNG, and the pour as a video, encoded
// from the worker's own frames or, without WebCodecs, recorded off the canvas.
import { heldSeconds, restart, setState, sharpestFrame, state } from './frames.js';
import { showMessage, showNote } from './notes.js';
import { $, canvas, options, pour, worker } from './page.js';
import { canEncode, encodeVideo } from './video.js';

export function saveFrame() {
  if (state() === 'preparing') return;
  const name = `pourtrait-${options.seed}-${pour.shown}.png`;
  canvas.toBlob((blob) => {
    download(blob, name);
    showNote(`saved ${name}`);
  }, 'image/png');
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
async function saveEncodedVideo(deliver = null) {
  pour.encoding = true;
  const button = $('video');
  const progress = $('video-progress');
  button.disabled = true;
  progress.hidden = false;
  progress.value = 0;
  const started = performance.now();
  let sharpest = null;
  try {
    const { blob, kind, codec } = await encodeVideo({
      width: canvas.width,
      height: canvas.height,
      count: sharpestFrame + heldSeconds * 30,
      frameAt: async (n) => {
        if (n + 1 < sharpestFrame) return videoFrameOf(n + 1);
        if (!sharpest) sharpest = await videoFrameOf(sharpestFrame);
        return sharpest.slice(0);
      },
      onProgress: (share) => {
        progress.value = share;
        button.textContent = `Saving video ${Math.floor(share * 100)}%`;
      },
    });
    Object.assign(pour.stats, { videoMs: performance.now() - started, videoBytes: blob.size, videoCodec: codec });
    const name = `pourtrait-${options.seed}.${kind}`;
    if (deliver) deliver({ blob, name });
    else {
      download(blob, name);
      showNote(`saved ${name}`);
    }
  } catch (error) {
    showMessage(`The video could not be saved: ${error.message || error}`);
  } finally {
    pour.encoding = false;
    progress.hidden = true;
    button.textContent = 'Save video';
    button.disabled = state() === 'preparing';
    pour.nextDue = performance.now();
  }
}

// The video "Save video" makes, with its bar, as { blob, name } instead of
// a download (for sharing); null when it cannot be made now or failed (then
// the page says why).
export function videoBlob() {
  if (state() === 'preparing' || pour.recorder || pour.encoding || !canEncode()) return Promise.resolve(null);
  return new Promise((resolve) => {
    saveEncodedVideo(resolve).then(() => resolve(null));
  });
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
  const recorder = new MediaRecorder(canvas.captureStream(30), { mimeType: type });
  const name = `pourtrait-${options.seed}.webm`;
  recorder.ondataavailable = (event) => event.data.size > 0 && chunks.push(event.data);
  recorder.onstop = () => {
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
