// The picture the pour shows: how it is framed, and a photo chosen or
// dropped, checked by the core, its faces found, coloured on the pre-run and
// shown in the preview.
import { showMessage } from './notes.js';
import { $, options, pour, worker } from './page.js';
import { readPhoto } from './photo.js';
import { stopRecording } from './saving.js';

// The default picture is the program's own: it covers the frame as it always
// has, unless the options say how to frame it; a photo is framed by the options.
export function framing() {
  return framingFor(pour.picture);
}
function framingFor(picture) {
  const own = picture === pour.defaultPicture && options.fit === 'auto' && !options.focus;
  return { fit: own ? 'cover' : options.fit, focus: options.focus, zoom: options.zoom };
}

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
// the first pour plays, so that the first frame does not wait for it.
const faceSearch = { worker: null, asked: new Map(), count: 0 };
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
    faceSearch.asked.delete(data.id);
    if (data.type === 'faces') pour.stats.facesMs = data.milliseconds;
    resolve(data.type === 'faces' ? data.faces : { error: data.message });
  };
  faceSearch.worker.postMessage({ type: 'load' });
}

// The faces of a decoded picture, largest first, as the desktop finds them;
// none when fit is not auto (they frame nothing then).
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
  const copy = rgba.slice(0);
  const id = ++faceSearch.count;
  const answer = await new Promise((resolve) => {
    faceSearch.asked.set(id, resolve);
    faceSearch.worker.postMessage({ type: 'find', id, rgba: copy, width, height }, [copy]);
  });
  if (answer.error) {
    // Framed as a photo without a face, as the desktop does when its detector cannot load.
    showMessage(`No face search: ${answer.error}`);
    return [];
  }
  return answer;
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
  if (!pour.prepared) showMessage(`${file.name} is poured as soon as this pour is prepared.`);
  let picture;
  try {
    picture = await readPhoto(file, checkInCore);
  } catch (error) {
    if (choice === choices) showMessage(error.message);
    return;
  }
  if (choice !== choices) return; // a later choice replaces this one
  picture.faces = await facesOf(picture);
  if (choice !== choices) return;
  document.body.dataset.faces = JSON.stringify(picture.faces);
  if (!pour.prepared) {
    pour.waiting = { picture, file };
    return;
  }
  recolor({ picture, file });
}

export function recolor(photo) {
  showMessage('');
  stopRecording(false);
  pour.incoming.push(photo);
  const { picture } = photo;
  worker.postMessage({ type: 'recolor', picture: copyOf(picture), framing: framingFor(picture) });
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
