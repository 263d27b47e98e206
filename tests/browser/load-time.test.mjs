// Time from navigation to the first drawn graph for inventories of 1,000 and 5,000 nodes, in
// the system's Chromium (and, for a big graph, to its refined layout). Prints the figures (median of three loads) and writes them to
// load-time.json in the test output directory, with a screenshot of each size.
//
//   node --test tests/browser/load-time.test.mjs

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { startPageServer } from './support/page-server.mjs';
import { launchBrowser, openPage, settled, outputDir } from './support/browser.mjs';
import { generateInventory } from './support/inventory.mjs';

const RUNS = 3;
// Far above what the page needs on a loaded machine; it is here to catch a hang or a layout
// that went quadratic, not to grade speed.
const BOUND_MS = 60_000;

let server;
let browser;
before(async () => {
  server = await startPageServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

const figures = {};

for (const size of [1000, 5000]) {
  test(`draws ${size} nodes`, { timeout: RUNS * BOUND_MS * 2 }, async () => {
    const elements = generateInventory(size);
    const edges = elements.length - size;
    server.answer({ json: elements });
    const runs = [];
    for (let run = 0; run < RUNS; run++) {
      const { page, context, problems } = await openPage(browser);
      await page.goto(server.url);
      const first = await settled(page, BOUND_MS);
      assert.equal(first.state, 'drawn');
      // A big graph is drawn from a quick draft first and refined in the background.
      await page.waitForFunction(() => !window.wiremap.stats().layout.refining, null, { timeout: BOUND_MS });
      const stats = await page.evaluate(() => window.wiremap.stats());
      assert.equal(stats.nodes, size);
      assert.equal(stats.edges, edges);
      assert.deepEqual(problems, []);
      assert.ok(stats.timings.drawnAt < BOUND_MS, `drawn after ${stats.timings.drawnAt} ms`);
      assert.equal(stats.layout.name, 'fcose');
      // Leaves fanned out, islands packed, lone nodes gridded: none lands on another's place.
      const places = await page.evaluate(() => window.wiremap.graph().nodes().map((n) => `${Math.round(n.position('x'))},${Math.round(n.position('y'))}`));
      assert.equal(new Set(places).size, size);
      runs.push({ ...stats.timings, layout: `${stats.layout.name}, core ${stats.layout.core}, leaves ${stats.layout.leaves}` });
      if (run === 0) {
        await page.screenshot({ path: path.join(outputDir, `load-${size}.png`) });
        // Labels show once zoomed in; this is what an engineer reads.
        await page.evaluate(() => window.wiremap.graph().zoom({ level: 1.2, position: window.wiremap.graph().getElementById('s003-rtr01').position() }));
        await page.waitForTimeout(300);
        await page.screenshot({ path: path.join(outputDir, `load-${size}-zoomed.png`) });
      }
      await context.close();
    }
    runs.sort((a, b) => a.drawnAt - b.drawnAt);
    const median = runs[Math.floor(RUNS / 2)];
    figures[size] = { nodes: size, edges, median, runs };
    console.log(
      `${size} nodes, ${edges} edges: drawn ${median.drawnAt} ms after navigation (median of ${RUNS}; ` +
        `fetch ${median.fetchMs}, prepare ${median.prepareMs}, create ${median.createMs}, ` +
        `layout ${median.layoutMs} [${median.layout}], first render ${median.renderMs}` +
        (median.refinedAt ? `; draft refined at ${median.refinedAt} ms)` : ')'),
    );
    await writeFile(path.join(outputDir, 'load-time.json'), JSON.stringify(figures, null, 2) + '\n');
  });
}
