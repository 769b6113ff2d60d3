// The local server: it stays up, serves only the site and leaks nothing,
// whatever a visitor does and whenever it leaves; it answers bad requests with
// a 4xx and one line on stderr. Run against a copy of a small site in a
// temporary folder, with links planted in it.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, readlinkSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { open, realpath } from 'node:fs/promises';
import { request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { root } from './browser.mjs';
import { createSiteServer } from '../../scripts/serve-static.mjs';

const script = path.join(root, 'scripts/serve-static.mjs');
const letters = 'ABCDEFGHIJ';
let server;
let base;
let site;
let outside;

// The server as a child, its stderr kept line by line in `lines`.
function start(folder, options = [], prefix = []) {
  return new Promise((resolve, reject) => {
    const command = prefix.length ? prefix[0] : process.execPath;
    const args = [...prefix.slice(1), ...(prefix.length ? [process.execPath] : []), script, ...options, folder, '0'];
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    child.lines = [];
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the server stopped (${code}): ${child.lines.join('\n')}`)));
    let rest = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      const parts = (rest + text).split('\n');
      rest = parts.pop();
      child.lines.push(...parts);
    });
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      const match = /serving (http:\/\/127\.0\.0\.1:\d+\/)/.exec(text);
      if (match) resolve({ child, url: match[1] });
    });
  });
}

// The program run to its end: { code, out, err }.
function run(args) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [script, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (text) => (out += text));
    child.stderr.on('data', (text) => (err += text));
    const timer = setTimeout(() => child.kill(), 5000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, out, err });
    });
  });
}

const get = (name) => fetch(new URL(name, base)).then(async (r) => ({ status: r.status, body: await r.text() }));

// One request exactly as written (no client-side normalising of the path):
// { status, headers, body }.
function ask(target, { method = 'GET', headers = {}, url = base } = {}) {
  return new Promise((resolve, reject) => {
    const r = request(url, { method, path: target, headers, agent: false }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () =>
        resolve({ status: response.statusCode, headers: response.headers, body: Buffer.concat(chunks).toString() }),
      );
    });
    r.on('error', reject);
    r.end();
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(condition, ms = 2000) {
  for (let waited = 0; !condition() && waited < ms; waited += 20) await pause(20);
  return condition();
}

const openFiles = (pid) => readdirSync(`/proc/${pid}/fd`).length;
// How many of a process's descriptors are open on `file`.
function descriptorsOn(pid, file) {
  let count = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`) === file) count += 1;
    } catch {
      // closed while being read
    }
  }
  return count;
}

before(async () => {
  const top = await realpath(mkdtempSync(path.join(tmpdir(), 'pourtrait-server-')));
  site = path.join(top, 'site');
  outside = path.join(top, 'secret.txt');
  mkdirSync(path.join(site, 'inner'), { recursive: true });
  mkdirSync(path.join(site, 'empty'));
  writeFileSync(path.join(site, 'index.html'), '<p>the page</p>');
  writeFileSync(path.join(site, 'inner', 'a.txt'), 'inside');
  writeFileSync(path.join(site, 'letters.txt'), letters);
  writeFileSync(path.join(site, 'big.bin'), Buffer.alloc(32 << 20, 7));
  writeFileSync(path.join(site, 'three.bin'), Buffer.alloc(3 << 20, 5));
  writeFileSync(outside, 'not for visitors');
  symlinkSync(outside, path.join(site, 'out.txt'));
  symlinkSync(path.dirname(outside), path.join(site, 'up'));
  symlinkSync(path.join(site, 'gone.txt'), path.join(site, 'dangling.txt'));
  symlinkSync(path.join(site, 'inner', 'a.txt'), path.join(site, 'alias.txt'));
  symlinkSync('loop-b', path.join(site, 'loop-a'));
  symlinkSync('loop-a', path.join(site, 'loop-b'));
  execFileSync('mkfifo', [path.join(site, 'fifo')]);
  const started = await start(site);
  server = started.child;
  base = started.url;
});

after(() => {
  server?.kill();
  rmSync(path.dirname(site), { recursive: true, force: true });
});

test('the site is served, and nothing outside it', async () => {
  assert.deepEqual(await get('/'), { status: 200, body: '<p>the page</p>' });
  assert.deepEqual(await get('/inner/a.txt'), { status: 200, body: 'inside' });
  assert.deepEqual(await get('/alias.txt'), { status: 200, body: 'inside' }); // a link within the site
  for (const name of ['/out.txt', '/up/secret.txt', '/dangling.txt', '/../secret.txt', '/%2e%2e/secret.txt', '/nothing']) {
    const { status, body } = await get(name);
    assert.equal(status, 404, name);
    assert.doesNotMatch(body, /not for visitors/, name);
  }
  // Paths that a browser would normalise, sent as they are.
  for (const name of ['/..%2fsecret.txt', '/inner/..%2f..%2fsecret.txt', '//up/secret.txt']) {
    const { status, body } = await ask(name);
    assert.equal(status, 404, name);
    assert.doesNotMatch(body, /not for visitors/, name);
  }
});

