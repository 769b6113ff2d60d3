// The frame loop: the page's state, and 30 frames a second asked of the
// worker and painted on the canvas.
import { showNote } from './notes.js';
import { $, canvas, context, options, pour, touchScreen, worker } from './page.js';

export const sharpestFrame = 460;
export const frameInterval = 1000 / 30;
export const heldSeconds = 3; // a saved video ends on the sharpest frame for this long

export function setState(state) {
  const before = document.body.dataset.state;
  document.body.dataset.state = state;
  if (state !== before && state === 'paused') showNote('paused');
  if (state !== before && state === 'held') showNote(touchScreen() ? 'held — tap to pour on' : 'held — Space to pour on');
  if (state === 'pouring') wake();
  $('pause').firstChild.textContent = state === 'paused' || state === 'held' ? 'Resume ' : 'Pause ';
  for (const id of ['pause', 'again', 'anew', 'save', 'video']) $(id).disabled = state === 'preparing';
}
export const state = () => document.body.dataset.state;

export function restart() {
  pour.generation += 1;
  pour.shown = 0;
  pour.pending = false;
  pour.heldFor = 0;
  pour.nextDue = performance.now();
  setState('pouring');
}

export function askForFrame(frame) {
  pour.pending = true;
  const buffer = pour.spare;
  pour.spare = null;
  worker.postMessage({ type: 'frame', frame, buffer, generation: pour.generation }, buffer ? [buffer] : []);
}

// What ends a recording once the sharpest frame has stayed long enough: the
// recording's own, given by main.js, so that the loop does not import it.
let endRecording = () => {};
export function onRecordingHeld(end) {
  endRecording = end;
}

// The frame loop runs only while there are frames to show: preparing, paused
// or held, the page asks the browser for no frames, which leaves the
// processors to the pour's threads (on 2 cores the loop alone took a fifth
// of one while the pre-run ran).
let ticking = false;
function wake() {
  if (ticking) return;
  ticking = true;
  requestAnimationFrame(tick);
}

function tick(now) {
  if (!pour.recorder && state() !== 'pouring') {
    ticking = false;
    return;
  }
  requestAnimationFrame(tick);
  if (pour.encoding) return;
  if (pour.recorder && pour.shown === sharpestFrame && pour.last) {
    // Recording: the sharpest frame stays a while, painted again so that the stream has frames of it.
    if (now < pour.nextDue) return;
    pour.nextDue += frameInterval;
    context.putImageData(pour.last, 0, 0);
    if (++pour.heldFor >= heldSeconds * 30) endRecording();
    return;
  }
  if (state() !== 'pouring' || pour.pending || now < pour.nextDue) return;
  // A frame late by more than a few is not made up for in a burst.
  pour.nextDue = Math.max(pour.nextDue + frameInterval, now - 3 * frameInterval);
  askForFrame(pour.shown + 1);
}

// The framing shown, as the desktop's framed as: line gives it (for people poking and for the tests).
function showFraming() {
  const f = pour.framing;
  if (!f) return;
  const data = document.body.dataset;
  data.fit = f.fit;
  data.focus = f.focus ? f.focus.map(String).join(',') : '';
  data.zoom = String(f.zoom);
}

export function showFrame(reply) {
  if (reply.generation === 'video') {
    pour.videoFrame(reply.buffer);
    return;
  }
  if (reply.generation !== pour.generation) {
    // Asked for before the pour started again: its colours or frame are gone.
    if (!pour.spare) pour.spare = reply.buffer;
    return;
  }
  pour.pending = false;
  if (state() === 'preparing') return; // a frame of the pour before a new pre-run
  const started = performance.now();
  const pixels = new ImageData(new Uint8ClampedArray(reply.buffer), canvas.width, canvas.height);
  context.putImageData(pixels, 0, 0);
  if (pour.last) pour.spare = pour.last.data.buffer;
  pour.last = pixels;
  pour.shown = reply.frame;
  document.body.dataset.frame = String(reply.frame);
  if (pour.reframed) {
    // The first frame coloured with the new framing (for people and tests).
    pour.reframed = false;
    if (pour.reframedAt) pour.stats.reframeMs = performance.now() - pour.reframedAt;
    pour.stats.reframeFrameMs = reply.milliseconds;
    document.body.dataset.reframed = String(pour.reframes);
  }
  if (pour.photoChosenAt) {
    pour.stats.photoMs = performance.now() - pour.photoChosenAt;
    pour.photoChosenAt = 0;
  }
  showFraming();
  const stats = pour.stats;
  stats.frames += 1;
  stats.fillMs += reply.milliseconds;
  stats.drawMs += performance.now() - started;
  // From the page's load (its navigation's start), as a visitor waits for it.
  if (stats.firstFrameMs === null) stats.firstFrameMs = performance.now();
  if (reply.frame === sharpestFrame && options.hold && !pour.recorder) setState('held');
}
