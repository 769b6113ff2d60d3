// The page: options, the photo, keys and buttons, and 30 frames a second on
// the canvas. The pour itself runs in the worker (worker.js), over the same
// core as the desktop program.
import { newSeed } from './options.js';
import { $, canvas, context, options, problems, pour, worker } from './page.js';
import { sentence, showFacts, showMessage } from './notes.js';
import { askForFrame, onRecordingHeld, restart, setState, sharpestFrame, showFrame, state } from './frames.js';
import { saveFrame, saveVideo, stopRecording } from './saving.js';
import { checks, copyOf, framing, listenForPhotos, recolor, showPreview, startFaceSearch } from './pictures.js';

onRecordingHeld(stopRecording);

// A new pre-run for the current seed and picture.
function prepare() {
  pour.prepared = false;
  pour.stats.preRuns += 1;
  setState('preparing');
  $('progress').value = 0;
  $('percent').textContent = 'preparing the pour: 0%';
  pour.pending = false;
  pour.startedAt = performance.now();
  showFacts();
  const picture = pour.picture;
  // The worker's copy is its own: the page keeps the photo for the next pre-run.
  worker.postMessage({ type: 'prepare', seed: options.seed, picture: copyOf(picture), framing: framing() });
}

const actions = {
  togglePause() {
    if (state() === 'pouring') setState('paused');
    else if (state() === 'paused' || state() === 'held') {
      pour.nextDue = performance.now();
      setState('pouring');
    }
  },
  pourAgain() {
    if (state() !== 'preparing') restart();
  },
  pourAnew() {
    if (state() === 'preparing') return;
    if (pour.encoding) {
      showMessage('Wait for the video to be saved, then pour anew.');
      return;
    }
    stopRecording(false);
    options.seed = newSeed(options.seed);
    prepare();
  },
  saveFrame,
  toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else $('stage').requestFullscreen().catch(() => showMessage('This browser will not show the pour full screen.'));
  },
  saveVideo,
};

// The desktop's keys; a key with Ctrl, Alt or Meta is the browser's.
const keys = { ' ': 'togglePause', r: 'pourAgain', n: 'pourAnew', s: 'saveFrame', f: 'toggleFullscreen' };
document.addEventListener('keydown', (event) => {
  if (event.repeat || event.ctrlKey || event.altKey || event.metaKey) return;
  if (event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement) return;
  const action = keys[event.key.toLowerCase()];
  if (!action) return;
  event.preventDefault();
  actions[action]();
});
$('pause').addEventListener('click', () => actions.togglePause());
// A tap on the pour resumes it when it is paused or held.
canvas.addEventListener('click', () => {
  if (state() === 'paused' || state() === 'held') actions.togglePause();
});
$('again').addEventListener('click', () => actions.pourAgain());
$('anew').addEventListener('click', () => actions.pourAnew());
$('save').addEventListener('click', () => actions.saveFrame());
$('fullscreen').addEventListener('click', () => actions.toggleFullscreen());
$('video').addEventListener('click', () => actions.saveVideo());

// The preview frames the photo on the same pre-run, as the desktop's --focus
// and --zoom do: a tap puts that point of the photo at the pile's centre, a
// drag moves the photo under the pointer, and two fingers pinch to zoom.
const round = (v, digits = 1e4) => Math.round(v * digits) / digits;
const clamp = (v, low, high) => Math.min(high, Math.max(low, v));

function frameAgain(focus, zoom) {
  options.focus = focus.map((v) => round(clamp(v, 0, 1)));
  options.zoom = round(clamp(zoom, 0.1, 10), 1e3);
  showFacts();
  worker.postMessage({ type: 'reframe', framing: framing() });
}

function framingRefused() {
  if (pour.encoding || state() === 'preparing') return true;
  if (options.fit !== 'auto') {
    showMessage(`Framing on the preview frames the picture itself; it cannot go with fit=${options.fit}.`);
    return true;
  }
  return false;
}

const gesture = { pointers: new Map(), start: null, moved: false, sentAt: 0, pending: null };
const preview = $('preview-image');

function gestureState() {
  const points = [...gesture.pointers.values()];
  const mid = points.reduce((m, p) => [m[0] + p.x / points.length, m[1] + p.y / points.length], [0, 0]);
  const spread = points.length > 1 ? Math.hypot(points[0].x - points[1].x, points[0].y - points[1].y) : 0;
  return { mid, spread, focus: options.focus ? [...options.focus] : [0.5, 0.5], zoom: options.zoom };
}

// The photo is not dragged out of the page: a drag frames it.
preview.addEventListener('dragstart', (event) => event.preventDefault());
preview.addEventListener('pointerdown', (event) => {
  if (framingRefused()) return;
  event.preventDefault();
  try {
    preview.setPointerCapture(event.pointerId);
  } catch {
    // an event made by a script has no pointer to capture
  }
  gesture.pointers.set(event.pointerId, { x: event.offsetX, y: event.offsetY });
  gesture.start = gestureState();
  if (gesture.pointers.size === 1) gesture.moved = false;
});

