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

const ready = (async () => {
  const { findFaces, loadCascades, cascadeFiles } = await import('./faces.js');
  const opencv = (await running).cv;
  const names = [cascadeFiles.finding, ...cascadeFiles.confirming];
  const bytes = new Map();
  for (const name of names) {
    const response = await fetch(`cascades/${name}`);
    if (!response.ok) throw new Error(`the face detector's cascade ${name} is missing from this site`);
    bytes.set(name, new Uint8Array(await response.arrayBuffer()));
  }
  return { cv: opencv, findFaces, cascades: loadCascades(opencv, (name) => bytes.get(name)) };
})();

onmessage = async ({ data }) => {
  try {
    const started = performance.now();
    const { cv, findFaces, cascades } = await ready;
    if (data.type === 'load') {
      postMessage({ type: 'loaded', milliseconds: performance.now() - started });
      return;
    }
    const faces = findFaces(cv, cascades, new Uint8Array(data.rgba), data.width, data.height);
    postMessage({ type: 'faces', id: data.id, faces, milliseconds: performance.now() - started });
  } catch (error) {
    postMessage({ type: 'error', id: data.id, message: String(error.message || error) });
  }
};
