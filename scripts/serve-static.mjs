// Serves a folder of static files on 127.0.0.1 only, for trying the web page
// and for its tests: node scripts/serve-static.mjs [--no-isolation] FOLDER [PORT]
// Port 0 picks a free one; the line "serving http://127.0.0.1:PORT/" says which.
// Every answer (errors and redirects too) carries the headers that make the
// page cross-origin isolated (Cross-Origin-Opener-Policy: same-origin,
// Cross-Origin-Embedder-Policy: require-corp, Cross-Origin-Resource-Policy:
// same-origin), which a page needs to share memory between threads;
// --no-isolation leaves them out, as many hosts do.
//
// It uses node's own http and fs only. Only files whose real path lies inside
// the folder are served (a link out of it, or a dangling one, is a 404); a
// folder is its index.html, after a 301 that adds the slash. Each file is
// opened and checked before anything is sent (a file that vanished is a 404),
// and every descriptor belongs to one visit: when the visitor goes away it is
// closed, whether its open had resolved yet or not. A path that cannot be
// served (a NUL, a name too long, a loop of links, a FIFO or anything else
// that is not a regular file) is a 4xx and one line on stderr. Ranges,
// Last-Modified and ETag are answered as RFC 9110 has them: a malformed Range
// is ignored, an unsatisfiable one is a 416 with "Content-Range: bytes */SIZE"
// and no body from the file. A port in use or a missing folder is one line on
// stderr and exit status 1. The tests use createSiteServer with a file system
// of their own, to make the visitor leave at each step.
import { constants, realpathSync } from 'node:fs';
import { open, realpath, stat } from 'node:fs/promises';
import { STATUS_CODES, createServer } from 'node:http';
import path from 'node:path';
import { pipeline } from 'node:stream';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.webmanifest': 'application/manifest+json; charset=utf-8',
  '.map': 'application/json; charset=utf-8',
  '.txt': 'text/plain; charset=utf-8',
  '.xml': 'application/xml; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.bmp': 'image/bmp',
  '.ico': 'image/x-icon',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.woff2': 'font/woff2',
};

const isolationHeaders = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
  'Cross-Origin-Resource-Policy': 'same-origin',
};

// An answer other than the file: its status, and why, for the log (a quiet
// one, such as a plain 404, is not logged).
class Refusal extends Error {
  constructor(status, reason, { quiet = false, headers = {} } = {}) {
    super(reason);
    this.status = status;
    this.quiet = quiet;
    this.headers = headers;
  }
}

// What a file system error means to the visitor.
function refusalFor(error) {
  if (error instanceof Refusal) return error;
  switch (error.code) {
    case 'ENOENT':
    case 'ENOTDIR':
      return new Refusal(404, 'not found', { quiet: true });
    case 'ELOOP':
      return new Refusal(404, 'a loop of links');
    case 'ENAMETOOLONG':
      return new Refusal(414, 'name too long');
    case 'EACCES':
    case 'EPERM':
      return new Refusal(403, 'not readable');
    case 'ERR_INVALID_ARG_VALUE':
    case 'ERR_INVALID_ARG_TYPE':
      return new Refusal(400, 'not a path');
    default:
      return new Refusal(500, `${error.code ?? 'error'}: ${error.message}`.split('\n')[0]);
  }
}

// The visits on each connection, told when it closes: one listener per
// socket, however many requests are pipelined on it.
const visitsOn = new WeakMap();
function whenClosed(socket, leave) {
  let leaves = visitsOn.get(socket);
  if (!leaves) {
    leaves = new Set();
    visitsOn.set(socket, leaves);
    socket.once('close', () => {
      for (const each of leaves) each();
      leaves.clear();
    });
  }
  leaves.add(leave);
  return () => leaves.delete(leave);
}

// Everything one visit holds open. The visitor may go away at any moment,
// before an open resolves as well as after; whatever is held then, or opened
// later, is closed at once. A handle passed to a stream is the stream's to
// close (autoClose), and the stream is destroyed when the visitor goes.
function visitOf(request, response) {
  const held = new Set();
  const socket = request.socket;
  let gone = false;
  const leave = () => {
    gone = true;
    for (const handle of held) handle.close().catch(() => {});
    held.clear();
  };
  // The response's close covers its own end; the socket's covers a visitor
  // that leaves while an earlier answer on the same connection is under way.
  const forget = whenClosed(socket, leave);
  response.once('close', () => {
    forget();
    leave();
  });
  if (socket.destroyed) leave();
  return {
    get gone() {
      return gone;
    },
    // Awaits an open: the handle, or null when the visitor left meanwhile.
    async hold(opening) {
      const handle = await opening;
      if (gone) {
        await handle.close().catch(() => {});
        return null;
      }
      held.add(handle);
      return handle;
    },
    async drop(handle) {
      if (held.delete(handle)) await handle.close();
    },
    pass(handle) {
      held.delete(handle);
    },
  };
}

