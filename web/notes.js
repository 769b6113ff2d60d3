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

export function showMessage(text) {
  const message = $('message');
  message.textContent = text;
  message.hidden = !text;
  if (text) showNote(text);
}

export function showFacts() {
  $('seed').textContent = String(options.seed);
  $('scale').textContent = String(options.scale);
  const query = queryOf(options);
  $('link').href = `${location.pathname}${query}`;
  history.replaceState(null, '', query);
}
