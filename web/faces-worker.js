// The face search's own thread: OpenCV.js (8 MB) loads here once the first
// pour plays, so that neither the first frame nor the pour's frames wait for
// it. The page sends a photo's RGBA pixels and gets its faces back.
// The core (its build without threads) turns the copies searched for heads
// that lean, as the desktop's search turns them.
/* global cv, createPourtrait */
// OpenCV.js, loaded as the worker starts (later, from within a promise, it
// never finished starting in Chromium), calls onRuntimeInitialized once its
// WebAssembly runs. Its module is a thenable that resolves to itself, so it
// is handed over in an object.
importScripts('opencv.js', 'pourtrait.js');
const running = new Promise((resolve) => {
  if (cv.Mat) resolve({ cv });
  else cv.onRuntimeInitialized = () => resolve({ cv });
});

async function fetched(path, what) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${what} (${path}) is missing from this site`);
  return response;
}

// A turned copy of OpenCV.js's grey Mat `grey`, made by the core: { mat,
// back(x, y) }, back giving where a point of it lies in the (halved) grey copy.
function turnWith(core, opencv) {
  return (grey, degrees, halved) => {
    const bytes = grey.rows * grey.cols;
    const at = core._malloc(bytes);
    if (at === 0) throw new Error('not enough memory for the face search');
    try {
      core.HEAPU8.set(grey.data.subarray(0, bytes), at);
      const out = core._pt_turned_grey(at, grey.cols, grey.rows, degrees, halved ? 1 : 0);
      if (out === 0) throw new Error('the face search could not turn its copy');
      const width = core._pt_turned_width();
      const height = core._pt_turned_height();
      const mat = opencv.matFromArray(height, width, opencv.CV_8UC1, core.HEAPU8.subarray(out, out + width * height));
      const back = (x, y) => {
        const point = core._pt_turned_back(x, y) / 8;
        return [core.HEAPF64[point], core.HEAPF64[point + 1]];
      };
      return { mat, back };
    } finally {
      core._free(at);
    }
  };
}

// The desktop's parameters (face_search.json) and cascades, then OpenCV.js and the core.
const ready = (async () => {
  const { findFaces, loadCascades, cascadePaths } = await import('./faces.js');
  const parameters = await (await fetched('face_search.json', "the face search's parameters")).json();
  const bytes = new Map();
  for (const path of cascadePaths(parameters)) {
    const response = await fetched(`cascades/${path}`, "the face detector's cascade");
    bytes.set(path, new Uint8Array(await response.arrayBuffer()));
  }
  const opencv = (await running).cv;
  const core = await createPourtrait({ locateFile: (file) => file });
  return {
    cv: opencv,
    parameters,
    findFaces,
    turn: turnWith(core, opencv),
    cascades: loadCascades(opencv, parameters, (path) => bytes.get(path)),
  };
})();

onmessage = async ({ data }) => {
  try {
    const started = performance.now();
    const { cv, parameters, findFaces, turn, cascades } = await ready;
    if (data.type === 'load') {
      postMessage({ type: 'loaded', milliseconds: performance.now() - started });
      return;
    }
    const faces = findFaces(cv, parameters, cascades, new Uint8Array(data.rgba), data.width, data.height, turn);
    postMessage({ type: 'faces', id: data.id, faces, milliseconds: performance.now() - started });
  } catch (error) {
    postMessage({ type: 'error', id: data.id, message: String(error.message || error) });
  }
};