preview.addEventListener('pointermove', (event) => {
  if (!gesture.pointers.has(event.pointerId) || !gesture.start) return;
  gesture.pointers.set(event.pointerId, { x: event.offsetX, y: event.offsetY });
  const now = gestureState();
  const start = gesture.start;
  const dx = now.mid[0] - start.mid[0];
  const dy = now.mid[1] - start.mid[1];
  if (!gesture.moved && Math.hypot(dx, dy) < 4 && Math.abs(now.spread - start.spread) < 4) return;
  gesture.moved = true;
  // The photo follows the pointer: the point at the centre moves the other way.
  const focus = [start.focus[0] - dx / preview.clientWidth, start.focus[1] - dy / preview.clientHeight];
  const zoom = start.spread > 0 && now.spread > 0 ? (start.zoom * now.spread) / start.spread : start.zoom;
  gesture.pending = { focus, zoom };
  // At most ten framings a second while the gesture goes on; the last one when it ends.
  if (performance.now() - gesture.sentAt > 100) {
    gesture.sentAt = performance.now();
    frameAgain(focus, zoom);
    gesture.pending = null;
  }
});

function endGesture(event) {
  if (!gesture.pointers.delete(event.pointerId)) return;
  if (gesture.pending) frameAgain(gesture.pending.focus, gesture.pending.zoom);
  gesture.pending = null;
  gesture.start = gesture.pointers.size ? gestureState() : null;
}
preview.addEventListener('pointerup', endGesture);
preview.addEventListener('pointercancel', endGesture);

preview.addEventListener('click', (event) => {
  if (gesture.moved) {
    gesture.moved = false; // the end of a drag, not a tap
    return;
  }
  if (framingRefused()) return;
  frameAgain([event.offsetX / preview.clientWidth, event.offsetY / preview.clientHeight], options.zoom);
});

listenForPhotos();

worker.onmessage = ({ data }) => {
  switch (data.type) {
    case 'build':
      document.body.dataset.threads = data.threaded ? String(data.processors) : '0';
      break;
    case 'configured':
      canvas.width = data.width;
      canvas.height = data.height;
      context.fillStyle = 'rgb(25, 25, 25)'; // the frame's background, until the first frame
      context.fillRect(0, 0, canvas.width, canvas.height);
      break;
    case 'progress': {
      $('progress').value = data.share;
      $('percent').textContent = `preparing the pour: ${Math.floor(data.share * 100)}%`;
      break;
    }
    case 'prepared':
      document.body.dataset.hash = data.hash;
      document.body.dataset.seed = String(data.seed);
      pour.stats.preparedMs = data.milliseconds;
      pour.prepared = true;
      if (data.note) showMessage(sentence(data.note));
      restart();
      if (options.fit === 'auto') setTimeout(startFaceSearch, 1000); // ready for a photo, once the pour plays
      if (pour.waiting) {
        recolor(pour.waiting);
        pour.waiting = null;
      }
      break;
    case 'recolored': {
      const { picture, file } = pour.incoming.shift();
      pour.picture = picture;
      pour.photoName = file.name;
      showPreview(file);
      document.body.dataset.photo = file.name;
      if (data.note) showMessage(sentence(data.note));
      restart();
      break;
    }
    case 'reframed':
      pour.reframed = true;
      if (data.note) showMessage(sentence(data.note));
      if (pour.shown <= sharpestFrame && state() !== 'pouring') {
        // Held or paused: show the same frame with the new colours at once.
        askForFrame(pour.shown);
      } else {
        restart();
      }
      break;
    case 'frame':
      showFrame(data);
      break;
    case 'checked':
      checks.get(data.id)(data);
      checks.delete(data.id);
      break;
    case 'error':
      if (data.about === 'check') {
        checks.get(data.id)({ ok: false, format: '', error: data.message });
        checks.delete(data.id);
        break;
      }
      if (data.about === 'recolor') {
        // The pour goes on with the picture it had.
        showMessage(`${pour.incoming.shift().file.name}: ${data.message}`);
        break;
      }
      showMessage(pour.photoName ? `${pour.photoName}: ${data.message}` : data.message);
      if (data.about === 'prepare' && pour.picture !== pour.defaultPicture) {
        pour.picture = pour.defaultPicture;
        pour.photoName = null;
        $('preview').hidden = true;
        prepare();
      }
      break;
    default:
      break;
  }
};
worker.onerror = (event) => showMessage(`The pour stopped: ${event.message}`);

async function start() {
  showFacts();
  if (problems.length) showMessage(problems.join('; '));
  setState('preparing');
  worker.postMessage({ type: 'configure', scale: options.scale });
  const response = await fetch('source.bmp');
  if (!response.ok) {
    showMessage('The default picture (source.bmp) is missing from this site.');
    return;
  }
  pour.defaultPicture = { file: await response.arrayBuffer() };
  pour.picture = pour.defaultPicture;
  prepare();
}

start();
