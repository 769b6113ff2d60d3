// The page's icons, made from its own pour: the core built for the site
// (pourtrait.js, run here in Node) pours the default picture at scale 2 with
// a fixed seed, and the 960 x 960 square around the container of its
// sharpest frame (what the desktop's --output --square writes) is averaged
// down to each size and written as a PNG.
//   node scripts/web-icons.mjs SITE SEED SIZE...   writes SITE/icon-SIZE.png
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { deflateSync } from 'node:zlib';

const [site, seedText, ...sizes] = process.argv.slice(2);
if (!site || !/^\d+$/.test(seedText ?? '') || !sizes.length || !sizes.every((s) => /^\d+$/.test(s))) {
  console.error('usage: node scripts/web-icons.mjs SITE SEED SIZE...');
  process.exit(2);
}

const scale = 2;
const sharpestFrame = 460;
const createPourtrait = createRequire(import.meta.url)(path.resolve(site, 'pourtrait.js'));
// The WebAssembly handed over as bytes: Node's fetch takes no file paths.
const core = await createPourtrait({ wasmBinary: readFileSync(path.join(site, 'pourtrait.wasm')) });
if (core._pt_configure(scale) !== 0) throw new Error(`cannot pour at scale ${scale}`);
const width = core._pt_width();
const height = core._pt_height();
const bmp = readFileSync(path.join(site, 'source.bmp'));
const at = core._malloc(bmp.length);
core.HEAPU8.set(bmp, at);
if (core._pt_set_picture_file(at, bmp.length) !== 0) throw new Error(core.UTF8ToString(core._pt_error()));
core._free(at);
core._pt_set_framing(1, 0, 0, 0, 1); // the default picture covers the frame, as the page pours it
if (core._pt_prepare(Number(seedText) >>> 0) < 0) throw new Error('the pre-run could not run');
const frame = core._pt_frame(sharpestFrame);
const rgba = core.HEAPU8.slice(frame, frame + width * height * 4);

// The square around the container: the middle of the frame, as tall as it.
const side = height;
const left = (width - side) / 2;
const square = new Float64Array(side * side * 3);
for (let y = 0; y < side; y += 1) {
  for (let x = 0; x < side; x += 1) {
    for (let c = 0; c < 3; c += 1) square[(y * side + x) * 3 + c] = rgba[(y * width + left + x) * 4 + c];
  }
}

// Each output pixel the average of the input area it covers, fractions at its edges weighed in.
function shrinkRows(pixels, w, h, to) {
  const out = new Float64Array(to * h * 3);
  const step = w / to;
  for (let x = 0; x < to; x += 1) {
    const from = x * step;
    const until = from + step;
    for (let k = Math.floor(from); k < Math.min(w, Math.ceil(until)); k += 1) {
      const weight = (Math.min(until, k + 1) - Math.max(from, k)) / step;
      for (let y = 0; y < h; y += 1) {
        for (let c = 0; c < 3; c += 1) out[(y * to + x) * 3 + c] += weight * pixels[(y * w + k) * 3 + c];
      }
    }
  }
  return out;
}
function transpose(pixels, w, h) {
  const out = new Float64Array(w * h * 3);
  for (let y = 0; y < h; y += 1) {
    for (let x = 0; x < w; x += 1) {
      for (let c = 0; c < 3; c += 1) out[(x * h + y) * 3 + c] = pixels[(y * w + x) * 3 + c];
    }
  }
  return out;
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])));
  return Buffer.concat([head, data, crc]);
}
function png(pixels, size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const rows = Buffer.alloc(size * (size * 3 + 1));
  for (let y = 0; y < size; y += 1) {
    for (let x = 0; x < size * 3; x += 1) rows[y * (size * 3 + 1) + 1 + x] = Math.round(pixels[y * size * 3 + x]);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}

for (const text of sizes) {
  const size = Number(text);
  if (size > side) throw new Error(`an icon of ${size} pixels is larger than the ${side} of the square`);
  const across = shrinkRows(square, side, side, size);
  const down = transpose(shrinkRows(transpose(across, size, side), side, size, size), size, size);
  writeFileSync(path.join(site, `icon-${size}.png`), png(down, size));
}