test('a folder is answered with its index.html, after a redirect that adds the slash', async () => {
  const cases = [
    { target: '/inner', status: 301, location: '/inner/' },
    { target: '/inner?x=1', status: 301, location: '/inner/?x=1' },
    { target: '//inner', status: 301, location: '/inner/' }, // never a link to another host
    { target: '/inner/', status: 404 }, // no index.html, and no listing
    { target: '/empty/', status: 404 },
    { target: '/', status: 200, body: '<p>the page</p>' },
    { target: '/index.html', status: 200, body: '<p>the page</p>' },
  ];
  for (const { target, status, location, body } of cases) {
    const answer = await ask(target);
    assert.equal(answer.status, status, target);
    if (location) assert.equal(answer.headers.location, location, target);
    if (body) assert.equal(answer.body, body, target);
  }
  // The type is the served file's, not the path's.
  for (const target of ['/', '/index.html', '/?seed=1']) {
    assert.equal((await ask(target)).headers['content-type'], 'text/html; charset=utf-8', target);
  }
});

test('ranges are answered as RFC 9110 has them, and a malformed one is ignored', async () => {
  const whole = { status: 200, body: letters, contentRange: undefined };
  const cases = [
    { range: 'bytes=0-3', status: 206, body: 'ABCD', contentRange: 'bytes 0-3/10' },
    { range: 'bytes=7-', status: 206, body: 'HIJ', contentRange: 'bytes 7-9/10' },
    { range: 'bytes=-2', status: 206, body: 'IJ', contentRange: 'bytes 8-9/10' },
    { range: 'bytes=8-100', status: 206, body: 'IJ', contentRange: 'bytes 8-9/10' },
    { range: 'bytes=-100', status: 206, body: letters, contentRange: 'bytes 0-9/10' },
    { range: 'bytes=0-0, 50-60', status: 206, body: 'A', contentRange: 'bytes 0-0/10' }, // the one that can be met
    { range: 'bytes=10-', status: 416, contentRange: 'bytes */10' },
    { range: 'bytes=10-20, 30-', status: 416, contentRange: 'bytes */10' },
    { range: 'bytes=-0', status: 416, contentRange: 'bytes */10' },
    { range: 'bytes=abc', ...whole },
    { range: 'bytes=5-2', ...whole },
    { range: 'bytes=', ...whole },
    { range: 'bytes=1-2-3', ...whole },
    { range: 'items=0-3', ...whole },
    { range: 'bytes=0-1, 4-5', ...whole }, // several ranges: the whole file rather than multipart
    { range: 'bytes=0-3', ifRange: '"not-this-one"', ...whole },
  ];
  for (const { range, ifRange, status, body, contentRange } of cases) {
    const headers = { Range: range, ...(ifRange ? { 'If-Range': ifRange } : {}) };
    const answer = await ask('/letters.txt', { headers });
    const label = `${range}${ifRange ? ` (If-Range ${ifRange})` : ''}`;
    assert.equal(answer.status, status, label);
    assert.equal(answer.headers['content-range'], contentRange, label);
    if (status === 416) assert.doesNotMatch(answer.body, /[A-J]{2}/, label); // no part of the file
    else assert.equal(answer.body, body, label);
    assert.equal(Number(answer.headers['content-length']), Buffer.byteLength(answer.body), label);
  }
  // A 416 for a large file is a few bytes, not the file.
  const large = await ask('/big.bin', { headers: { Range: `bytes=${32 << 20}-` } });
  assert.equal(large.status, 416);
  assert.equal(large.headers['content-range'], `bytes */${32 << 20}`);
  assert.ok(large.body.length < 100, `${large.body.length} bytes in the 416`);
  // If-Range with the file's own tag keeps the range.
  const tag = (await ask('/letters.txt')).headers.etag;
  assert.equal((await ask('/letters.txt', { headers: { Range: 'bytes=1-1', 'If-Range': tag } })).body, 'B');
});

