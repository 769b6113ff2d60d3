// The page's controls: the desktop's keys and the buttons, and the framing
// gestures on the photo's preview.
import { restart, setState, state } from './frames.js';
import { clearMessage, showMessage } from './notes.js';
import { newSeed } from './options.js';
import { $, canvas, options, pour, worker } from './page.js';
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
  // The desktop's framing keys: + and -, the arrows, 0 for the automatic framing.
  zoomIn: () => frameBy({ zoomSteps: 1 }),
  zoomOut: () => frameBy({ zoomSteps: -1 }),
  moveLeft: () => frameBy({ moveX: -1 }),
  moveRight: () => frameBy({ moveX: 1 }),
  moveUp: () => frameBy({ moveY: -1 }),
  moveDown: () => frameBy({ moveY: 1 }),
  automaticFraming: () => frameBy({ automatic: true }),
};

// The buttons in whole rows, the last never a button alone: as few rows as
// their widths allow (a button's words may wrap to a second line past 7rem),
// the buttons shared out evenly between them, each row filled edge to edge.
function balanceRows() {
  const controls = $('controls');
  const items = [...controls.children].filter((e) => !e.hidden && getComputedStyle(e).position !== 'absolute');
  if (!items.length) return;
  controls.style.gridTemplateColumns = `repeat(${items.length}, max-content)`;
  for (const item of items) item.style.gridColumn = '';
  const rem = parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;
  const gap = parseFloat(getComputedStyle(controls).columnGap) || 0;
  const widest = Math.max(...items.map((e) => Math.min(e.getBoundingClientRect().width, 7 * rem)));
  const room = controls.clientWidth;
  const natural = items.reduce((sum, e) => sum + e.getBoundingClientRect().width, 0) + gap * (items.length - 1);
  const fit = natural <= room ? items.length : Math.max(1, Math.floor((room + gap) / (widest + gap)));
  const rows = Math.ceil(items.length / fit);
  const fewer = Math.floor(items.length / rows); // per row; the first rows take one more
  const more = items.length % rows;
  const columns = more ? fewer * (fewer + 1) : fewer;
  // Each row past the first takes its height from the pour's, so that the page still needs no scrolling.
  document.documentElement.style.setProperty('--control-rows', String(rows));
  controls.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
  let k = 0;
  for (let row = 0; row < rows; row += 1) {
    const count = row < more ? fewer + 1 : fewer;
    for (let i = 0; i < count; i += 1) items[k++].style.gridColumn = `span ${columns / count}`;
  }
}

export function listenForLayout() {
  balanceRows();
  let width = 0;
  new ResizeObserver(([entry]) => {
    if (Math.abs(entry.contentRect.width - width) < 1) return;
    width = entry.contentRect.width;
    balanceRows();
  }).observe($('controls'));
  // Buttons shown or hidden (the video's progress, say) change the rows too.
  new MutationObserver(balanceRows).observe($('controls'), { subtree: true, attributes: true, attributeFilter: ['hidden'], childList: true });
}

export function listenForKeys() {
  // The desktop's keys; a key with Ctrl, Alt or Meta is the browser's.
  const keys = { ' ': 'togglePause', r: 'pourAgain', n: 'pourAnew', s: 'saveFrame', f: 'toggleFullscreen',
    '+': 'zoomIn', '=': 'zoomIn', '-': 'zoomOut', arrowleft: 'moveLeft', arrowright: 'moveRight', arrowup: 'moveUp',
    arrowdown: 'moveDown', 0: 'automaticFraming' };
  const act = (action) => {
    clearMessage(); // a message stays until the next key, choice or pour
    actions[action]();
  };
  document.addEventListener('keydown', (event) => {
    if (event.repeat || event.ctrlKey || event.altKey || event.metaKey) return;
    if (event.target instanceof HTMLInputElement || event.target instanceof HTMLTextAreaElement) return;
    const action = keys[event.key.toLowerCase()];
    if (!action) return;
    event.preventDefault();
    act(action);
  });
  $('pause').addEventListener('click', () => act('togglePause'));
  // A tap on the pour resumes it when it is paused or held.
  canvas.addEventListener('click', () => {
    if (state() === 'paused' || state() === 'held') actions.togglePause();
  });
  $('again').addEventListener('click', () => act('pourAgain'));
  $('anew').addEventListener('click', () => act('pourAnew'));
  $('save').addEventListener('click', () => act('saveFrame'));
  $('fullscreen').addEventListener('click', () => act('toggleFullscreen'));
  $('video').addEventListener('click', () => act('saveVideo'));
}

