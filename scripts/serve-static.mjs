// Serves a folder of static files on 127.0.0.1 only, for trying the web page
// and for its tests: node scripts/serve-static.mjs [--no-isolation] FOLDER [PORT]
// Port 0 picks a free one; the line "serving http://127.0.0.1:PORT/" says which.
// Every answer carries the two headers that make the page cross-origin
// isolated (Cross-Origin-Opener-Policy: same-origin and
// Cross-Origin-Embedder-Policy: require-corp), which a page needs to share
// memory between threads; --no-isolation leaves them out, as many hosts do.
//
// serve-handler answers the requests (types, ranges, Last-Modified). Its file system
// calls are replaced, so that only files whose real path lies inside the
// folder are served (a link out of it, or a dangling one, is a 404), each file
// is opened before anything is sent (a file that vanished is a 404), and its
// stream is destroyed when the client goes away (no descriptor is leaked).
import { open, realpath, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import path from 'node:path';
import handler from 'serve-handler';

const args = process.argv.slice(2);
const isolated = !args.includes('--no-isolation');
const [folder, portText = '8000'] = args.filter((a) => a !== '--no-isolation');
if (!folder || folder.startsWith('--')) {
  console.error('usage: node scripts/serve-static.mjs [--no-isolation] FOLDER [PORT]');
  process.exit(2);
}
const root = await realpath(folder);
const inside = (file) => file === root || file.startsWith(root + path.sep);
const notFound = () => Object.assign(new Error('not in the site'), { code: 'ENOENT' });
const config = {
  public: root,
  directoryListing: false,
  symlinks: true, // every path is resolved below, links inside the site included
  headers: [
    {
      source: '**',
      headers: [
        { key: 'Cache-Control', value: 'no-cache' },
        ...(isolated
          ? [
              { key: 'Cross-Origin-Opener-Policy', value: 'same-origin' },
              { key: 'Cross-Origin-Embedder-Policy', value: 'require-corp' },
            ]
          : []),
      ],
    },
  ],
};

// The file system as one request sees it: lstat opens a file, and the stream
// reads from that very handle.
function methodsFor(response) {
  const opened = new Map();
  const closeAll = () => {
    for (const handle of opened.values()) handle.close().catch(() => {});
    opened.clear();
  };
  response.on('close', closeAll);
  return {
    async lstat(file) {
      const real = await realpath(file);
      if (!inside(real)) throw notFound();
      const info = await stat(real);
      if (!info.isFile()) return info;
      const handle = await open(real, 'r');
      opened.get(file)?.close().catch(() => {});
      opened.set(file, handle);
      return handle.stat();
    },
    async realpath(file) {
      const real = await realpath(file);
      if (!inside(real)) throw notFound();
      return real;
    },
    async createReadStream(file, options) {
      const real = await realpath(file);
      const handle = opened.get(file) ?? opened.get(real);
      if (!handle) throw notFound();
      opened.delete(file);
      opened.delete(real);
      const stream = handle.createReadStream({ ...options, autoClose: true });
      stream.on('error', () => response.destroy());
      response.on('close', () => stream.destroy());
      return stream;
    },
  };
}

const server = createServer((request, response) => {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { Allow: 'GET, HEAD' }).end();
    return;
  }
  handler(request, response, config, methodsFor(response)).catch(() => {
    if (!response.headersSent) response.writeHead(500).end();
    else response.destroy();
  });
});
server.on('clientError', (error, socket) => socket.destroy());

server.listen(Number(portText), '127.0.0.1', () => {
  console.log(`serving http://127.0.0.1:${server.address().port}/`);
});
