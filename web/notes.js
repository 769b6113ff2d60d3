// The page's words: a note over the canvas that fades, the message under
// it, and the facts of the pour (its seed, scale and link).
import { queryOf } from './options.js';
import { $, options } from './page.js';

// A note over the canvas that fades after about two seconds.
let noteTimer = 0;
export function showNote(text) {
  const note = $('note');
  note.textContent = text;
  note.classList.add('shown');
  clearTimeout(noteTimer);
  noteTimer = setTimeout(() => note.classList.remove('shown'), 2000);
}

// A note of the core's ("the pile ...") as the page's messages are written.
export const sentence = (text) => `${text.charAt(0).toUpperCase()}${text.slice(1)}.`;

// A message under the canvas (an error, or what will happen): it stays
// until the next choice, key or pour, and is not shown as a note as well.
export function showMessage(text) {
  const message = $('message');
  message.textContent = text;
  message.hidden = !text;
}
export const clearMessage = () => showMessage('');

// A file's name in a note or message: a long one loses its middle, never
// its ending (the extension), so that the reason after it still shows.
export function shortName(name, most = 40) {
  if (name.length <= most) return name;
  const dot = name.lastIndexOf('.');
  const ending = dot > 0 && name.length - dot <= 8 ? name.slice(Math.max(0, dot - 10)) : name.slice(-14);
  return `${name.slice(0, most - ending.length - 1)}…${ending}`;
}

export function showFacts() {
  $('seed').textContent = String(options.seed);
  $('scale').textContent = String(options.scale);
  const query = queryOf(options);
  $('link').href = `${location.pathname}${query}`;
  history.replaceState(null, '', query);
}
