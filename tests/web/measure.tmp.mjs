import { serveSite, startBrowser, waitForState } from './browser.mjs';
const isolatedServer = await serveSite();
const plainServer = await serveSite({ isolated: false });
const chromium = await startBrowser();
for (const scale of [1, 2, 3, 4]) {
  for (const [name, server] of [['threads', isolatedServer], ['no threads', plainServer]]) {
    const context = await chromium.browser.createBrowserContext();
    const page = await context.newPage();
    await page.goto(`${server.url}?seed=42&scale=${scale}`);
    await waitForState(page, 'pouring', 900000);
    await page.waitForFunction(() => window.pourtrait.stats.firstFrameMs !== null, { timeout: 60000 });
    const s = await page.evaluate(() => ({ ...window.pourtrait.stats, threads: document.body.dataset.threads }));
    console.log(`scale ${scale} ${name} (${s.threads}): first frame ${(s.firstFrameMs / 1000).toFixed(1)} s, pre-run ${(s.preparedMs / 1000).toFixed(1)} s`);
    await context.close();
  }
}
await chromium.close(); isolatedServer.stop(); plainServer.stop();
