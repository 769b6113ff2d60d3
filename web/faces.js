// The desktop's face search (src/desktop/fence/faces.cpp), step for step, on
// OpenCV.js: the same cascades of opencv-data, the same search copy, the
// same finder and confirmers with the same parameters, the turned copies for
// heads that lean, the padded second search and every face of a group. It
// runs in the worker, on the picture's RGBA pixels, and gives boxes in the
// picture's own pixels, largest first. The parameters are the desktop's own
// file, face_search.json (`p` below, as JSON.parse gives it); the turned
// copies are the core's own (src/core/image/turn.h, compiled to WebAssembly),
// so that they hold the desktop's very pixels. A test compares the boxes found.

// The cascades' paths in opencv-data's folder, as the site keeps them under cascades/.
export const cascadePaths = (p) => [p.finding.cascade, ...p.confirming.cascades];

function searchShrink(p, width, height) {
  const shorter = Math.min(width, height);
  const longer = Math.max(width, height);
  let shrink = Math.min(p.copy.shorterSide / shorter, p.copy.longerSide / longer);
  shrink = Math.max(shrink, Math.min(p.copy.leastShorterSide / shorter, p.copy.mostLongerSide / longer));
  return Math.min(1, shrink);
}

// OpenCV's Rect & Rect: the common part, empty as 0 x 0.
function intersect(a, b) {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const w = Math.min(a.x + a.width, b.x + b.width) - x;
  const h = Math.min(a.y + a.height, b.y + b.height) - y;
  return w <= 0 || h <= 0 ? { x: 0, y: 0, width: 0, height: 0 } : { x, y, width: w, height: h };
}
const area = (r) => r.width * r.height;
const overlap = (a, b) => area(intersect(a, b)) / Math.min(area(a), area(b));
// C++'s static_cast<int> of a double: toward zero.
const int = (v) => Math.trunc(v);

// Loads the cascades from `bytesOf(path)` (Uint8Array) into OpenCV.js's
// file system: { finding, confirming: [..] }.
export function loadCascades(cv, p, bytesOf) {
  const load = (cascade) => {
    const name = cascade.split('/').pop();
    const path = `/${name}`;
    try {
      cv.FS_unlink(path);
    } catch {
      // not there yet
    }
    cv.FS_createDataFile('/', name, bytesOf(cascade), true, false, false);
    const classifier = new cv.CascadeClassifier();
    if (!classifier.load(path)) throw new Error(`cannot load the face detector's cascade ${name}`);
    return classifier;
  };
  return { finding: load(p.finding.cascade), confirming: p.confirming.cascades.map(load) };
}

// A cascade's detections, as the desktop asks for them: with their votes
// (detectMultiScale2) between two sizes, or plain above the smallest.
function detect(cv, cascade, image, scale, minSide, maxSide) {
  const found = new cv.RectVector();
  const votes = new cv.IntVector();
  try {
    const min = new cv.Size(minSide, minSide);
    if (maxSide) cascade.detectMultiScale2(image, found, votes, scale, 1, 0, min, new cv.Size(maxSide, maxSide));
    else cascade.detectMultiScale(image, found, scale, 1, 0, min);
    const out = [];
    for (let k = 0; k < found.size(); k += 1) {
      const r = found.get(k);
      out.push({ x: r.x, y: r.y, width: r.width, height: r.height, votes: maxSide ? votes.get(k) : 0 });
    }
    return out;
  } finally {
    found.delete();
    votes.delete();
  }
}

function confirmed(cv, p, cascades, grey, candidate) {
  const margin = int(candidate.width / 2);
  const around = intersect(
    { x: candidate.x - margin, y: candidate.y - margin, width: candidate.width + 2 * margin, height: candidate.height + 2 * margin },
    { x: 0, y: 0, width: grey.cols, height: grey.rows },
  );
  const enlarge = Math.max(1, p.confirming.enlargeTo / candidate.width);
  let crop = grey.roi(new cv.Rect(around.x, around.y, around.width, around.height));
  try {
    if (enlarge > 1) {
      const bigger = new cv.Mat();
      cv.resize(crop, bigger, new cv.Size(0, 0), enlarge, enlarge, cv.INTER_LINEAR);
      crop.delete();
      crop = bigger;
    }
    const side = int(candidate.width * enlarge);
    for (const cascade of cascades.confirming) {
      const found = detect(cv, cascade, crop, p.confirming.scaleFactor, int((side * p.confirming.smallestTenths) / 10),
        int((side * p.confirming.largestTenths) / 10));
      const agreed = found.some((r) => {
        const back = { x: around.x + int(r.x / enlarge), y: around.y + int(r.y / enlarge), width: int(r.width / enlarge),
          height: int(r.height / enlarge) };
        return r.votes >= p.confirming.votes && overlap(candidate, back) > p.confirming.overlap;
      });
      if (!agreed) return false;
    }
    return true;
  } finally {
    crop.delete();
  }
}

// A candidate that `known` says is a face found already is passed over unconfirmed.
function confirmedFaces(cv, p, cascades, grey, smallest, known = () => false) {
  const candidates = detect(cv, cascades.finding, grey, p.finding.scaleFactor, smallest, 0);
  candidates.sort((a, b) => (area(a) !== area(b) ? area(b) - area(a) : a.y !== b.y ? a.y - b.y : a.x - b.x));
  const faces = [];
  for (const face of candidates) {
    if (faces.length && 2 * face.width < faces[0].width) break;
    if (known(face)) continue;
    const apart = faces.every((f) => area(intersect(f, face)) === 0);
    if (apart && confirmed(cv, p, cascades, grey, face)) faces.push(face);
  }
  return faces;
}

