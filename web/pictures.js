// The picture the pour shows: how it is framed, and a photo chosen or
// dropped, checked by the core, its faces found, coloured on the pre-run and
// shown in the preview.
import { clearMessage, shortName, showMessage, showNote } from './notes.js';
import { $, options, pour, worker } from './page.js';
import { readPhoto } from './photo.js';
import { stopRecording } from './saving.js';

// The framing a picture starts with. The link's fit, focus and zoom frame
// the picture it was opened with, the program's own, which covers the frame
// as it always has unless the link says how to frame it; every photo starts
// at its own automatic framing (or the link's fit), as on the desktop.
export function framingFor(picture) {
  if (picture === pour.defaultPicture) {
    const own = options.fit === 'auto' && !options.focus;
    return { fit: own ? 'cover' : options.fit, focus: options.focus, zoom: options.zoom };
  }
  return { fit: options.fit, focus: null, zoom: 1 };
}
export const framing = () => pour.framing || framingFor(pour.picture);

// The worker's copy of a picture is its own: the page keeps the photo for the next pre-run.
export function copyOf(picture) {
  return picture.file ? { file: picture.file.slice(0), faces: picture.faces } : { ...picture, rgba: picture.rgba.slice(0) };
}

// The core's checks of a picture file, in the worker.
export const checks = new Map();
let checkCount = 0;
function checkInCore(bytes) {
  return new Promise((resolve) => {
    checkCount += 1;
    checks.set(checkCount, resolve);
    const copy = bytes.slice(0);
    worker.postMessage({ type: 'check', id: checkCount, bytes: copy }, [copy]);
  });
}

// The face search, in a worker of its own (faces-worker.js): started once
// the first pour plays, so that the first frame does not wait for it. If it
// cannot load or stops, every photo asked about and every later one is
// framed without faces, as the desktop frames one when its detector cannot
// load, and one message says so.
const faceSearch = { worker: null, asked: new Map(), count: 0, failed: null, told: false };
function faceSearchFailed(message) {
  if (faceSearch.failed) return;
  faceSearch.failed = message;
  document.body.dataset.faceSearch = 'failed';
  for (const resolve of faceSearch.asked.values()) resolve({ error: message });
  faceSearch.asked.clear();
}
export function startFaceSearch() {
  if (faceSearch.worker) return;
  const started = performance.now();
  faceSearch.worker = new Worker('faces-worker.js');
  faceSearch.worker.onmessage = ({ data }) => {
    if (data.type === 'loaded') {
      pour.stats.facesLoadMs = performance.now() - started;
      document.body.dataset.faceSearch = 'ready';
      return;
    }
    const resolve = faceSearch.asked.get(data.id);
    if (!resolve) {
      // An error with no photo of its own: the search did not load.
      if (data.type === 'error') faceSearchFailed(data.message);
      return;
    }
    faceSearch.asked.delete(data.id);
    if (data.type === 'faces') pour.stats.facesMs = data.milliseconds;
    resolve(data.type === 'faces' ? data.faces : { error: data.message });
  };
  faceSearch.worker.onerror = (event) => {
    event.preventDefault();
    faceSearchFailed(event.message || 'the face search stopped');
  };
  faceSearch.worker.postMessage({ type: 'load' });
}

// The faces of a decoded picture, largest first, as the desktop finds them;
// none when fit is not auto (they frame nothing then); null when the search
// failed.
async function facesOf(picture) {
  if (options.fit !== 'auto') return [];
  startFaceSearch();
  let rgba = picture.rgba;
  let { width, height } = picture;
  if (!rgba) {
    // A plain BMP, which the core reads itself: the browser's pixels of it, for the search.
    const bitmap = await createImageBitmap(new Blob([picture.file]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    ({ width, height } = bitmap);
    const context = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    bitmap.close();
    rgba = context.getImageData(0, 0, width, height).data.buffer;
  }
  const answer = faceSearch.failed
    ? { error: faceSearch.failed }
    : await new Promise((resolve) => {
      const copy = rgba.slice(0);
      const id = ++faceSearch.count;
      faceSearch.asked.set(id, resolve);
      faceSearch.worker.postMessage({ type: 'find', id, rgba: copy, width, height }, [copy]);
    });
  if (answer.error) {
    // Framed as a photo without a face, as the desktop does when its detector cannot load.
    if (!faceSearch.told) showNote(`No face search: ${answer.error}`);
    faceSearch.told = true;
    return null;
  }
  return answer;
}

// What the automatic framing of a photo went by, once it is shown.
export function faceNote(picture, framing) {
  if (!picture.faces || framing.fit !== 'auto' || framing.focus) return '';
  const count = picture.faces.length;
  if (count === 0) return 'no face found: tap the face on the preview';
  return count === 1 ? 'face found' : `${count} faces`;
}

// A photo, chosen or dropped: decoded here, and coloured on the pre-run
// already recorded (the seed and scale are the same, so only the colours
// change). One chosen while a pre-run is being prepared waits for it; a
// later choice replaces it.
let choices = 0;
export async function usePhoto(file) {
  if (!file) return;
  if (pour.encoding) {
    showMessage(`Wait for the video to be saved, then choose ${file.name} again.`);
    return;
  }
  const choice = ++choices;
  const chosenAt = performance.now();
  clearMessage();
  if (!pour.prepared) showMessage(`${shortName(file.name)} is poured as soon as this pour is prepared.`);
  let picture;
  try {
    picture = await readPhoto(file, checkInCore);
  } catch (error) {
    if (choice === choices) showMessage(error.message.replace(file.name, shortName(file.name)));
    return;
  }
  if (choice !== choices) return; // a later choice replaces this one
  picture.faces = await facesOf(picture);
  if (choice !== choices) return;
  document.body.dataset.faces = JSON.stringify(picture.faces || []);
  if (!pour.prepared) {
    pour.waiting = { picture, file, chosenAt: 0 };
    return;
  }
  recolor({ picture, file, chosenAt });
}

export function recolor(photo) {
  stopRecording(false);
  const framing = framingFor(photo.picture);
  pour.incoming.push({ ...photo, epoch: pour.epoch });
  worker.postMessage({ type: 'recolor', picture: copyOf(photo.picture), framing, epoch: pour.epoch });
}

export function showPreview(file) {
  const image = $('preview-image');
  if (image.src) URL.revokeObjectURL(image.src);
  image.src = URL.createObjectURL(file);
  $('preview').hidden = false;
}

// A photo chosen with the button or dropped anywhere on the page.
export function listenForPhotos() {
  $('photo').addEventListener('change', (event) => {
    usePhoto(event.target.files[0]);
    event.target.value = ''; // the same file chosen again is a change too
  });
  let dragDepth = 0;
  document.addEventListener('dragenter', (event) => {
    if (![...event.dataTransfer.types].includes('Files')) return;
    dragDepth += 1;
    $('drop').hidden = false;
  });
  document.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) $('drop').hidden = true;
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    $('drop').hidden = true;
    usePhoto(event.dataTransfer.files[0]);
  });
}
