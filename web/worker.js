// The pour's own thread: the core compiled to WebAssembly runs here, so that
// the page stays responsive through the pre-run. The page sends what to pour
// and asks for frames; this answers with their pixels.
/* global createPourtrait */
// With the page cross-origin isolated, from scale 3 on, the core built with
// threads: the desktop's helpers, one per processor the browser reports (its
// workers are made before the pre-run). Elsewhere the build without threads:
// on 2 cores the threads' build took 1.5 times as long to the first frame at
// scale 1 and 1.2 times at scale 2, and 0.8 times at scales 3 and 4.
const scale = Number(new URLSearchParams(self.location.search).get('scale')) || 1;
const threaded = scale >= 3 && self.crossOriginIsolated === true && typeof SharedArrayBuffer === 'function';
const folder = threaded ? 'threads/' : '';
importScripts(`${folder}pourtrait.js`);

let core = null;
let shownPercent = -1; // of the pre-run running, as the page was last told
let width = 0;
let height = 0;

const ready = (async () => {
  core = await createPourtrait({
    locateFile: (file) => `${folder}${file}`,
    // What each thread's worker loads: from inside a worker the core cannot tell its own address.
    mainScriptUrlOrBlob: new URL(`${folder}pourtrait.js`, self.location.href).href,
    // Progress from inside the pre-run, a message a percent: the page's bar
    // moves while it runs, and is not redrawn after every tick.
    onProgress: (share) => {
      const percent = Math.floor(share * 100);
      if (percent === shownPercent) return;
      shownPercent = percent;
      postMessage({ type: 'progress', share });
    },
  });
  postMessage({ type: 'build', threaded, processors: navigator.hardwareConcurrency });
})();

function fitCode(fit) {
  return fit === 'cover' ? 1 : fit === 'contain' ? 2 : 0;
}

// The framing the core has, as { fit, focus, zoom }: focus null or [x, y].
let framingNow = { fit: 'auto', focus: null, zoom: 1 };
function setFraming(framing) {
  const focus = framing.focus;
  core._pt_set_framing(fitCode(framing.fit), focus ? 1 : 0, focus ? focus[0] : 0, focus ? focus[1] : 0, framing.zoom);
  framingNow = { fit: framing.fit, focus: focus ? [focus[0], focus[1]] : null, zoom: framing.zoom };
}

// Where the framing puts the picture now: { scale, shiftX, shiftY, width,
// height, region: { x, y, radius } }, or null before a pre-run.
function placement() {
  const at = core._pt_placement();
  if (!at) return null;
  const v = new Float64Array(heap().buffer, at, 8);
  return { scale: v[0], shiftX: v[1], shiftY: v[2], width: v[3], height: v[4], region: { x: v[5], y: v[6], radius: v[7] } };
}

// The desktop window's framing anew, in the same doubles (runs/run_window.cpp):
// a click at a picture point (as fractions) puts it at the pile's centre at
// the size shown; the arrows move by a twentieth of the pile's radius; each
// zoom step is 1.1 times; 0 goes back to the automatic framing. The focus
// and zoom from 0 to 1 and 0.1 to 10, as the desktop clamps them.
const minZoom = 0.1;
const maxZoom = 10;
const clamp = (v, low, high) => Math.min(high, Math.max(low, v));
function framedAnew(change, ownPicture) {
  let f = { ...framingNow };
  if (change.automatic) {
    f = { fit: ownPicture ? 'cover' : 'auto', focus: null, zoom: 1 };
    setFraming(f);
  }
  const now = placement();
  if (!now) return f;
  const coverScale = Math.max(width / now.width, height / now.height);
  const focusOnPicture = (px, py) => {
    f = { fit: 'auto', focus: [clamp(px / now.width, 0, 1), clamp(py / now.height, 0, 1)],
      zoom: clamp(now.scale / coverScale, minZoom, maxZoom) };
  };
  const focusOn = (x, y) => focusOnPicture((x + now.shiftX) / now.scale, (y + now.shiftY) / now.scale);
  if (change.at) {
    f = { fit: 'auto', focus: [clamp(change.at[0], 0, 1), clamp(change.at[1], 0, 1)],
      zoom: clamp(now.scale / coverScale, minZoom, maxZoom) };
  }
  const moveX = change.moveX || 0;
  const moveY = change.moveY || 0;
  if (moveX !== 0 || moveY !== 0) {
    const { region } = now;
    const radius = region.radius > 0 ? region.radius : height / 2;
    if (!f.focus) focusOn(region.radius > 0 ? region.x : width / 2, region.radius > 0 ? region.y : height / 2);
    const step = radius / 20 / (coverScale * f.zoom);
    f.focus = [clamp(f.focus[0] - (moveX * step) / now.width, 0, 1), clamp(f.focus[1] - (moveY * step) / now.height, 0, 1)];
  }
  if (change.zoomSteps) f.zoom = clamp(f.zoom * 1.1 ** change.zoomSteps, minZoom, maxZoom);
  return f;
}

