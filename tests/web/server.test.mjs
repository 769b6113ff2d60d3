// The local server: it stays up, serves only the site and leaks nothing,
// whatever a visitor does. Run against a copy of a small site in a temporary
// folder, with links planted in it.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, readdirSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { root } from './browser.mjs';

let server;
let base;
let site;
let outside;

function start(folder, ...options) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(root, 'scripts/serve-static.mjs'), ...options, folder, '0'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    child.on('error', reject);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      const match = /serving (http:\/\/127\.0\.0\.1:\d+\/)/.exec(text);
      if (match) resolve({ child, url: match[1] });
    });
  });
}

const get = (name) => fetch(new URL(name, base)).then(async (r) => ({ status: r.status, body: await r.text() }));
const openFiles = () => readdirSync(`/proc/${server.pid}/fd`).length;

before(async () => {
  const top = mkdtempSync(path.join(tmpdir(), 'pourtrait-server-'));
  site = path.join(top, 'site');
  outside = path.join(top, 'secret.txt');
  mkdirSync(path.join(site, 'inner'), { recursive: true });
  writeFileSync(path.join(site, 'index.html'), '<p>the page</p>');
  writeFileSync(path.join(site, 'inner', 'a.txt'), 'inside');
  writeFileSync(path.join(site, 'big.bin'), Buffer.alloc(32 << 20, 7));
  writeFileSync(outside, 'not for visitors');
  symlinkSync(outside, path.join(site, 'out.txt'));
  symlinkSync(path.dirname(outside), path.join(site, 'up'));
  symlinkSync(path.join(site, 'gone.txt'), path.join(site, 'dangling.txt'));
  symlinkSync(path.join(site, 'inner', 'a.txt'), path.join(site, 'alias.txt'));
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
});

test('a file that vanishes is a 404, and aborted downloads leak no descriptor', async () => {
  const temporary = path.join(site, 'brief.txt');
  writeFileSync(temporary, 'here');
  assert.equal((await get('/brief.txt')).status, 200);
  rmSync(temporary);
  assert.equal((await get('/brief.txt')).status, 404);

  await get('/inner/a.txt');
  const before = openFiles();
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
  let now = openFiles();
  for (let wait = 0; wait < 50 && now > before; wait += 1) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    now = openFiles();
  }
  assert.ok(now <= before, `${now} descriptors open after the aborted downloads, ${before} before`);
  assert.deepEqual(await get('/inner/a.txt'), { status: 200, body: 'inside' });
  assert.equal(server.exitCode, null);
});

test('it sends the headers that isolate the page, unless told not to', async () => {
  const isolation = (r) => [r.headers.get('cross-origin-opener-policy'), r.headers.get('cross-origin-embedder-policy')];
  assert.deepEqual(isolation(await fetch(new URL('/inner/a.txt', base))), ['same-origin', 'require-corp']);
  const plain = await start(site, '--no-isolation');
  try {
    const answer = await fetch(new URL('/inner/a.txt', plain.url));
    assert.equal(await answer.text(), 'inside');
    assert.deepEqual(isolation(answer), [null, null]);
  } finally {
    plain.child.kill();
  }
});
