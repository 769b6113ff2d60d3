// The page's timings in headless Chromium, for the README's tables (run it
// pinned, e.g. `taskset -c 0,1 node bench/page_timing.mjs`, after
// scripts/web.sh and `npm ci` in tests/web):
//   first     the first frame and the pre-run per scale, seed 42, with the
//             threads' build (served cross-origin isolated) and without;
//   live      from scale 3 on, with threads: the frame rate over the
//             pour's frames and how long 30 fps lasts after the sharpest frame.
// Measured, not tested: nothing here passes or fails.
import { serveSite, startBrowser, waitForState } from '../tests/web/browser.mjs';

const what = process.argv[2] || 'first';
const scales = (process.argv[3] || (what === 'live' ? '3,4' : '1,2,3,4')).split(',').map(Number);
const chromium = await startBrowser();
const isolated = await serveSite();
const plain = await serveSite({ isolated: false });

async function withPage(server, query, use) {
  const context = await chromium.browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.goto(`${server.url}?${query}`);
    return await use(page);
  } finally {
    await context.close();
  }
}

async function firstFrame(scale) {
  for (const [name, server] of [['threads', isolated], ['no threads', plain]]) {
    const s = await withPage(server, `seed=42&scale=${scale}`, async (page) => {
      await waitForState(page, 'pouring', 900000);
      await page.waitForFunction(() => window.pourtrait.stats.firstFrameMs !== null, { timeout: 60000 });
      return page.evaluate(() => ({ ...window.pourtrait.stats, threaded: document.body.dataset.threads }));
    });
    console.log(`scale ${scale}, ${name} (build with threads: ${s.threaded}): first frame ${(s.firstFrameMs / 1000).toFixed(1)} s,` +
      ` pre-run ${(s.preparedMs / 1000).toFixed(1)} s`);
  }
}

// Each frame's time on the canvas, until `last`; then the rate per stretch
// and the first second after the sharpest frame that shows fewer than 29.
async function live(scale, last = 1500) {
  const times = await withPage(isolated, `seed=42&scale=${scale}`, async (page) => {
    await page.evaluate(() => {
      window.shownAt = [];
      new MutationObserver(() => {
        window.shownAt[Number(document.body.dataset.frame)] = performance.now();
      }).observe(document.body, { attributes: true, attributeFilter: ['data-frame'] });
    });
    await waitForState(page, 'pouring', 900000);
    await page.waitForFunction((n) => Number(document.body.dataset.frame) >= n, { timeout: 900000, polling: 500 }, last);
    return page.evaluate(() => window.shownAt);
  });
  const rate = (from, to) => ((to - from) * 1000) / (times[to] - times[from]);
  const stretches = [[75, 450], [461, 600], [600, 900], [900, 1200], [1200, last]];
  const rates = stretches.map(([a, b]) => `${a}-${b}: ${rate(a, b).toFixed(1)} fps`).join(', ');
  let end = null;
  for (let f = 461; f + 30 <= last && end === null; f += 1) if (times[f + 30] - times[f] > 30000 / 29) end = f;
  const lasted = end === null ? `past frame ${last}` : `to frame ${end}, ${((times[end] - times[461]) / 1000).toFixed(1)} s after frame 461`;
  console.log(`scale ${scale}, threads: ${rates}; 30 fps lasts ${lasted}`);
}

for (const scale of scales) {
  if (what === 'live') await live(scale);
  else await firstFrame(scale);
}
await chromium.close();
isolated.stop();
plain.stop();
