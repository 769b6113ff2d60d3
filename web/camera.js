// A photo from the camera, or pasted: poured as a chosen photo is (its
// faces found, framed, on the pre-run already made), named "camera" or
// "pasted". On a touch screen the phone's own camera takes it (a file input
// with capture); elsewhere a preview of the camera with a button that takes
// the picture. No camera stays on once the picture is taken or the preview
// is closed.
import { showMessage } from './notes.js';
import { $ } from './page.js';
import { usePhoto } from './pictures.js';

const touchScreen = () => matchMedia('(hover: none) and (pointer: coarse)').matches;
const named = (blob, name) => new File([blob], name, { type: blob.type });

let stream = null;

// The camera off at once, and the preview closed (its close event comes later).
function closePreview() {
  for (const track of stream?.getTracks() ?? []) track.stop();
  stream = null;
  $('camera-video').srcObject = null;
  $('camera-take').disabled = true;
  if ($('camera-preview').open) $('camera-preview').close();
}

// What the user is told when there is no picture to take.
function cameraProblem(error) {
  switch (error?.name) {
    case 'NotAllowedError':
    case 'SecurityError':
      return 'The camera is not allowed for this page: allow it in the browser, or choose a photo.';
    case 'NotFoundError':
    case 'OverconstrainedError':
      return 'No camera was found: choose a photo instead.';
    case 'NotReadableError':
    case 'AbortError':
      return 'The camera is busy or could not start: close what uses it, or choose a photo.';
    default:
      return `The camera could not start${error?.message ? `: ${error.message}` : ''}.`;
  }
}

async function openPreview() {
  if (stream) return;
  const dialog = $('camera-preview');
  let opened;
  try {
    opened = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'user' }, audio: false });
  } catch (error) {
    showMessage(cameraProblem(error));
    return;
  }
  stream = opened;
  const video = $('camera-video');
  video.srcObject = stream;
  $('camera-take').disabled = true;
  dialog.showModal();
  try {
    await video.play();
    $('camera-take').disabled = false;
  } catch (error) {
    if (stream === opened) {
      closePreview();
      showMessage(cameraProblem(error));
    }
  }
}

// The picture the preview shows, as the camera gives it, as a PNG.
async function takePicture() {
  const video = $('camera-video');
  if (!stream || !video.videoWidth) return;
  const canvas = new OffscreenCanvas(video.videoWidth, video.videoHeight);
  canvas.getContext('2d').drawImage(video, 0, 0);
  closePreview(); // the camera off before the picture is encoded
  usePhoto(named(await canvas.convertToBlob({ type: 'image/png' }), 'camera'));
}

export function listenForCamera() {
  const button = $('camera');
  const input = $('camera-input');
  const preview = !!navigator.mediaDevices?.getUserMedia;
  // Shown where one of the two ways can work: the file input needs a touch screen to offer its camera.
  button.hidden = !preview && !touchScreen();
  button.addEventListener('click', () => {
    if (touchScreen()) input.click();
    else if (preview) openPreview();
    else showMessage('This browser gives the page no camera: choose a photo instead.');
  });
  input.addEventListener('change', () => {
    const file = input.files[0];
    input.value = '';
    if (file) usePhoto(named(file, 'camera'));
  });
  $('camera-take').addEventListener('click', takePicture);
  $('camera-close').addEventListener('click', closePreview);
  // Closed by Escape too.
  $('camera-preview').addEventListener('close', closePreview);
}

// An image pasted anywhere on the page (Ctrl+V, Cmd+V, or the browser's menu).
export function listenForPaste() {
  document.addEventListener('paste', (event) => {
    const items = [...(event.clipboardData?.items ?? [])];
    const file = items.find((item) => item.kind === 'file' && item.type.startsWith('image/'))?.getAsFile();
    if (!file) return;
    event.preventDefault();
    usePhoto(named(file, 'pasted'));
  });
}
