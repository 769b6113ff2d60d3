// Start-up: the pre-run for the seed and picture, the worker's replies, and
// the first pour, of the default picture.
import { askForFrame, restart, setState, showFrame, state } from './frames.js';
import { sentence, shortName, showFacts, showMessage, showNote } from './notes.js';
import { $, canvas, context, options, problems, pour, worker } from './page.js';
import { checks, copyOf, faceNote, framing, framingFor, recolor, showPreview, startFaceSearch } from './pictures.js';

// The time left in the desktop's words (runs/run_window.cpp): from the rate
// so far, once enough is done for it to mean something.
function timeLeft(share, secondsSoFar) {
  if (share < 0.05 || secondsSoFar < 0.5) return '';
  const left = (secondsSoFar * (1 - share)) / share;
  return left < 1 ? 'less than a second left' : `about ${Math.round(left)} s left`;
}

// A new pre-run for the current seed and picture. Replies about the pour
// before it are dropped: a photo still on its way to be coloured on that
// pour waits for this one instead.
export function prepare({ picture = pour.picture } = {}) {
  pour.epoch += 1;
  if (pour.incoming.length) {
    pour.waiting ||= pour.incoming[pour.incoming.length - 1];
    pour.incoming = [];
  }
  pour.prepared = false;
  pour.stats.preRuns += 1;
  setState('preparing');
  $('progress').value = 0;
  $('percent').textContent = 'preparing the pour: 0%';
  $('left').textContent = '';
  pour.pending = false;
  pour.startedAt = performance.now();
  // The old frame goes: the canvas is the pour's background while it is prepared.
  context.fillStyle = 'rgb(25, 25, 25)';
  context.fillRect(0, 0, canvas.width, canvas.height);
  showFacts();
  pour.picture = picture;
  // A framing asked for just before (and not yet answered) is the worker's to keep.
  const keep = picture === pour.framedPicture && pour.reframing > 0;
  if (picture !== pour.framedPicture) pour.framing = framingFor(picture);
  pour.framedPicture = picture;
  // The worker's copy is its own: the page keeps the photo for the next pre-run.
  worker.postMessage({ type: 'prepare', seed: options.seed, picture: copyOf(picture), framing: keep ? null : framing(),
    epoch: pour.epoch });
}

// The worker's word on the framing it now has.
function framedAs(data) {
  pour.framing = data.framing;
  pour.view = data.shown;
  pour.placement = data.placement; // where the picture is on the frame: scale, shifts, the pile's region
}

export function listenToWorker() {
  worker.onmessage = ({ data }) => {
    if (data.type === 'reframed' || (data.type === 'error' && data.about === 'reframe')) pour.reframing -= 1;
    // About a pour before the one being prepared (or shown): its picture and framing are gone.
    const stale = data.epoch !== undefined && data.epoch !== pour.epoch;
    if (stale && data.type !== 'progress') {
      if (data.type === 'frame' && !pour.spare) pour.spare = data.buffer;
      return;
    }
    switch (data.type) {
      case 'build':
        document.body.dataset.threads = data.threaded ? String(data.processors) : '0';
        break;
      case 'configured':
        canvas.width = data.width;
        canvas.height = data.height;
        context.fillStyle = 'rgb(25, 25, 25)'; // the frame's background, until the first frame
        context.fillRect(0, 0, canvas.width, canvas.height);
        break;
      case 'progress': {
        $('progress').value = data.share;
        $('percent').textContent = `preparing the pour: ${Math.floor(data.share * 100)}%`;
        $('left').textContent = timeLeft(data.share, (performance.now() - pour.startedAt) / 1000);
        break;
      }
      case 'prepared':
        document.body.dataset.hash = data.hash;
        document.body.dataset.seed = String(data.seed);
        pour.stats.preparedMs = data.milliseconds;
        pour.prepared = true;
        framedAs(data);
        restart();
        if (data.note) showNote(sentence(data.note));
        if (options.fit === 'auto') setTimeout(startFaceSearch, 1000); // ready for a photo, once the pour plays
        if (pour.waiting) {
          recolor(pour.waiting);
          pour.waiting = null;
        }
        break;
      case 'recolored': {
        const { picture, file, chosenAt } = pour.incoming.shift();
        pour.picture = picture;
        pour.framedPicture = picture;
        pour.photoName = file.name;
        pour.photoChosenAt = chosenAt;
        framedAs(data);
        showPreview(file);
        document.body.dataset.photo = file.name;
        restart();
        if (data.note) showNote(sentence(data.note));
        else if (faceNote(picture, data.framing)) showNote(faceNote(picture, data.framing));
        break;
      }
      case 'reframed':
        pour.stats.reframeWorkMs = data.milliseconds;
        framedAs(data);
        pour.reframed = true;
        if (data.note) showNote(sentence(data.note));
        // The pour stays where it is, in its new colours: held or paused, the same frame is shown again.
        if (state() !== 'pouring' && !pour.pending) askForFrame(pour.shown);
        break;
      case 'frame':
        showFrame(data);
        break;
      case 'checked':
        checks.get(data.id)(data);
        checks.delete(data.id);
        break;
      case 'error':
        if (data.about === 'check') {
          checks.get(data.id)({ ok: false, format: '', error: data.message });
          checks.delete(data.id);
          break;
        }
        if (data.about === 'recolor') {
          // The pour goes on with the picture it had.
          showMessage(`${shortName(pour.incoming.shift().file.name)}: ${data.message}`);
          break;
        }
        // A frame that did not come is asked for again at the next tick.
        if (data.about === 'frame' && data.generation === pour.generation) pour.pending = false;
        showMessage(pour.photoName ? `${shortName(pour.photoName)}: ${data.message}` : data.message);
        if (data.about === 'prepare' && pour.picture !== pour.defaultPicture) {
          pour.photoName = null;
          $('preview').hidden = true;
          prepare({ picture: pour.defaultPicture });
        }
        break;
      default:
        break;
    }
  };
  worker.onerror = (event) => showMessage(`The pour stopped: ${event.message}`);
}

export async function start() {
  showFacts();
  if (problems.length) showMessage(problems.join('; '));
  setState('preparing');
  worker.postMessage({ type: 'configure', scale: options.scale });
  const response = await fetch('source.bmp');
  if (!response.ok) {
    showMessage('The default picture (source.bmp) is missing from this site.');
    return;
  }
  pour.defaultPicture = { file: await response.arrayBuffer() };
  prepare({ picture: pour.defaultPicture });
}