// The framing shown as a focus and a zoom: the picture point at the pile's
// centre, at the size shown, from which a drag goes on.
function shownFraming() {
  const now = placement();
  if (!now) return null;
  if (framingNow.focus && framingNow.fit === 'auto') return { focus: framingNow.focus, zoom: framingNow.zoom };
  const { region } = now;
  const x = region.radius > 0 ? region.x : width / 2;
  const y = region.radius > 0 ? region.y : height / 2;
  const coverScale = Math.max(width / now.width, height / now.height);
  return { focus: [clamp((x + now.shiftX) / now.scale / now.width, 0, 1), clamp((y + now.shiftY) / now.scale / now.height, 0, 1)],
    zoom: clamp(now.scale / coverScale, minZoom, maxZoom) };
}

// The heap as it is now. With threads, memory grown on another thread (a
// helper, the lookahead) leaves core.HEAPU8 a view of the old, shorter
// buffer until this thread happens to refresh it, so a view is made anew
// each time from the memory itself.
function heap() {
  return core.wasmMemory ? new Uint8Array(core.wasmMemory.buffer) : core.HEAPU8;
}

function withBytes(bytes, use) {
  const at = core._malloc(bytes.length);
  if (at === 0) throw new Error('not enough memory for the picture');
  heap().set(bytes, at);
  try {
    return use(at);
  } finally {
    core._free(at);
  }
}

function setPicture(picture) {
  if (picture.rgba) {
    const rgba = new Uint8Array(picture.rgba);
    if (withBytes(rgba, (at) => core._pt_set_picture_rgba(at, picture.width, picture.height)) !== 0)
      throw new Error('the picture is too large');
  } else {
    const bytes = new Uint8Array(picture.file);
    if (withBytes(bytes, (at) => core._pt_set_picture_file(at, bytes.length)) !== 0)
      throw new Error(core.UTF8ToString(core._pt_error()));
  }
  // The faces the page's search found, framed by the desktop's rule under fit=auto.
  for (const face of picture.faces || []) core._pt_add_face(face.x, face.y, face.width, face.height);
}

// What the user is told when the picture could not be framed on the pile.
const regionNote = (framed) => (framed === 1 ? core.UTF8ToString(core._pt_region_note()) : '');

const handlers = {
  configure(message) {
    if (core._pt_configure(message.scale) !== 0) throw new Error(`cannot pour at scale ${message.scale}`);
    width = core._pt_width();
    height = core._pt_height();
    return { type: 'configured', width, height };
  },
  // Without a framing, the one the core has (a framing asked for just before stays).
  prepare(message) {
    setPicture(message.picture);
    if (message.framing) setFraming(message.framing);
    const started = performance.now();
    shownPercent = -1;
    const framed = core._pt_prepare(message.seed >>> 0);
    if (framed < 0) throw new Error('the pre-run could not run');
    return { type: 'prepared', seed: message.seed, hash: core.UTF8ToString(core._pt_hash()),
      milliseconds: performance.now() - started, note: regionNote(framed), framing: framingNow, shown: shownFraming(), placement: placement() };
  },
  check(message) {
    const bytes = new Uint8Array(message.bytes);
    const ok = withBytes(bytes, (at) => core._pt_check(at, bytes.length)) === 0;
    const [format, width, height, plain] = core.UTF8ToString(core._pt_checked()).split(' ');
    return { type: 'checked', id: message.id, ok, error: ok ? '' : core.UTF8ToString(core._pt_error()), format,
      width: Number(width), height: Number(height), plain: plain === '1' };
  },
  // A new photo on the pour already prepared: framed and coloured on its
  // record, with no new pre-run.
  recolor(message) {
    setPicture(message.picture);
    setFraming(message.framing);
    const framed = core._pt_reframe();
    if (framed < 0) throw new Error('nothing to colour yet');
    return { type: 'recolored', note: regionNote(framed), framing: framingNow, shown: shownFraming(), placement: placement() };
  },
  // Framed anew: as given (a drag), or by a change from the framing the core
  // has (a tap, the wheel, the keys), worked out here where it is current.
  reframe(message) {
    const asked = performance.now();
    setFraming(message.framing || framedAnew(message.change, message.ownPicture));
    const framed = core._pt_reframe_here();
    if (framed < 0) throw new Error('nothing to frame yet');
    return { type: 'reframed', note: regionNote(framed), framing: framingNow, shown: shownFraming(), placement: placement(),
      milliseconds: performance.now() - asked };
  },
  frame(message) {
    const started = performance.now();
    const at = core._pt_frame(message.frame);
    const bytes = width * height * 4;
    // The page hands its spent buffers back, so that frames do not churn memory.
    const buffer = message.buffer && message.buffer.byteLength === bytes ? message.buffer : new ArrayBuffer(bytes);
    new Uint8Array(buffer).set(heap().subarray(at, at + bytes));
    return { reply: { type: 'frame', frame: message.frame, generation: message.generation, buffer,
      milliseconds: performance.now() - started },
      transfer: [buffer] };
  },
};

onmessage = async (event) => {
  await ready;
  const message = event.data;
  try {
    const answer = handlers[message.type](message);
    // The page's mark of the pour a reply belongs to comes back with it.
    if (answer.reply) postMessage({ ...answer.reply, epoch: message.epoch }, answer.transfer);
    else postMessage({ ...answer, epoch: message.epoch });
  } catch (error) {
    postMessage({ type: 'error', about: message.type, id: message.id, epoch: message.epoch, generation: message.generation,
      message: String(error.message || error) });
  }
};
