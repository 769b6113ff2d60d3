// "Share video", where the browser can share an MP4 (the Web Share API,
// level 2). A browser lets a page share only within a few seconds of a tap,
// and the video takes longer than that to make: so the first tap makes it
// (with the bar "Save video" shows), and a tap once it is made shares it.
// Should the making end while the tap still counts, it is shared at once.
import { showMessage, showNote } from './notes.js';
import { $, pour } from './page.js';
import { videoBlob } from './saving.js';

const canShareFiles = (files) => {
  try {
    return navigator.canShare({ files });
  } catch {
    return false;
  }
};

let made = null; // { file, query, picture }: the video of the pour that the link and picture name
let making = false;

// The same pour: the same link (seed, scale and framing) and the same picture.
const current = () => made && made.query === location.search && made.picture === pour.picture;

function showButton() {
  const button = $('share');
  button.disabled = making || document.body.dataset.state === 'preparing';
  button.dataset.video = current() ? 'made' : making ? 'making' : 'none';
  if (!making) button.textContent = 'Share video';
}

async function share() {
  const { file } = made;
  if (!canShareFiles([file])) {
    showMessage(`This browser cannot share ${file.name}: Save video keeps it instead.`);
    return;
  }
  try {
    await navigator.share({ files: [file] });
  } catch (error) {
    if (error.name === 'AbortError') return; // the user closed the share sheet
    if (error.name === 'NotAllowedError') showNote('tap Share video again to share it');
    else showMessage(`The video could not be shared: ${error.message || error}`);
  }
}

async function makeThenShare() {
  if (current()) {
    share();
    return;
  }
  if (making) return;
  const query = location.search;
  const picture = pour.picture;
  making = true;
  showButton();
  const button = $('share');
  const progress = $('video-progress');
  button.textContent = 'Making video…';
  progress.hidden = false;
  progress.value = 0;
  let result = null;
  try {
    if (document.body.dataset.state !== 'preparing' && !pour.recorder)
      result = await videoBlob({
        onProgress: (done) => {
          progress.value = done;
          button.textContent = `Making video ${Math.floor(done * 100)}%`;
        },
      });
  } catch (error) {
    showMessage(`The video could not be made: ${error.message || error}`);
  } finally {
    progress.hidden = true;
    making = false;
  }
  if (result) made = { file: new File([result.blob], result.name, { type: result.blob.type }), query, picture };
  showButton();
  if (!current()) return; // not made, or the pour changed meanwhile
  if (navigator.userActivation?.isActive) share();
  else showNote('the video is made: tap Share video to share it');
}

export function listenForShare() {
  const probe = new File([new Uint8Array(8)], 'pourtrait.mp4', { type: 'video/mp4' });
  const able = typeof navigator.share === 'function' && typeof navigator.canShare === 'function' &&
    typeof VideoEncoder !== 'undefined' && canShareFiles([probe]);
  if (!able) return; // the button stays hidden
  const button = $('share');
  button.hidden = false;
  button.addEventListener('click', makeThenShare);
  // Enabled and named with the page's state and link.
  new MutationObserver(showButton).observe(document.body, { attributes: true, attributeFilter: ['data-state', 'data-photo', 'data-focus'] });
  showButton();
}
