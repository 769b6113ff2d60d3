// The page's side of the service worker (sw.js): registered once the first
// pour plays, so that the first frame waits for nothing more than it did,
// and the photo a phone shared into the installed page, asked for when the
// page opens with the worker's marker.
import { showMessage } from './notes.js';
import { usePhoto } from './pictures.js';

const playing = () => ['pouring', 'paused', 'held'].includes(document.body.dataset.state) && Number(document.body.dataset.frame) > 0;

// Keeps the site for offline use once the first frame is on the canvas;
// data-offline="ready" once the worker holds all of it.
export function keepOffline() {
  if (!('serviceWorker' in navigator)) return; // not a secure context, or a browser without them
  const register = async () => {
    try {
      await navigator.serviceWorker.register('sw.js');
      await navigator.serviceWorker.ready;
      document.body.dataset.offline = 'ready';
    } catch {
      // The page works as it did; it is not kept for offline use.
      document.body.dataset.offline = 'unavailable';
    }
  };
  if (playing()) {
    register();
    return;
  }
  const watch = new MutationObserver(() => {
    if (!playing()) return;
    watch.disconnect();
    register();
  });
  watch.observe(document.body, { attributes: true, attributeFilter: ['data-state', 'data-frame'] });
}

// A photo shared into the page: the worker redirected the share here with
// ?shared=photo and keeps the photo until asked (once).
export async function receiveSharedPhoto() {
  if (new URLSearchParams(location.search).get('shared') !== 'photo' || !navigator.serviceWorker?.controller) return;
  let response;
  try {
    response = await fetch('shared-photo');
  } catch {
    response = null;
  }
  if (!response?.ok) {
    showMessage('The shared photo did not reach the page: share it again.');
    return;
  }
  const name = decodeURIComponent(response.headers.get('X-Photo-Name') || 'shared');
  const blob = await response.blob();
  usePhoto(new File([blob], name, { type: blob.type }));
}
