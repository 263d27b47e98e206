// The page in a real browser against a stand-in for wiremap's routes: what it draws from the
// data route's output, how it fails, and the controls an engineer uses.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startPageServer } from './support/page-server.mjs';
import { launchBrowser, openPage, settled, outputDir } from './support/browser.mjs';
import { generateInventory } from './support/inventory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const buffalo = JSON.parse(await readFile(path.join(here, 'data', 'buffalo.json'), 'utf8'));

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

async function load(answer, options) {
  server.answer(answer);
  const opened = await openPage(browser, options);
  await opened.page.goto(server.url);
  const stats = await settled(opened.page);
  return { ...opened, stats };
}

test('draws what the data route sends, leaving out and naming what it cannot draw', async () => {
  const { page, context, problems, stats } = await load({ json: buffalo });
  assert.equal(stats.state, 'drawn');
  assert.deepEqual(
    { nodes: stats.nodes, edges: stats.edges, ...stats.counts },
    { nodes: 6, edges: 6, devices: 4, vms: 2, cables: 5, placements: 1 },
  );
  assert.deepEqual(stats.leftOut, { danglingEdges: 3, unnamed: 1, duplicates: 1, malformed: 0 });
  const notices = await page.locator('#notices li').allTextContents();
  assert.deepEqual(notices, [
    '3 edges left out: their ends are not in the inventory',
    '1 node without a name left out',
    '1 element with a repeated name left out (the first is shown)',
  ]);
  assert.equal(await page.locator('#summary').textContent(), '4 devices · 2 VMs · 5 cables');
  // The placement edge is dashed, cables are not: the two kinds must not look alike.
  const styles = await page.evaluate(() => {
    const cy = window.wiremap.graph();
    return ['link-41', 'vm-1'].map((id) => cy.getElementById(id).style('line-style'));
  });
  assert.deepEqual(styles, ['solid', 'dashed']);
  await page.screenshot({ path: path.join(outputDir, 'buffalo.png') });
  assert.deepEqual(problems, []);
  await context.close();
});

test('survives element lists no route should send', async () => {
  const cases = [
    { why: 'empty inventory', json: [], state: 'empty', nodes: 0 },
    {
      why: 'junk among good elements',
      json: [null, 7, { data: null }, { data: { id: 5 } }, { data: { id: 'a' }, classes: 'x' }, { data: { id: 'b' }, classes: null }],
      state: 'drawn',
      nodes: 1,
    },
    { why: 'a node and an edge share an id', json: [{ data: { id: 'x' } }, { data: { id: 'y' } }, { data: { id: 'x', source: 'x', target: 'y' } }], state: 'drawn', nodes: 2 },
  ];
  for (const c of cases) {
    const { context, problems, stats } = await load({ json: c.json });
    assert.equal(stats.state, c.state, c.why);
    assert.equal(stats.nodes, c.nodes, c.why);
    assert.deepEqual(problems, [], c.why);
    await context.close();
  }
});

test('still draws, as a grid, when the layout worker cannot run', async () => {
  // Big enough for a core that needs fcose; small islands never reach the worker.
  server.answer({ json: generateInventory(300) });
  server.hide(['/static/js/layout-worker.js']);
  const { page, context, problems } = await openPage(browser);
  await page.goto(server.url);
  const stats = await settled(page);
  server.hide([]);
  assert.equal(stats.state, 'drawn');
  assert.equal(stats.nodes, 300);
  assert.deepEqual({ name: stats.layout.name, quality: stats.layout.quality }, { name: 'grid', quality: 'fallback' });
  // Every node has a place of its own.
  const places = await page.evaluate(() => window.wiremap.graph().nodes().map((n) => `${n.position('x')},${n.position('y')}`));
  assert.equal(new Set(places).size, 300);
  assert.deepEqual(problems.filter((p) => !p.includes('layout-worker')), []);
  await context.close();
});

test('says why there is no graph when the data route fails', async () => {
  const cases = [
    { why: 'inventory failure', answer: { status: 500 }, title: 'The inventory could not be read', text: /answered 500/ },
    { why: 'not JSON', answer: { body: '<html>proxy error</html>' }, title: 'The inventory data is unreadable', text: /valid JSON/ },
    { why: 'JSON but no list', answer: { json: { detail: 'x' } }, title: 'The inventory data is unreadable', text: /not a list/ },
  ];
  for (const c of cases) {
    const { page, context, problems, stats } = await load(c.answer);
    assert.equal(stats.state, 'error', c.why);
    assert.equal(await page.locator('#error-title').textContent(), c.title, c.why);
    assert.match(await page.locator('#error-text').textContent(), c.text, c.why);
    assert.ok(await page.locator('#error').isVisible(), c.why);
    // The browser logs the 500 itself; nothing else may go wrong.
    assert.deepEqual(problems.filter((p) => !p.includes('500')), [], c.why);
    await context.close();
  }
});

