// The page's options from its query string, checked as the desktop checks its
// command line: seed, scale (1 to 4), hold (on unless hold=0), fit, focus and zoom. A bad value
// is reported and left at its default, so that the page still pours.

export const maxSeed = 0xffffffff;

function randomSeed() {
  return crypto.getRandomValues(new Uint32Array(1))[0];
}

// A number as the desktop prints one (the shortest form that reads back the same double).
const decimal = /^(\d+\.?\d*|\.\d+)(e[-+]?\d+)?$/i;

function wholeNumber(text) {
  return /^\d+$/.test(text) ? Number(text) : NaN;
}

// { options, problems }: options always complete, problems one line each.
export function parseOptions(search) {
  const query = new URLSearchParams(search);
  const problems = [];
  const options = { seed: randomSeed(), seedGiven: false, scale: 1, hold: true, fit: 'auto', focus: null, zoom: 1 };

  if (query.has('seed')) {
    const seed = wholeNumber(query.get('seed'));
    if (seed >= 0 && seed <= maxSeed) {
      options.seed = seed;
      options.seedGiven = true;
    } else {
      problems.push(`seed: '${query.get('seed')}' is not a whole number from 0 to ${maxSeed}`);
    }
  }
  if (query.has('scale')) {
    const scale = wholeNumber(query.get('scale'));
    if (scale >= 1 && scale <= 4) options.scale = scale;
    else problems.push(`scale: '${query.get('scale')}' is not 1, 2, 3 or 4`);
  }
  // The page keeps the picture by default; hold=0 lets the pile pour on, as the desktop does.
  if (query.has('hold')) options.hold = query.get('hold') !== '0';
  if (query.has('square')) options.square = query.get('square') === '1' || query.get('square') === ''; // as --square
  if (query.has('fit')) {
    const fit = query.get('fit');
    if (['auto', 'cover', 'contain'].includes(fit)) options.fit = fit;
    else problems.push(`fit: '${fit}' is not auto, cover or contain`);
  }
  if (query.has('zoom')) {
    const text = query.get('zoom');
    const zoom = decimal.test(text) ? Number(text) : NaN;
    if (zoom >= 0.1 && zoom <= 10) options.zoom = zoom;
    else problems.push(`zoom: '${text}' is not a number from 0.1 to 10`);
  }
  if (query.has('focus')) {
    const text = query.get('focus');
    const parts = text.split(',');
    const focus = parts.length === 2 && parts.every((p) => decimal.test(p)) ? parts.map(Number) : null;
    if (!focus || !focus.every((v) => v >= 0 && v <= 1)) {
      problems.push(`focus: '${text}' is not X,Y with both from 0 to 1`);
    } else if (options.fit !== 'auto') {
      problems.push(`focus frames the picture itself and cannot go with fit=${options.fit}`);
    } else {
      options.focus = focus;
    }
  }
  return { options, problems };
}

// The query string that reproduces a pour: the same seed and options.
export function queryOf(options) {
  const query = new URLSearchParams();
  query.set('seed', String(options.seed));
  if (options.scale !== 1) query.set('scale', String(options.scale));
  if (!options.hold) query.set('hold', '0');
  if (options.square) query.set('square', '1');
  if (options.fit !== 'auto') query.set('fit', options.fit);
  if (options.focus) query.set('focus', options.focus.map(String).join(','));
  if (options.zoom !== 1) query.set('zoom', String(options.zoom));
  return `?${query}`;
}

export function newSeed(current) {
  let seed = current;
  while (seed === current) seed = randomSeed();
  return seed;
}
