// The README's picture of the web page: the astronaut photo poured and held at
// the sharpest frame, taken by headless Chromium.
//   node tests/web/screenshot.mjs OUT.png
import path from 'node:path';
import { root, serveSite, startBrowser, waitForState } from './browser.mjs';

const out = path.resolve(process.argv[2] || path.join(root, 'docs/web-page.png'));
const server = await serveSite();
const chromium = await startBrowser();
try {
  const page = await chromium.browser.newPage();
  await page.setViewport({ width: 1000, height: 860 });
  await page.goto(`${server.url}?seed=20261230&hold=1`);
  await page.waitForFunction(() => document.body.dataset.hash, { timeout: 60000 });
  await (await page.$('#photo')).uploadFile(path.join(root, 'tests/photos/astronaut.png'));
  await page.waitForFunction(() => document.body.dataset.state === 'preparing', { timeout: 30000 });
  await waitForState(page, 'held');
  // The face tapped on the preview, as a user frames it (a little below the face, so that the photo reaches the top of the pile).
  const preview = await page.$('#preview-image');
  await preview.scrollIntoView();
  const box = await preview.boundingBox();
  await page.mouse.click(box.x + box.width * (224 / 512), box.y + box.height * (164 / 512));
  await page.waitForFunction(() => location.search.includes('focus='), { timeout: 10000 });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: out });
  console.log(`wrote ${out}`);
} finally {
  await chromium.close();
  server.stop();
}
