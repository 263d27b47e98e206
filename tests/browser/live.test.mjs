// The page as users get it: served by the real wiremap binary, which reads a stand-in NetBox
// over HTTPS. Runs when WIREMAP_BINARY names the binary (ctest sets it), else is skipped.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, openPage, settled, outputDir } from './support/browser.mjs';
import { startLiveStack, liveBinary } from './support/live-stack.mjs';

const skip = liveBinary ? false : 'WIREMAP_BINARY is not set';

let stack;
let browser;
before(async () => {
  if (skip) return;
  // 40 devices make one site: every eighth device is an unnamed patch panel; 10 VMs, every
  // fifth without a host; 40 cables.
  stack = await startLiveStack({ devices: 40 });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await stack?.close();
});

test('draws the inventory wiremap reads from NetBox', { skip }, async () => {
  await stack.setFaults({});
  const { page, context, problems } = await openPage(browser);
  await page.goto(stack.url);
  const stats = await settled(page);
  assert.equal(stats.state, 'drawn');
  assert.deepEqual(
    { devices: stats.counts.devices, vms: stats.counts.vms, placements: stats.counts.placements, unnamed: stats.leftOut.unnamed },
    { devices: 35, vms: 10, placements: 8, unnamed: 5 },
  );
  // Each cable is either drawn or counted out; the two hostless VMs' edges are counted out too.
  assert.equal(stats.counts.cables + stats.leftOut.danglingEdges - 2, 40);
  assert.equal(stats.nodes, 45);
  await page.screenshot({ path: path.join(outputDir, 'live.png') });

  // Search works on what the service sent.
  await page.fill('#search', 'rtr00000');
  await page.press('#search', 'Enter');
  await page.waitForFunction(() => window.wiremap.stats().selected.length === 1);
  assert.deepEqual((await page.evaluate(() => window.wiremap.stats())).selected, ['site000-rtr00000']);
  // Scripts, styles, the worker and the favicon all came through wiremap's static route.
  assert.deepEqual(problems, []);
  await context.close();
});

test('says the inventory could not be read when NetBox fails', { skip }, async () => {
  await stack.setFaults({ '/api/dcim/cables/': { status: 500, body: '<h1>Server Error</h1>', content_type: 'text/html' } });
  const { page, context } = await openPage(browser);
  await page.goto(stack.url);
  const stats = await settled(page);
  assert.equal(stats.state, 'error');
  assert.equal(await page.locator('#error-title').textContent(), 'The inventory could not be read');
  assert.match(await page.locator('#error-text').textContent(), /answered 500/);
  assert.match(stack.log(), /Failed to get cables: /);
  await context.close();
  await stack.setFaults({});
});

test('any path gets the page, and the page still draws there', { skip }, async () => {
  const { page, context, problems } = await openPage(browser);
  await page.goto(new URL('/racks/site000/view', stack.url).href);
  const stats = await settled(page);
  assert.equal(stats.state, 'drawn');
  assert.deepEqual(problems, []);
  await context.close();
});

// Not a check of the page but of its load times behind the real service: printed for the
// record, with the stand-in's own inventory.
test('time to a drawn graph behind the real service', { skip, timeout: 300_000 }, async () => {
  for (const devices of [800, 4000]) {
    await stack.close();
    stack = await startLiveStack({ devices, vms: devices / 4 });
    const { page, context } = await openPage(browser);
    await page.goto(stack.url);
    const stats = await settled(page, 120_000);
    assert.equal(stats.state, 'drawn');
    console.log(
      `live, ${stats.nodes} nodes, ${stats.edges} edges: drawn ${stats.timings.drawnAt} ms after navigation ` +
        `(/api/data ${stats.timings.fetchMs}, layout ${stats.timings.layoutMs}, first render ${stats.timings.renderMs})`,
    );
    await context.close();
  }
});
