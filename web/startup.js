// Start-up: the pre-run for the seed and picture, the worker's replies, and
// the first pour, of the default picture.
import { askForFrame, restart, setState, sharpestFrame, showFrame, state } from './frames.js';
import { sentence, showFacts, showMessage } from './notes.js';
import { $, canvas, context, options, problems, pour, worker } from './page.js';
import { checks, copyOf, framing, recolor, showPreview, startFaceSearch } from './pictures.js';

// A new pre-run for the current seed and picture.
export function prepare() {
  pour.prepared = false;
  pour.stats.preRuns += 1;
  setState('preparing');
  $('progress').value = 0;
  $('percent').textContent = 'preparing the pour: 0%';
  pour.pending = false;
  pour.startedAt = performance.now();
  showFacts();
  const picture = pour.picture;
  // The worker's copy is its own: the page keeps the photo for the next pre-run.
  worker.postMessage({ type: 'prepare', seed: options.seed, picture: copyOf(picture), framing: framing() });
}

export function listenToWorker() {
  worker.onmessage = ({ data }) => {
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
        break;
      }
      case 'prepared':
        document.body.dataset.hash = data.hash;
        document.body.dataset.seed = String(data.seed);
        pour.stats.preparedMs = data.milliseconds;
        pour.prepared = true;
        if (data.note) showMessage(sentence(data.note));
        restart();
        if (options.fit === 'auto') setTimeout(startFaceSearch, 1000); // ready for a photo, once the pour plays
        if (pour.waiting) {
          recolor(pour.waiting);
          pour.waiting = null;
        }
        break;
      case 'recolored': {
        const { picture, file } = pour.incoming.shift();
        pour.picture = picture;
        pour.photoName = file.name;
        showPreview(file);
        document.body.dataset.photo = file.name;
        if (data.note) showMessage(sentence(data.note));
        restart();
        break;
      }
      case 'reframed':
        pour.reframed = true;
        if (data.note) showMessage(sentence(data.note));
        if (pour.shown <= sharpestFrame && state() !== 'pouring') {
          // Held or paused: show the same frame with the new colours at once.
          askForFrame(pour.shown);
        } else {
          restart();
        }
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
          showMessage(`${pour.incoming.shift().file.name}: ${data.message}`);
          break;
        }
        showMessage(pour.photoName ? `${pour.photoName}: ${data.message}` : data.message);
        if (data.about === 'prepare' && pour.picture !== pour.defaultPicture) {
          pour.picture = pour.defaultPicture;
          pour.photoName = null;
          $('preview').hidden = true;
          prepare();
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
  pour.picture = pour.defaultPicture;
  prepare();
}