test('a current copy is answered with 304', async () => {
  const first = await ask('/letters.txt');
  const cases = [
    { headers: { 'If-None-Match': first.headers.etag }, status: 304 },
    { headers: { 'If-None-Match': `W/${first.headers.etag}` }, status: 304 },
    { headers: { 'If-None-Match': `"other", ${first.headers.etag}` }, status: 304 },
    { headers: { 'If-None-Match': '*' }, status: 304 },
    { headers: { 'If-None-Match': '"other"' }, status: 200 },
    { headers: { 'If-Modified-Since': first.headers['last-modified'] }, status: 304 },
    { headers: { 'If-Modified-Since': new Date(Date.now() + 3600e3).toUTCString() }, status: 304 },
    { headers: { 'If-Modified-Since': 'Thu, 01 Jan 1970 00:00:00 GMT' }, status: 200 },
    { headers: { 'If-Modified-Since': 'not a date' }, status: 200 },
    // If-None-Match decides when both are sent.
    { headers: { 'If-None-Match': '"other"', 'If-Modified-Since': first.headers['last-modified'] }, status: 200 },
  ];
  for (const { headers, status } of cases) {
    const answer = await ask('/letters.txt', { headers });
    assert.equal(answer.status, status, JSON.stringify(headers));
    assert.equal(answer.body, status === 304 ? '' : letters, JSON.stringify(headers));
  }
});

test('bad paths are a 4xx and one line on stderr each, with no stack trace', async () => {
  const cases = [
    { target: '/a%00b.txt', status: 400, line: /400 GET \/a%00b\.txt: a NUL/ },
    { target: '/inner/%00', status: 400, line: /400 GET \/inner\/%00: a NUL/ },
    { target: '/%zz', status: 400, line: /400 GET \/%zz: bad percent-encoding/ },
    { target: `/${'n'.repeat(8000)}`, status: 414, line: /414 GET \/n+… \(8001 characters\): name too long/ },
    { target: `/inner/${'n'.repeat(256)}.txt`, status: 414, line: /414 GET \/inner\/n+… \(267 characters\): name too long/ },
    { target: '/loop-a', status: 404, line: /404 GET \/loop-a: a loop of links/ },
    { target: '/loop-a/x.txt', status: 404, line: /404 GET \/loop-a\/x\.txt: a loop of links/ },
    { target: '/fifo', status: 403, line: /403 GET \/fifo: not a regular file/ },
    { target: '/fifo', method: 'HEAD', status: 403, line: /403 HEAD \/fifo: not a regular file/ },
    { target: '/nothing', status: 404 }, // a plain 404 is not worth a line
  ];
  const from = server.lines.length;
  for (const { target, method, status } of cases) {
    const answer = await ask(target, { method });
    assert.equal(answer.status, status, target.slice(0, 40));
    assert.equal(answer.headers['cross-origin-embedder-policy'], 'require-corp', target.slice(0, 40));
  }
  const expected = cases.filter((c) => c.line);
  await until(() => server.lines.length >= from + expected.length);
  await pause(100); // and nothing more comes
  const lines = server.lines.slice(from);
  assert.equal(lines.length, expected.length, lines.join('\n'));
  expected.forEach(({ line }, k) => assert.match(lines[k], line));
  assert.ok(lines.every((l) => l.startsWith('serve-static: ') && l.length < 300), lines.join('\n'));
  assert.deepEqual(await get('/inner/a.txt'), { status: 200, body: 'inside' });
  assert.equal(server.exitCode, null);
});

test('a port in use, a missing folder or bad arguments end with one line on stderr', async () => {
  const port = new URL(base).port;
  const file = path.join(site, 'letters.txt');
  const cases = [
    { args: [site, port], code: 1, line: new RegExp(`^serve-static: port ${port} on 127\\.0\\.0\\.1 is in use$`) },
    { args: [path.join(site, 'no-such-folder'), '0'], code: 1, line: /^serve-static: cannot serve .*no-such-folder: no such folder$/ },
    { args: [file, '0'], code: 1, line: /^serve-static: cannot serve .*letters\.txt: not a folder$/ },
    { args: [site, 'eighty'], code: 2, line: /^usage: / },
    { args: [site, '65536'], code: 2, line: /^usage: / },
    { args: ['--verbose', site], code: 2, line: /^usage: / },
    { args: [], code: 2, line: /^usage: / },
  ];
  for (const { args, code, line } of cases) {
    const result = await run(args);
    const label = args.join(' ');
    assert.equal(result.code, code, label);
    assert.equal(result.out, '', label);
    assert.match(result.err, /^[^\n]*\n$/, `${label}: ${result.err}`);
    assert.match(result.err.trim(), line, label);
  }
});

