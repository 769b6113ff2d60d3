// A photo from the user's device, decoded by the browser to upright RGBA for
// the core, within the desktop's limits. A plain 24-bit BMP instead goes to
// the core's own reader, as on the desktop.

// The desktop's limits: the largest file it reads, the most a decoded picture
// may take as RGBA, and how far it shrinks a picture that takes more (a JPEG
// decoded at an eighth of each side).
export const maxFileBytes = 256 * 2 ** 20;
export const maxDecodedBytes = 256 * 2 ** 20;
const largestReduction = 8;

const mebibytes = (bytes) => `${Math.round(bytes / 2 ** 20)} MiB`;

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

async function isPlainBmp(file) {
  const head = new Uint8Array(await file.slice(0, 2).arrayBuffer());
  return head[0] === 0x42 && head[1] === 0x4d;
}

// { file: ArrayBuffer } for the core's BMP reader, or { rgba, width, height }.
// Throws an Error whose message is one line naming the file and the problem.
export async function readPhoto(file) {
  const name = file.name || 'the file';
  if (file.size > maxFileBytes) throw new Error(`${name} is larger than ${mebibytes(maxFileBytes)}, the most pourtrait reads`);
  if (file.size === 0) throw new Error(`${name} is empty`);
  if (await isPlainBmp(file)) return { file: await file.arrayBuffer(), fallback: () => decodeInBrowser(file, name) };
  return decodeInBrowser(file, name);
}

export async function decodeInBrowser(file, name = file.name || 'the file') {
  let size;
  try {
    size = await shownSize(file);
  } catch {
    throw new Error(`${name} is not a picture this browser can decode`);
  }
  const { width, height } = size;
  if (width <= 0 || height <= 0) throw new Error(`${name} is not a picture this browser can decode`);
  const options = { colorSpaceConversion: 'none', premultiplyAlpha: 'none', imageOrientation: 'from-image' };
  let target = { width, height };
  const bytes = width * height * 4;
  if (bytes > maxDecodedBytes) {
    const factor = Math.sqrt(maxDecodedBytes / bytes);
    if (factor < 1 / largestReduction)
      throw new Error(`${name} is ${width} x ${height} pixels, more than pourtrait can decode`);
    target = { width: Math.max(1, Math.floor(width * factor)), height: Math.max(1, Math.floor(height * factor)) };
    Object.assign(options, { resizeWidth: target.width, resizeHeight: target.height, resizeQuality: 'high' });
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file, options);
  } catch {
    throw new Error(`${name} is not a picture this browser can decode`);
  }
  try {
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(bitmap, 0, 0);
    const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height);
    return { rgba: pixels.data.buffer, width: bitmap.width, height: bitmap.height };
  } catch {
    throw new Error(`${name} is too large for this browser to hold`);
  } finally {
    bitmap.close();
  }
}