// A Range header, as RFC 9110 reads it: { start, end } for one satisfiable
// range, 'unsatisfiable', or null to ignore it (malformed, another unit, or
// several ranges, which are answered with the whole file).
function parseRange(text, size) {
  const match = /^bytes=(.*)$/i.exec(text.trim());
  if (!match) return null;
  const parts = [];
  let specs = 0;
  for (const item of match[1].split(',')) {
    const spec = item.trim();
    if (spec === '') continue;
    specs += 1;
    const found = /^(\d*)-(\d*)$/.exec(spec);
    if (!found || (found[1] === '' && found[2] === '')) return null;
    if (found[1] === '') {
      const length = Number(found[2]);
      if (length > 0 && size > 0) parts.push({ start: Math.max(0, size - length), end: size - 1 });
    } else {
      const start = Number(found[1]);
      const end = found[2] === '' ? Infinity : Number(found[2]);
      if (end < start) return null;
      if (start < size) parts.push({ start, end: Math.min(end, size - 1) });
    }
  }
  if (specs === 0) return null;
  if (parts.length === 0) return 'unsatisfiable';
  return parts.length === 1 ? parts[0] : null;
}

const strongTag = (tag) => tag.trim();
const weakTag = (tag) => tag.trim().replace(/^W\//, '');

// If-None-Match, or else If-Modified-Since: true when the visitor's copy is current.
function notModified(request, etag, mtimeMs) {
  const tags = request.headers['if-none-match'];
  if (tags !== undefined) return tags.trim() === '*' || tags.split(',').some((tag) => weakTag(tag) === etag);
  const since = Date.parse(request.headers['if-modified-since'] ?? '');
  return !Number.isNaN(since) && Math.floor(mtimeMs / 1000) * 1000 <= since;
}

// If-Range: the range applies only to the copy the visitor names.
function rangeApplies(request, etag, modified) {
  const condition = request.headers['if-range'];
  if (condition === undefined) return true;
  return condition.trim().startsWith('"') ? strongTag(condition) === etag : condition.trim() === modified;
}

// A server for the folder `root` (a real path). `files` is the file system it
// uses (realpath and open, as node:fs/promises has them); `log` takes one
// line per refused request.
export function createSiteServer({
  root,
  isolated = true,
  files = { realpath, open },
  log = (line) => console.error(line),
}) {
  const inside = (file) => file === root || file.startsWith(root + path.sep);
  const common = { 'Cache-Control': 'no-cache', ...(isolated ? isolationHeaders : {}) };

  // Opens `file` if its real path is inside the site: { handle, info, real },
  // or null when the visitor left meanwhile. A FIFO opens without waiting for a
  // writer (O_NONBLOCK) and is then refused, as is anything but a regular
  // file or a folder.
  async function openInside(file, visit) {
    const real = await files.realpath(file);
    if (!inside(real)) throw new Refusal(404, 'outside the site', { quiet: true });
    const handle = await visit.hold(files.open(real, constants.O_RDONLY | constants.O_NONBLOCK | constants.O_NOCTTY));
    if (!handle) return null;
    let info;
    try {
      info = await handle.stat();
    } catch (error) {
      if (visit.gone) return null; // closed under the check when the visitor left
      await visit.drop(handle).catch(() => {});
      throw error;
    }
    if (visit.gone) return null;
    if (!info.isFile() && !info.isDirectory()) {
      await visit.drop(handle);
      throw new Refusal(403, 'not a regular file');
    }
    return { handle, info, real };
  }

  async function answer(request, response, visit) {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      throw new Refusal(405, 'method', { quiet: true, headers: { Allow: 'GET, HEAD' } });
    }
    if (!request.url.startsWith('/')) throw new Refusal(400, 'not a path');
    const [pathPart, ...query] = request.url.split('?');
    let name;
    try {
      name = decodeURIComponent(pathPart);
    } catch {
      throw new Refusal(400, 'bad percent-encoding');
    }
    if (name.includes('\0')) throw new Refusal(400, 'a NUL in the path');
    let opened = await openInside(path.join(root, name), visit);
    if (!opened) return;
    if (opened.info.isDirectory()) {
      await visit.drop(opened.handle);
      if (!pathPart.endsWith('/')) {
        // Relative links in the folder's page need the slash.
        const location = `${pathPart.replace(/^\/+/, '/')}/${query.length ? `?${query.join('?')}` : ''}`;
        throw new Refusal(301, 'a folder', { quiet: true, headers: { Location: location } });
      }
      opened = await openInside(path.join(root, name, 'index.html'), visit);
      if (!opened) return;
      if (!opened.info.isFile()) {
        await visit.drop(opened.handle);
        throw new Refusal(404, 'a folder without index.html', { quiet: true });
      }
    }
    const { handle, info, real } = opened;
    const etag = `"${Math.floor(info.mtimeMs).toString(16)}-${info.size.toString(16)}"`;
    const modified = info.mtime.toUTCString();
    const headers = {
      ...common,
      'Content-Type': types[path.extname(real).toLowerCase()] ?? 'application/octet-stream',
      'Last-Modified': modified,
      ETag: etag,
      'Accept-Ranges': 'bytes',
    };
    if (notModified(request, etag, info.mtimeMs)) {
      await visit.drop(handle);
      if (!visit.gone) response.writeHead(304, headers).end();
      return;
    }
    const range =
      request.headers.range !== undefined && rangeApplies(request, etag, modified)
        ? parseRange(request.headers.range, info.size)
        : null;
    if (range === 'unsatisfiable') {
      await visit.drop(handle);
      throw new Refusal(416, 'range', { quiet: true, headers: { 'Content-Range': `bytes */${info.size}` } });
    }
    const { start, end } = range ?? { start: 0, end: info.size - 1 };
    const status = range ? 206 : 200;
    headers['Content-Length'] = end - start + 1;
    if (range) headers['Content-Range'] = `bytes ${start}-${end}/${info.size}`;
    if (request.method === 'HEAD' || end < start) {
      await visit.drop(handle);
      if (!visit.gone) response.writeHead(status, headers).end();
      return;
    }
    // No await from here on: the visitor is still here, and from now on the
    // stream holds the descriptor. It reads no further than the length sent,
    // should the file grow meanwhile.
    if (visit.gone) return;
    visit.pass(handle);
    const stream = handle.createReadStream({ start, end, autoClose: true });
    response.writeHead(status, headers);
    pipeline(stream, response, () => {});
  }

  const server = createServer((request, response) => {
    const visit = visitOf(request, response);
    answer(request, response, visit).catch((error) => {
      const refusal = refusalFor(error);
      if (!refusal.quiet) log(`serve-static: ${refusal.status} ${request.method} ${shorten(request.url)}: ${refusal.message}`);
      if (visit.gone) return;
      if (response.headersSent) {
        response.destroy();
        return;
      }
      const body = `${refusal.status} ${STATUS_CODES[refusal.status]}\n`;
      try {
        response.writeHead(refusal.status, {
          ...common,
          ...refusal.headers,
          'Content-Type': 'text/plain; charset=utf-8',
          'Content-Length': Buffer.byteLength(body),
        });
        response.end(body);
      } catch {
        response.destroy(); // a Location that cannot be a header
      }
    });
  });
  // A request that is not HTTP, or whose head is too large, gets node's
  // status, with the isolation headers, and the connection is closed.
  server.on('clientError', (error, socket) => {
    if (error.code === 'ECONNRESET' || !socket.writable) {
      socket.destroy();
      return;
    }
    const status = error.code === 'HPE_HEADER_OVERFLOW' ? 431 : 400;
    const lines = [`HTTP/1.1 ${status} ${STATUS_CODES[status]}`, 'Connection: close', 'Content-Length: 0'];
    for (const [key, value] of Object.entries(common)) lines.push(`${key}: ${value}`);
    socket.end(`${lines.join('\r\n')}\r\n\r\n`);
  });
  return server;
}