test('shows progress while the data route is slow, then the graph; a retry after a failure draws', async () => {
  server.answer({ json: buffalo, delayMs: 1500 });
  const { page, context } = await openPage(browser);
  await page.goto(server.url);
  await page.waitForSelector('#loading:not([hidden])');
  assert.match(await page.locator('#loading-text').textContent(), /Reading the inventory/);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'loading');
  const stats = await settled(page);
  assert.equal(stats.nodes, 6);
  assert.ok(await page.locator('#loading').isHidden());

  server.answer({ status: 500 });
  await page.click('#refresh');
  await page.waitForFunction(() => document.body.dataset.state === 'error');
  assert.ok(await page.locator('#error-kept').isVisible(), 'says the old graph is still shown');
  server.answer({ json: buffalo });
  await page.click('#retry');
  await page.waitForFunction(() => document.body.dataset.state === 'drawn');
  assert.ok(await page.locator('#error').isHidden());
  await context.close();
});

test('search finds a node by part of its name, highlights it and its neighbours', async () => {
  const { page, context } = await load({ json: buffalo });
  await page.fill('#search', 'RTR01');
  await page.waitForFunction(() => window.wiremap.stats().matches.length > 0);
  let stats = await page.evaluate(() => window.wiremap.stats());
  assert.deepEqual(stats.matches, ['dmi01-buffalo-rtr01']);
  assert.deepEqual(stats.selected, ['dmi01-buffalo-rtr01']);
  assert.deepEqual(stats.highlighted.sort(), ['buffalo-dns01', 'dmi01-buffalo-pdu01', 'dmi01-buffalo-rtr01', 'dmi01-buffalo-sw01']);
  assert.equal(await page.locator('#details-name').textContent(), 'dmi01-buffalo-rtr01');
  assert.match(await page.locator('#details-links').textContent(), /dmi01-buffalo-sw01 3 cables/);

  // Several matches: Enter steps through them in rank order.
  await page.fill('#search', 'buffalo-');
  await page.press('#search', 'Enter');
  await page.press('#search', 'Enter');
  stats = await page.evaluate(() => window.wiremap.stats());
  assert.equal(stats.matches.length, 6);
  assert.deepEqual(stats.selected, [stats.matches[1]]);

  await page.fill('#search', 'no-such-box');
  await page.waitForFunction(() => document.getElementById('search-result').textContent === 'no match');
  await context.close();
});

test('clicking a node highlights its neighbourhood; the background clears it', async () => {
  const { page, context } = await load({ json: buffalo });
  const click = (id) =>
    page.evaluate((id) => {
      const cy = window.wiremap.graph();
      const at = id ? cy.getElementById(id).renderedPosition() : { x: 5, y: 5 };
      return at;
    }, id);
  const sw = await click('dmi01-buffalo-sw01');
  const box = await page.locator('#graph').boundingBox();
  await page.mouse.click(box.x + sw.x, box.y + sw.y);
  let stats = await page.evaluate(() => window.wiremap.stats());
  assert.deepEqual(stats.selected, ['dmi01-buffalo-sw01']);
  assert.deepEqual(stats.highlighted.sort(), ['dmi01-buffalo-pdu01', 'dmi01-buffalo-rtr01', 'dmi01-buffalo-sw01']);
  await page.mouse.click(box.x + 5, box.y + box.height - 5 - 120); // empty corner above the legend
  stats = await page.evaluate(() => window.wiremap.stats());
  assert.deepEqual(stats.highlighted, []);
  assert.ok(await page.locator('#details').isHidden());
  await context.close();
});

test('filters hide VMs and unconnected nodes, and are remembered', async () => {
  const { page, context } = await load({ json: buffalo });
  const visible = () => page.evaluate(() => window.wiremap.graph().nodes(':visible').map((n) => n.id()).sort());
  // The page may still be finishing its layout when a box is ticked; give the graph a moment to
  // show the filtered set before comparing, so that a wrong set still fails with its names.
  const shows = async (expected) => {
    await page
      .waitForFunction(
        (want) => JSON.stringify(window.wiremap.graph().nodes(':visible').map((n) => n.id()).sort()) === want,
        JSON.stringify(expected),
        { timeout: 5_000 },
      )
      .catch(() => {});
    assert.deepEqual(await visible(), expected);
  };
  await page.check('#hide-vms');
  await shows(['dmi01-buffalo-cons01', 'dmi01-buffalo-pdu01', 'dmi01-buffalo-rtr01', 'dmi01-buffalo-sw01']);
  await page.check('#hide-unconnected');
  await shows(['dmi01-buffalo-pdu01', 'dmi01-buffalo-rtr01', 'dmi01-buffalo-sw01']);
  await page.uncheck('#hide-vms');
  // With VMs back, the VM on the router is connected again; the one without a host is not.
  await shows(['buffalo-dns01', 'dmi01-buffalo-pdu01', 'dmi01-buffalo-rtr01', 'dmi01-buffalo-sw01']);
  await page.reload();
  await settled(page);
  assert.ok(await page.isChecked('#hide-unconnected'));
  await shows(['buffalo-dns01', 'dmi01-buffalo-pdu01', 'dmi01-buffalo-rtr01', 'dmi01-buffalo-sw01']);
  await context.close();
});

