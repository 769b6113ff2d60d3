// The face search's own thread: OpenCV.js (8 MB) loads here once the first
// pour plays, so that neither the first frame nor the pour's frames wait for
// it. The page sends a photo's RGBA pixels and gets its faces back.
/* global cv */
// OpenCV.js, loaded as the worker starts (later, from within a promise, it
// never finished starting in Chromium), calls onRuntimeInitialized once its
// WebAssembly runs. Its module is a thenable that resolves to itself, so it
// is handed over in an object.
importScripts('opencv.js');
const running = new Promise((resolve) => {
  if (cv.Mat) resolve({ cv });
  else cv.onRuntimeInitialized = () => resolve({ cv });
});

async function fetched(path, what) {
  const response = await fetch(path);
  if (!response.ok) throw new Error(`${what} (${path}) is missing from this site`);
  return response;
}

// The desktop's parameters (face_search.json) and cascades, then OpenCV.js.
const ready = (async () => {
  const { findFaces, loadCascades, cascadePaths } = await import('./faces.js');
  const parameters = await (await fetched('face_search.json', "the face search's parameters")).json();
  const bytes = new Map();
  for (const path of cascadePaths(parameters)) {
    const response = await fetched(`cascades/${path}`, "the face detector's cascade");
    bytes.set(path, new Uint8Array(await response.arrayBuffer()));
  }
  const opencv = (await running).cv;
  return { cv: opencv, parameters, findFaces, cascades: loadCascades(opencv, parameters, (path) => bytes.get(path)) };
})();

onmessage = async ({ data }) => {
  try {
    const started = performance.now();
    const { cv, parameters, findFaces, cascades } = await ready;
    if (data.type === 'load') {
      postMessage({ type: 'loaded', milliseconds: performance.now() - started });
      return;
    }
    const faces = findFaces(cv, parameters, cascades, new Uint8Array(data.rgba), data.width, data.height);
    postMessage({ type: 'faces', id: data.id, faces, milliseconds: performance.now() - started });
  } catch (error) {
    postMessage({ type: 'error', id: data.id, message: String(error.message || error) });
  }
};