const shorten = (text) => (text.length > 120 ? `${text.slice(0, 120)}… (${text.length} characters)` : text);

async function main(args) {
  const usage = 'usage: node scripts/serve-static.mjs [--no-isolation] FOLDER [PORT]';
  const isolated = !args.includes('--no-isolation');
  const rest = args.filter((a) => a !== '--no-isolation');
  const [folder, portText = '8000'] = rest;
  if (!folder || rest.length > 2 || rest.some((a) => a.startsWith('--')) || !/^\d{1,5}$/.test(portText) || Number(portText) > 65535) {
    console.error(usage);
    process.exitCode = 2;
    return;
  }
  let root;
  try {
    root = await realpath(folder);
    if (!(await stat(root)).isDirectory()) throw Object.assign(new Error('not a folder'), { code: 'ENOTDIR' });
  } catch (error) {
    console.error(`serve-static: cannot serve ${folder}: ${error.code === 'ENOENT' ? 'no such folder' : error.message}`);
    process.exitCode = 1;
    return;
  }
  const server = createSiteServer({ root, isolated });
  server.on('error', (error) => {
    if (server.listening) {
      console.error(`serve-static: ${error.message}`); // such as too many files open: it goes on
      return;
    }
    console.error(
      error.code === 'EADDRINUSE'
        ? `serve-static: port ${portText} on 127.0.0.1 is in use`
        : `serve-static: cannot listen on 127.0.0.1:${portText}: ${error.message}`,
    );
    process.exitCode = 1;
  });
  server.listen(Number(portText), '127.0.0.1', () => {
    console.log(`serving http://127.0.0.1:${server.address().port}/`);
  });
}

const script = (() => {
  try {
    return realpathSync(process.argv[1]);
  } catch {
    return null;
  }
})();
if (script === fileURLToPath(import.meta.url)) await main(process.argv.slice(2));
