// What the page's parts share: its elements, the options from the address,
// the worker that pours, and the record of the pour.
import { parseOptions } from './options.js';

export const $ = (id) => document.getElementById(id);
export const canvas = $('pour');
export const context = canvas.getContext('2d', { alpha: false });

export const { options, problems } = parseOptions(location.search);
export const worker = new Worker(`worker.js?scale=${options.scale}`); // the build it loads depends on the scale

export const pour = {
  picture: null, // what the worker was given: null for the default sunset
  // How the picture shown is framed, as the worker last said: { fit, focus
  // (null or [x, y]), zoom }, exact doubles; and the same framing as the
  // focus and zoom shown, from which a drag goes on.
  framing: null,
  view: null,
  reframing: 0, // framings asked of the worker and not yet answered
  reframes: 0, // framings asked for, and (body's data-reframed) the ones shown
  epoch: 0, // counts the pre-runs asked for: a reply about the pour before one is dropped
  photoName: null,
  prepared: false, // a pre-run is recorded for the current seed: a photo only colours it again
  waiting: null, // a photo chosen while a pre-run was being prepared: { picture, file }
  incoming: [], // photos sent to the worker to colour the pour, in order, not yet applied
  generation: 0, // counts the starts of the pour: frames asked for before one are dropped
  encoding: false, // a video is being encoded from the worker's frames: the canvas waits
  videoFrame: null, // resolves the frame the video asked the worker for
  shown: 0, // the frame on the canvas
  pending: false, // a frame asked for and not yet come
  nextDue: 0,
  spare: null, // a spent frame buffer to hand back to the worker
  last: null, // the ImageData shown
  heldFor: 0, // frames the sharpest frame has stayed while recording
  recorder: null,
  startedAt: performance.now(),
  stats: { reframeMs: null, photoMs: null, frames: 0, fillMs: 0, drawMs: 0, firstFrameMs: null, preparedMs: null, preRuns: 0 },
};
window.pourtrait = pour; // for people poking at it, and for the tests

// A phone or tablet: no keys to hint at, and a tap where a mouse would click.
export const touchScreen = () => matchMedia('(hover: none) and (pointer: coarse)').matches;
