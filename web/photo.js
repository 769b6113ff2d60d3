// A photo from the user's device, checked by the core as the desktop checks a
// picture file, then decoded by the browser to upright RGBA for the core. A
// plain 24-bit BMP instead goes to the core's own reader, as on the desktop.

// The desktop's limits: the largest file it reads, the most a decoded picture
// may take as RGBA, and how far it shrinks a JPEG that takes more (libjpeg
// decodes at M/8 of each side).
export const maxFileBytes = 256 * 2 ** 20;
export const maxDecodedBytes = 256 * 2 ** 20;

// The photo's size as shown (EXIF orientation applied), without decoding its
// pixels; rejects if the browser cannot read it as a picture.
function shownSize(file) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const image = new Image();
    image.onload = () => {
      URL.revokeObjectURL(url);
      resolve({ width: image.naturalWidth, height: image.naturalHeight });
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('not decodable'));
    };
    image.src = url;
  });
}

// The size a large JPEG is decoded at: the largest M/8 of each side whose
// RGBA fits the limit, as the desktop's JPEG decoder picks it.
function reducedSize(width, height) {
  for (let eighths = 8; eighths >= 1; eighths -= 1) {
    const w = Math.ceil((width * eighths) / 8);
    const h = Math.ceil((height * eighths) / 8);
    if (w * h * 4 <= maxDecodedBytes) return { width: w, height: h };
  }
  return null;
}

// `check(bytes)` is the core's check: { ok, error, format, width, height, plain }.
// Resolves to { file: ArrayBuffer } for the core's BMP reader, or
// { rgba, width, height }. Throws an Error whose message is one line naming
// the file and the problem.
export async function readPhoto(file, check) {
  const name = file.name || 'the file';
  if (file.size > maxFileBytes)
    throw new Error(`${name}: the file is larger than ${maxFileBytes / 2 ** 20} MiB, the most pourtrait reads`);
  if (file.size === 0) throw new Error(`${name}: the file is empty`);
  const bytes = await file.arrayBuffer();
  const checked = await check(bytes);
  // A format the core does not know may still be one the browser decodes (AVIF, say).
  if (!checked.ok && checked.format !== 'unknown') throw new Error(`${name}: ${checked.error}`);
  if (checked.plain) return { file: bytes };

  const cannot =
    checked.format === 'unknown'
      ? `${name}: not a picture this browser can decode`
      : `${name}: this browser cannot decode this ${checked.format}`;
  let shown;
  try {
    shown = await shownSize(file);
  } catch {
    throw new Error(cannot);
  }
  if (!(shown.width > 0 && shown.height > 0)) throw new Error(cannot);
  const options = { colorSpaceConversion: 'none', premultiplyAlpha: 'none', imageOrientation: 'from-image' };
  if (shown.width * shown.height * 4 > maxDecodedBytes) {
    const reduced = reducedSize(shown.width, shown.height);
    if (checked.format !== 'JPEG' || !reduced)
      throw new Error(`${name}: it is ${shown.width} x ${shown.height} pixels, more than the ${maxDecodedBytes / 2 ** 20} MiB a picture may take to decode`);
    Object.assign(options, { resizeWidth: reduced.width, resizeHeight: reduced.height, resizeQuality: 'high' });
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, options);
  } catch {
    throw new Error(cannot);
  }
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height);
    return { rgba: pixels.data.buffer, width: bitmap.width, height: bitmap.height };
  } catch {
    throw new Error(`${name}: the picture is too large for this browser to hold`);
  } finally {
    bitmap.close();
  }
}
