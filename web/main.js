// The page: options, the photo, keys and buttons, and 30 frames a second on
// the canvas. The pour itself runs in the worker (worker.js), over the same
// core as the desktop program. Each part is a module of its own (page.js
// holds what they share); this wires them and starts the page.
import { listenForGestures, listenForKeys, listenForLayout } from './controls.js';
import { onRecordingHeld } from './frames.js';
import { listenForPhotos } from './pictures.js';
import { stopRecording } from './saving.js';
import { listenToWorker, start } from './startup.js';

onRecordingHeld(stopRecording);
listenForKeys();
listenForGestures();
listenForLayout();
listenForPhotos();
listenToWorker();
start();
