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

function setFraming(framing) {
  const focus = framing.focus;
  core._pt_set_framing(fitCode(framing.fit), focus ? 1 : 0, focus ? focus[0] : 0, focus ? focus[1] : 0, framing.zoom);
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
  prepare(message) {
    setPicture(message.picture);
    setFraming(message.framing);
    const started = performance.now();
    shownPercent = -1;
    const framed = core._pt_prepare(message.seed >>> 0);
    if (framed < 0) throw new Error('the pre-run could not run');
    return { type: 'prepared', seed: message.seed, hash: core.UTF8ToString(core._pt_hash()),
      milliseconds: performance.now() - started, note: regionNote(framed) };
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
    return { type: 'recolored', note: regionNote(framed) };
  },
  reframe(message) {
    setFraming(message.framing);
    const framed = core._pt_reframe();
    if (framed < 0) throw new Error('nothing to frame yet');
    return { type: 'reframed', note: regionNote(framed) };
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
    if (answer.reply) postMessage(answer.reply, answer.transfer);
    else postMessage(answer);
  } catch (error) {
    postMessage({ type: 'error', about: message.type, id: message.id, message: String(error.message || error) });
  }
};