test('a dragged node stays where it was put across reloads, until the layout is reset', async () => {
  const { page, context } = await load({ json: buffalo });
  const where = (id) => page.evaluate((id) => window.wiremap.graph().getElementById(id).renderedPosition(), id);
  const model = (id) => page.evaluate((id) => window.wiremap.graph().getElementById(id).position(), id);
  const box = await page.locator('#graph').boundingBox();
  const start = await where('dmi01-buffalo-pdu01');
  const otherBefore = await model('dmi01-buffalo-sw01');
  await page.mouse.move(box.x + start.x, box.y + start.y);
  await page.mouse.down();
  await page.mouse.move(box.x + start.x + 60, box.y + start.y + 40, { steps: 8 });
  await page.mouse.up();
  const dropped = await model('dmi01-buffalo-pdu01');

  await page.reload();
  await settled(page);
  assert.deepEqual(await model('dmi01-buffalo-pdu01'), { x: Math.round(dropped.x * 10) / 10, y: Math.round(dropped.y * 10) / 10 });
  // The layout is seeded, so the nodes the user left alone come back where they were too.
  assert.deepEqual(await model('dmi01-buffalo-sw01'), otherBefore);

  await page.click('#relayout');
  await page.waitForFunction(() => !document.getElementById('relayout').disabled);
  assert.notDeepEqual(await model('dmi01-buffalo-pdu01'), { x: Math.round(dropped.x * 10) / 10, y: Math.round(dropped.y * 10) / 10 });
  assert.equal(await page.evaluate(() => localStorage.getItem('wiremap.positions.v1')), '{}');
  await context.close();
});

test('exports the whole graph as PNG and as SVG', async () => {
  const { page, context, problems } = await load({ json: buffalo });
  const grab = async (button) => {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(button)]);
    const file = path.join(outputDir, download.suggestedFilename());
    await download.saveAs(file);
    return { name: download.suggestedFilename(), bytes: await readFile(file) };
  };
  const png = await grab('#export-png');
  assert.match(png.name, /^wiremap-\d{8}-\d{4}\.png$/);
  assert.deepEqual([...png.bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const width = png.bytes.readUInt32BE(16);
  const graphWidth = await page.evaluate(() => window.wiremap.graph().elements().boundingBox().w);
  assert.ok(width >= graphWidth * 1.9, `PNG is ${width} px wide for a graph ${graphWidth} wide`);

  const svg = await grab('#export-svg');
  const text = svg.bytes.toString('utf8');
  assert.match(text, /^<\?xml version="1.0" encoding="UTF-8"\?>\n<svg xmlns="http:\/\/www.w3.org\/2000\/svg"/);
  assert.equal((text.match(/<text /g) ?? []).length, 6);
  assert.equal((text.match(/<path /g) ?? []).length, 6);
  assert.equal((text.match(/stroke-dasharray/g) ?? []).length, 1);
  // The browser must be able to read back what it wrote.
  const parsed = await page.evaluate((t) => {
    const doc = new DOMParser().parseFromString(t, 'image/svg+xml');
    return doc.querySelector('parsererror') ? 'error' : doc.documentElement.localName;
  }, text);
  assert.equal(parsed, 'svg');
  assert.deepEqual(problems, []);
  await context.close();
});

test('the page carries no inline script and reads nothing but its own origin', async () => {
  const html = await readFile(path.join(here, '..', '..', 'templates', 'index.html'), 'utf8');
  assert.doesNotMatch(html, /\{\{/, 'no template actions');
  assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)[^>]*>/i, 'every script has a src');
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i, 'no inline event handlers');
  assert.doesNotMatch(html, /\sstyle\s*=/i, 'no inline style');
  assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//i, 'no resource from elsewhere');
  // The content security policy backs this up: a stray inline script would show as an error.
  const { problems, context } = await load({ json: buffalo });
  assert.deepEqual(problems, []);
  await context.close();
});
