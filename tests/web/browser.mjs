// Debian's Chromium, headless, and the built site on a local server: what the
// browser tests and the README's screenshot run against. Nothing here uses a
// display or a service that happens to be running.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const root = path.resolve(here, '../..');
export const site = process.env.POURTRAIT_SITE || path.join(root, 'build/web');

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not this one
    }
  }
  throw new Error('chromium is not on the PATH (scripts/setup.sh test installs it)');
}

// The site served on 127.0.0.1 at a free port: { url, stop }. With
// `isolated` false, without the headers that let the page use threads; from
// `folder`, a copy of the site, say, instead of the site itself.
export function serveSite({ isolated = true, folder = site } = {}) {
  return new Promise((resolve, reject) => {
    const args = [path.join(root, 'scripts/serve-static.mjs'), ...(isolated ? [] : ['--no-isolation']), folder, '0'];
    const server = spawn(process.execPath, args, {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    server.on('error', reject);
    server.on('exit', (code) => reject(new Error(`the server stopped (${code})`)));
    server.stdout.setEncoding('utf8');
    server.stdout.on('data', (text) => {
      const match = /serving (http:\/\/127\.0\.0\.1:\d+\/)/.exec(text);
      if (match) resolve({ url: match[1], stop: () => server.kill() });
    });
  });
}

// A fresh headless Chromium with a user-data folder of its own, and any
// `args` more for it: { browser, close }.
export async function startBrowser({ args: more = [] } = {}) {
  const profile = mkdtempSync(path.join(tmpdir(), 'pourtrait-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    `--user-data-dir=${profile}`,
    ...more,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, ignoreDefaultArgs: ['--headless=new'] });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Waits until the page's state is `state` (preparing, pouring, paused, held).
export async function waitForState(page, state, timeout = 120000) {
  await page.waitForFunction((s) => document.body.dataset.state === s, { timeout, polling: 50 }, state);
}

// What a browser test file shares, set up before its tests and taken down
// after them: the site on a server of its own, one Chromium, and a scratch
// folder. `ready(fixture)` is called once the server and Chromium are up.
export function sharedFixture(name, ready) {
  const fixture = { server: null, chromium: null, scratch: mkdtempSync(path.join(tmpdir(), `pourtrait-${name}-`)) };
  before(async () => {
    fixture.server = await serveSite();
    fixture.chromium = await startBrowser();
    ready(fixture);
  });
  after(async () => {
    await fixture.chromium?.close();
    fixture.server?.stop();
    rmSync(fixture.scratch, { recursive: true, force: true });
  });
  return fixture;
}