// Whether two faces are one: their centres within half the smaller one's size.
function sameFace(a, b) {
  const dx = (a.x + a.width / 2) - (b.x + b.width / 2);
  const dy = (a.y + a.height / 2) - (b.y + b.height / 2);
  const half = Math.min(a.width, b.width) / 2;
  return dx * dx + dy * dy < half * half;
}

// The faces of heads that lean, added to `faces` (in the grey copy's
// pixels) as the desktop's addLeaningFaces adds them. `turn(grey, degrees,
// halved)` makes a turned copy with the core's turn: { mat, back(x, y) },
// back giving [x, y] in the (halved) grey copy; the caller deletes mat.
function addLeaningFaces(cv, p, cascades, grey, turn, faces) {
  const halved = p.turns.halved;
  const enlarge = halved ? 2 : 1;
  const cols = halved ? int(grey.cols / 2) : grey.cols;
  const rows = halved ? int(grey.rows / 2) : grey.rows;
  if (Math.min(cols, rows) < p.window) return;
  const smallest = Math.max(p.window, int(p.finding.smallestShare * Math.min(cols, rows)));
  for (const degrees of p.turns.degrees) {
    const turned = turn(grey, degrees, halved);
    try {
      const back = (r) => {
        const [x, y] = turned.back(r.x + r.width / 2, r.y + r.height / 2);
        const w = r.width * enlarge;
        const h = r.height * enlarge;
        return { x: x * enlarge - w / 2, y: y * enlarge - h / 2, width: w, height: h };
      };
      const known = (r) => {
        const f = back(r);
        return faces.some((g) => sameFace(f, g));
      };
      for (const r of confirmedFaces(cv, p, cascades, turned.mat, smallest, known)) {
        const f = back(r);
        if (!faces.some((g) => sameFace(f, g))) faces.push(f);
      }
    } finally {
      turned.mat.delete();
    }
  }
}

// Every clear frontal face of a width x height RGBA picture, as findFaces
// gives them on the desktop: [{ x, y, width, height }], largest first.
// `turn` makes the turned copies (addLeaningFaces).
export function findFaces(cv, p, cascades, rgba, width, height, turn) {
  if (width <= 0 || height <= 0) return [];
  const shrink = searchShrink(p, width, height);
  const target = { width: Math.max(1, int(width * shrink)), height: Math.max(1, int(height * shrink)) };
  if (Math.min(target.width, target.height) < p.window) return [];
  const mats = [];
  const keep = (m) => (mats.push(m), m);
  try {
    const picture = keep(cv.matFromArray(height, width, cv.CV_8UC4, rgba));
    const step = Math.max(1, int(0.5 / shrink));
    let thinned = picture;
    if (step > 1) {
      thinned = keep(new cv.Mat());
      cv.resize(picture, thinned, new cv.Size(Math.max(1, int(width / step)), Math.max(1, int(height / step))), 0, 0,
        cv.INTER_NEAREST);
    }
    const full = keep(new cv.Mat());
    cv.cvtColor(thinned, full, cv.COLOR_RGBA2GRAY);
    let grey = full;
    if (target.width !== full.cols || target.height !== full.rows) {
      grey = keep(new cv.Mat());
      cv.resize(full, grey, new cv.Size(target.width, target.height), 0, 0, cv.INTER_AREA);
    }
    const scaleX = grey.cols / width;
    const scaleY = grey.rows / height;
    const smallest = Math.max(p.window, int(p.finding.smallestShare * Math.min(grey.cols, grey.rows)));
    const found = confirmedFaces(cv, p, cascades, grey, smallest);
    addLeaningFaces(cv, p, cascades, grey, turn, found);
    if (!found.length) {
      const padX = int(grey.cols / 4);
      const padY = int(grey.rows / 4);
      const padded = keep(new cv.Mat());
      cv.copyMakeBorder(grey, padded, padY, padY, padX, padX, cv.BORDER_REPLICATE);
      for (const f of confirmedFaces(cv, p, cascades, padded, smallest)) {
        const back = intersect({ x: f.x - padX, y: f.y - padY, width: f.width, height: f.height },
          { x: 0, y: 0, width: grey.cols, height: grey.rows });
        if (area(back) > 0) found.push(back);
      }
    }
    // Largest first (the upright before a turned one of its size), each at
    // least half the largest one's width; a turned one clipped to the copy.
    found.sort((a, b) => b.width - a.width);
    const largest = found.length ? found[0].width : 0;
    const faces = [];
    for (const f of found) {
      if (2 * f.width < largest) continue;
      const x0 = Math.max(0, f.x);
      const y0 = Math.max(0, f.y);
      const x1 = Math.min(grey.cols, f.x + f.width);
      const y1 = Math.min(grey.rows, f.y + f.height);
      if (x1 > x0 && y1 > y0) faces.push({ x: x0 / scaleX, y: y0 / scaleY, width: (x1 - x0) / scaleX, height: (y1 - y0) / scaleY });
    }
    return faces;
  } finally {
    for (const m of mats) m.delete();
  }
}
