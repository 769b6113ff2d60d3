// The page: options, the photo, keys and buttons, and 30 frames a second on
// the canvas. The pour itself runs in the worker (worker.js), over the same
// core as the desktop program. Each part is a module of its own (page.js
// holds what they share); this wires them and starts the page.
import { listenForCamera, listenForPaste } from './camera.js';
import { listenForGestures, listenForKeys, listenForLayout } from './controls.js';
import { onRecordingHeld } from './frames.js';
import { listenForPhotos } from './pictures.js';
import { stopRecording } from './saving.js';
import { listenForShare } from './share.js';
import { listenToWorker, start } from './startup.js';
import { keepOffline, receiveSharedPhoto } from './sw-bridge.js';

onRecordingHeld(stopRecording);
listenForKeys();
listenForGestures();
listenForLayout();
listenForPhotos();
listenForCamera();
listenForPaste();
listenForShare();
receiveSharedPhoto(); // before start() writes the pour's own link over the address
keepOffline();
listenToWorker();
start();