// The preview frames the photo on the same pre-run, as the desktop's window
// does and its --focus and --zoom say: a tap puts that point of the photo at
// the pile's centre at the size shown, a drag moves the photo under the
// pointer from the framing shown, two fingers pinch to zoom, and the wheel
// zooms (on the pour too). The framing is the pour's, never the address's:
// the next photo starts at its own.
const clamp = (v, low, high) => Math.min(high, Math.max(low, v));

function ask(message) {
  pour.reframing += 1;
  pour.reframes += 1;
  pour.reframedAt = performance.now();
  worker.postMessage({ ...message, type: 'reframe', epoch: pour.epoch });
}

// A change the worker works out from the framing it has: { at: [x, y] } (a
// picture point, as fractions), zoomSteps, moveX, moveY or automatic.
function frameBy(change) {
  if (pour.encoding || state() === 'preparing' || !pour.prepared) return;
  ask({ change, ownPicture: pour.picture === pour.defaultPicture });
}

// A framing worked out here (a drag, a pinch): { fit, focus, zoom }.
function frameAs(framing) {
  ask({ framing });
}

function framingRefused() {
  if (pour.encoding || state() === 'preparing' || !pour.prepared) return true;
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
  // From the framing shown: its focus and zoom, and the framing itself for a drag that comes back.
  return { mid, spread, view: pour.view, framing: pour.framing };
}

function endGesture(event) {
  if (!gesture.pointers.delete(event.pointerId)) return;
  if (gesture.pending) frameAs(gesture.pending);
  gesture.pending = null;
  gesture.start = gesture.pointers.size ? gestureState() : null;
}

// One step of the desktop's wheel for each 100 pixels scrolled: a mouse's
// notch is one, and a trackpad's many small ones add up to as much.
const wheel = { scrolled: 0 };
const wheelPixels = { 0: 1, 1: 100 / 3, 2: 800 }; // per pixel, line (a notch scrolls 3) and page
function onWheel(event) {
  if (pour.encoding || state() === 'preparing' || !pour.prepared) return;
  event.preventDefault();
  wheel.scrolled += event.deltaY * (wheelPixels[event.deltaMode] ?? 1);
  const steps = Math.trunc(wheel.scrolled / 100);
  if (steps === 0) return;
  wheel.scrolled -= steps * 100;
  frameBy({ zoomSteps: -steps }); // scrolled up, zoomed in
}

export function listenForGestures() {
  // The photo is not dragged out of the page: a drag frames it.
  preview.addEventListener('dragstart', (event) => event.preventDefault());
  preview.addEventListener('pointerdown', (event) => {
    if (framingRefused() || !pour.view) return;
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
    const ratio = start.spread > 0 && now.spread > 0 ? now.spread / start.spread : 1;
    let framing;
    if (dx === 0 && dy === 0 && ratio === 1) {
      framing = start.framing; // back where it started: the framing it started from
    } else {
      // The photo follows the pointer: the point at the centre moves the other way.
      const { focus, zoom } = start.view;
      framing = { fit: 'auto',
        focus: [clamp(focus[0] - dx / preview.clientWidth, 0, 1), clamp(focus[1] - dy / preview.clientHeight, 0, 1)],
        zoom: clamp(zoom * ratio, 0.1, 10) };
    }
    gesture.pending = framing;
    // At most ten framings a second while the gesture goes on; the last one when it ends.
    if (performance.now() - gesture.sentAt > 100) {
      gesture.sentAt = performance.now();
      frameAs(framing);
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
    clearMessage();
    frameBy({ at: [event.offsetX / preview.clientWidth, event.offsetY / preview.clientHeight] });
  });

  preview.addEventListener('wheel', onWheel, { passive: false });
  canvas.addEventListener('wheel', onWheel, { passive: false });
}