test('every answer carries the headers that isolate the page, unless told not to', async () => {
  const isolation = (headers) => [
    headers['cross-origin-opener-policy'],
    headers['cross-origin-embedder-policy'],
    headers['cross-origin-resource-policy'],
  ];
  const cases = [
    { target: '/inner/a.txt', status: 200 },
    { target: '/inner/a.txt', method: 'HEAD', status: 200 },
    { target: '/inner/a.txt', headers: { Range: 'bytes=0-1' }, status: 206 },
    { target: '/inner', status: 301 },
    { target: '/inner/a.txt', headers: { 'If-None-Match': '*' }, status: 304 },
    { target: '/nothing', status: 404 },
    { target: '/', method: 'POST', status: 405 },
    { target: '/', method: 'DELETE', status: 405 },
    { target: '/inner/a.txt', headers: { Range: 'bytes=100-' }, status: 416 },
    { target: '/', headers: { 'X-Large': 'x'.repeat(20000) }, status: 431 }, // refused before it is a request
  ];
  const plain = await start(site, ['--no-isolation']);
  try {
    for (const [url, expected] of [
      [base, ['same-origin', 'require-corp', 'same-origin']],
      [plain.url, [undefined, undefined, undefined]],
    ]) {
      for (const { target, method, headers, status } of cases) {
        const answer = await ask(target, { method, headers, url });
        const label = `${method ?? 'GET'} ${target} ${status} from ${url}`;
        assert.equal(answer.status, status, label);
        assert.deepEqual(isolation(answer.headers), expected, label);
        assert.equal(answer.headers['cache-control'], 'no-cache', label);
      }
    }
    assert.equal((await ask('/', { method: 'POST' })).headers.allow, 'GET, HEAD');
    assert.equal((await ask('/inner/a.txt', { url: plain.url })).body, 'inside');
  } finally {
    plain.child.kill();
  }
});

test('a file that vanishes is a 404, and aborted downloads leak no descriptor', async () => {
  const temporary = path.join(site, 'brief.txt');
  writeFileSync(temporary, 'here');
  assert.equal((await get('/brief.txt')).status, 200);
  rmSync(temporary);
  assert.equal((await get('/brief.txt')).status, 404);

  await get('/inner/a.txt');
  const before = openFiles(server.pid);
  for (let k = 0; k < 300; k += 1) {
    await new Promise((resolve) => {
      const r = request(new URL('/big.bin', base), (response) => {
        response.once('data', () => {
          r.destroy();
          resolve();
        });
      });
      r.on('error', resolve);
      r.end();
    });
  }
  // The server closes each file once it hears that its client went away.
  await until(() => openFiles(server.pid) <= before, 5000);
  const now = openFiles(server.pid);
  assert.ok(now <= before, `${now} descriptors open after the aborted downloads, ${before} before`);
  assert.deepEqual(await get('/inner/a.txt'), { status: 200, body: 'inside' });
  assert.equal(server.exitCode, null);
});

// A request (or `count` pipelined on one connection) written and closed at
// once: the server hears the close while it is still opening the file.
function writeAndClose(url, target, count = 1) {
  return new Promise((resolve) => {
    const { hostname, port } = new URL(url);
    const socket = connect({ host: hostname, port: Number(port) }, () => {
      socket.write(`GET ${target} HTTP/1.1\r\nHost: ${hostname}\r\n\r\n`.repeat(count));
      socket.destroy();
    });
    socket.on('close', resolve);
    socket.on('error', () => {});
  });
}

test('requests written and closed at once, alone or pipelined, leave no file open', async () => {
  const file = path.join(site, 'three.bin');
  await get('/inner/a.txt');
  const from = server.lines.length;
  const before = openFiles(server.pid);
  for (let k = 0; k < 200; k += 1) await writeAndClose(base, '/three.bin');
  for (let k = 0; k < 20; k += 1) await writeAndClose(base, '/three.bin', 20);
  await until(() => descriptorsOn(server.pid, file) === 0 && openFiles(server.pid) <= before);
  assert.equal(descriptorsOn(server.pid, file), 0);
  assert.ok(openFiles(server.pid) <= before, `${openFiles(server.pid)} descriptors open, ${before} before`);
  // None was left for the garbage collector to close.
  assert.deepEqual(server.lines.slice(from), []);
});

