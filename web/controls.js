// The page's controls: the desktop's keys and the buttons, and the framing
// gestures on the photo's preview.
import { restart, setState, state } from './frames.js';
import { showFacts, showMessage } from './notes.js';
import { newSeed } from './options.js';
import { $, canvas, options, pour, worker } from './page.js';
import { framing } from './pictures.js';
import { saveFrame, saveVideo, stopRecording } from './saving.js';
import { prepare } from './startup.js';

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

export function listenForKeys() {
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
}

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

function endGesture(event) {
  if (!gesture.pointers.delete(event.pointerId)) return;
  if (gesture.pending) frameAgain(gesture.pending.focus, gesture.pending.zoom);
  gesture.pending = null;
  gesture.start = gesture.pointers.size ? gestureState() : null;
}

export function listenForGestures() {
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
}