test('whatever the order of the close and the open, the file is closed', async (t) => {
  // The server in this process, on a file system whose calls wait at one
  // step until the test has seen the visitor leave.
  const file = path.join(site, 'three.bin');
  let gate = null;
  const waitAt = (step) => {
    if (gate?.step !== step) return null;
    const current = gate;
    gate = null;
    current.reached();
    return current.released;
  };
  const handles = [];
  const files = {
    async realpath(name) {
      await waitAt('realpath');
      return realpath(name);
    },
    async open(name, flags) {
      await waitAt('open');
      const handle = await open(name, flags);
      handles.push(handle);
      const stat = handle.stat.bind(handle);
      handle.stat = async (...args) => {
        await waitAt('stat');
        return stat(...args);
      };
      return handle;
    },
  };
  const logged = [];
  const local = createSiteServer({ root: site, files, log: (line) => logged.push(line) });
  let visitorGone = () => {};
  local.on('request', (r) => r.socket.once('close', () => visitorGone()));
  await new Promise((resolve) => local.listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${local.address().port}/`;
  try {
    const cases = [
      { step: 'realpath', openBefore: 0, note: 'the visitor leaves before the path is resolved' },
      { step: 'open', openBefore: 0, note: 'the visitor leaves before the open resolves' },
      { step: 'stat', openBefore: 1, note: 'the visitor leaves after the open resolved, before the file is checked' },
    ];
    for (const { step, openBefore, note } of cases) {
      await t.test(note, async () => {
        // From what a case before may have left open, so that each stands alone.
        const already = descriptorsOn(process.pid, file);
        handles.length = 0;
        let release;
        gate = { step, released: new Promise((resolve) => (release = resolve)) };
        const atStep = new Promise((resolve) => (gate.reached = resolve));
        const gone = new Promise((resolve) => (visitorGone = resolve));
        const socket = connect({ host: '127.0.0.1', port: local.address().port }, () =>
          socket.write('GET /three.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'),
        );
        socket.on('error', () => {});
        await atStep;
        assert.equal(descriptorsOn(process.pid, file), already + openBefore, 'open when the visitor leaves');
        socket.destroy();
        await gone; // the server heard it
        release();
        // Every handle the server opened is closed (its fd is -1 from the call
        // on), and so, once the close is done, is the file.
        const closed = () => handles.length > 0 && handles.every((h) => h.fd === -1);
        await until(() => closed() && descriptorsOn(process.pid, file) === already);
        assert.ok(handles.length > 0, 'nothing was opened');
        assert.deepEqual(handles.map((h) => h.fd), handles.map(() => -1), 'a handle stayed open');
        assert.equal(descriptorsOn(process.pid, file), already, 'the file stayed open');
      });
    }
    // And the server still answers, with the file system as it is.
    const answer = await ask('/letters.txt', { url });
    assert.equal(answer.body, letters);
    assert.deepEqual(logged, []);
  } finally {
    await new Promise((resolve) => local.close(resolve));
  }
});

test('300 aborted downloads on 2 busy cores leave no descriptor open', async () => {
  // The server and its visitors share cores 0 and 1, so that a visitor often
  // leaves before the server has opened the file; 30 at a time, each leaving
  // after 0 to 50 ms without reading more than the first few kilobytes.
  const pinned = await start(site, [], ['taskset', '-c', '0,1']);
  try {
    const file = path.join(site, 'three.bin');
    await ask('/inner/a.txt', { url: pinned.url });
    const before = openFiles(pinned.child.pid);
    const visitors = `
      import { connect } from 'node:net';
      const { hostname, port } = new URL(process.argv[1]);
      const visit = (k) => new Promise((resolve) => {
        const socket = connect({ host: hostname, port: Number(port) }, () => {
          socket.write('GET /three.bin HTTP/1.1\\r\\nHost: ' + hostname + '\\r\\n\\r\\n');
          const leave = () => socket.destroy();
          if (k % 6 === 0) leave(); else setTimeout(leave, (k % 6) * 10);
        });
        socket.once('data', () => socket.pause()); // as a slow reader
        socket.on('close', resolve);
        socket.on('error', () => {});
      });
      let next = 0;
      const lane = async () => { while (next < 300) await visit(next++); };
      await Promise.all(Array.from({ length: 30 }, lane));
    `;
    execFileSync('taskset', ['-c', '0,1', process.execPath, '--input-type=module', '-e', visitors, pinned.url], {
      timeout: 60000,
    });
    await pause(2000);
    const now = openFiles(pinned.child.pid);
    assert.equal(descriptorsOn(pinned.child.pid, file), 0, 'descriptors of the file still open');
    assert.ok(now <= before, `${now} descriptors open 2 s after the aborted downloads, ${before} before`);
    assert.deepEqual(pinned.child.lines, []);
    assert.equal((await ask('/inner/a.txt', { url: pinned.url })).body, 'inside');
  } finally {
    pinned.child.kill();
  }
});
