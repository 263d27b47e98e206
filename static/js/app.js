// The wiremap page: reads /api/data, draws it with Cytoscape.js and wires up the controls.
//
// Tests and curious engineers can ask the page what it drew: window.wiremap.stats() gives the
// counts, what was left out and the timings; <body data-state> is "loading", "drawn", "empty"
// or "error".

import { prepareElements, describeLeftOut, count } from './elements.js';
import { graphStyle, themeColours } from './style.js';
import { layoutGraph, prepareLayoutWorker, LARGE_GRAPH } from './layout.js';
import { PositionStore } from './positions.js';
import { rankMatches } from './search.js';
import { graphToSvg } from './svg.js';

// The data route reads three NetBox lists one after another; a big inventory behind a slow
// NetBox takes a while, but the page must not wait for ever.
const FETCH_TIMEOUT_MS = 120_000;
const SLOW_HINT_AFTER_S = 8;
const PNG_SCALE = 2;
const PNG_MAX_SIDE = 16384; // Chromium's largest canvas side

const $ = (id) => document.getElementById(id);

const page = {
  cy: null,
  prepared: null,
  large: false,
  layout: null,
  timings: {},
  positions: new PositionStore(),
  load: { generation: 0, controller: null, ticker: null },
  search: { query: '', matches: [], index: -1 },
  error: null,
};

function main() {
  page.timings.scriptAt = Math.round(performance.now());
  if (typeof window.cytoscape !== 'function') {
    showError(
      'The graph library is missing',
      'static/vendor/ was not built. Run scripts/build-page (or make build) and reload.',
    );
    return;
  }
  if (typeof window.cytoscapeFcose === 'function') window.cytoscape.use(window.cytoscapeFcose);
  restoreFilters();
  wireControls();
  window.wiremap = { stats, reload: loadInventory, graph: () => page.cy };
  loadInventory();
}

// --- Loading ------------------------------------------------------------------------------

async function loadInventory() {
  const generation = ++page.load.generation;
  // A new load ends the previous one: its fetch and its layout worker.
  page.load.controller?.abort();
  const controller = new AbortController();
  page.load.controller = controller;
  const started = performance.now();
  setState('loading');
  showProgress('Reading the inventory', started);
  prepareLayoutWorker();
  $('refresh').disabled = true;

  try {
    const raw = await fetchElements(controller.signal);
    if (generation !== page.load.generation) return;
    page.timings = { scriptAt: page.timings.scriptAt, fetchMs: Math.round(performance.now() - started) };
    const prepareStarted = performance.now();
    const prepared = prepareElements(raw);
    page.timings.prepareMs = Math.round(performance.now() - prepareStarted);
    await draw(prepared, generation, controller.signal);
  } catch (error) {
    if (generation !== page.load.generation) return;
    const [title, detail] = explainFailure(error);
    showError(title, detail);
  } finally {
    if (generation === page.load.generation) {
      stopProgress();
      $('refresh').disabled = false;
    }
  }
}

class LoadError extends Error {
  constructor(title, detail) {
    super(detail);
    this.title = title;
  }
}

async function fetchElements(loadSignal) {
  const controller = new AbortController();
  const abort = () => controller.abort(loadSignal.reason);
  loadSignal.addEventListener('abort', abort);
  const timer = setTimeout(() => controller.abort(new LoadError(
    'The inventory took too long',
    `/api/data gave no answer within ${FETCH_TIMEOUT_MS / 1000} s. NetBox may be slow or unreachable; the wiremap service log tells.`,
  )), FETCH_TIMEOUT_MS);
  try {
    return await fetchAndParse(controller.signal);
  } catch (error) {
    throw controller.signal.aborted ? controller.signal.reason : error;
  } finally {
    clearTimeout(timer);
    loadSignal.removeEventListener('abort', abort);
  }
}

async function fetchAndParse(signal) {
  let response;
  try {
    response = await fetch('/api/data', { signal, cache: 'no-store', headers: { Accept: 'application/json' } });
  } catch (error) {
    if (signal.aborted) throw error;
    throw new LoadError('wiremap is not reachable', 'The request for /api/data got no answer. Is the wiremap service running?');
  }
  if (!response.ok) {
    throw new LoadError(
      'The inventory could not be read',
      `/api/data answered ${response.status} ${response.statusText || ''}`.trim() +
        '. The cause (NetBox unreachable, token refused, an unexpected reply) is in the wiremap service log.',
    );
  }
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    throw new LoadError('The inventory data is unreadable', '/api/data did not answer valid JSON.');
  }
}

function explainFailure(error) {
  if (error instanceof LoadError) return [error.title, error.message];
  if (error instanceof TypeError) return ['The inventory data is unreadable', `${error.message}.`];
  console.error('wiremap:', error);
  return ['The graph could not be drawn', String(error?.message ?? error)];
}

// --- Drawing ------------------------------------------------------------------------------

async function draw(prepared, generation, signal) {
  const previous = page.cy ? snapshot(page.cy) : null;
  const nodeCount = prepared.counts.devices + prepared.counts.vms;
  page.prepared = prepared;
  page.large = nodeCount > LARGE_GRAPH;

  showProgress(`Drawing ${count(nodeCount, 'node')}`, performance.now());
  await nextPaint();
  if (generation !== page.load.generation) return;
  page.error = null;
  $('error').hidden = true;
  $('empty').hidden = nodeCount > 0;

  const createStarted = performance.now();
  page.cy?.destroy();
  const cy = createGraph(prepared.elements, page.large);
  page.cy = cy;
  wireGraph(cy);
  applyFilters({ fit: false });
  fillNames();
  showSummary();
  page.timings.createMs = Math.round(performance.now() - createStarted);

  if (nodeCount === 0) {
    page.layout = null;
    setState('empty');
    return;
  }
  if (previous && sameNodes(cy, previous.positions)) {
    // A refresh that brought no new node keeps the picture as the user left it.
    cy.nodes().positions((n) => previous.positions.get(n.id()));
    mount(cy);
    cy.viewport({ zoom: previous.zoom, pan: previous.pan });
    page.layout = { name: 'kept', quality: '', ms: 0 };
    await shown(generation);
    return;
  }

  let draftView = null;
  let drafted = null;
  const layout = await layoutGraph(cy, {
    signal,
    onDraft: (draft) => {
      page.layout = { ...draft, refining: true };
      page.positions.apply(cy);
      mount(cy);
      fitView(cy);
      draftView = JSON.stringify({ zoom: cy.zoom(), pan: cy.pan() });
      $('refining').hidden = false;
      drafted = shown(generation);
    },
  });
  if (generation !== page.load.generation) return;
  page.layout = { ...layout, refining: false };
  page.positions.apply(cy);
  if (drafted) {
    // Move to the finished layout, but leave the view alone if the user has moved it.
    if (draftView === JSON.stringify({ zoom: cy.zoom(), pan: cy.pan() })) fitView(cy);
    await drafted;
    $('refining').hidden = true;
    page.timings.refinedAt = Math.round(performance.now());
  } else {
    mount(cy);
    fitView(cy);
    await shown(generation);
  }
}

// The graph is built without a view and shown only once its nodes have their places: drawing
// thousands of nodes heaped at the origin would hold up the page for seconds.
function mount(cy) {
  if (cy.headless()) cy.mount($('graph'));
}

// Shows the placed graph and records when it was first drawn.
async function shown(generation) {
  const cy = page.cy;
  const renderStarted = performance.now();
  await rendered(cy);
  if (generation !== page.load.generation) return;
  page.timings.layoutMs = Math.round(page.layout.ms);
  page.timings.renderMs = Math.round(performance.now() - renderStarted);
  page.timings.drawnAt = Math.round(performance.now());
  setState('drawn');
  stopProgress();
  rerunSearch();
}

function createGraph(elements, large) {
  return window.cytoscape({
    headless: true,
    styleEnabled: true,
    elements,
    style: graphStyle({ large }),
    // No initial layout: even "preset" fits the view, which measures every label (seconds at
    // 5,000 nodes) before the real layout moves them all anyway.
    layout: { name: 'null' },
    minZoom: 0.02,
    maxZoom: 6,
    boxSelectionEnabled: false,
    // For thousands of elements, pan and zoom move a snapshot instead of redrawing each frame.
    textureOnViewport: large,
    hideEdgesOnViewport: large,
    pixelRatio: large ? 1 : 'auto',
  });
}

function wireGraph(cy) {
  cy.on('tap', 'node', (event) => focusNode(event.target, { center: false }));
  cy.on('tap', (event) => {
    if (event.target === cy) clearFocus();
  });
  cy.on('dragfree', 'node', (event) => page.positions.remember(event.target.union(cy.$('node:grabbed'))));
}

// Fits what is shown, but a handful of nodes is not blown up to fill the screen. The box leaves
// labels out (measuring thousands of them takes seconds) and pads for them instead.
const MAX_FIT_ZOOM = 1.6;
const FIT_PADDING = 40;

function fitView(cy) {
  // Nodes only, by class: edges lie between nodes, and ':visible' or an edge's box would make
  // Cytoscape work out the style and shape of every element first.
  const shown = cy.nodes().not('.hidden');
  if (shown.empty()) return;
  const box = shown.boundingBox({ includeLabels: false, includeOverlays: false });
  const width = Math.max(cy.width() - 2 * FIT_PADDING, 1);
  const height = Math.max(cy.height() - 2 * FIT_PADDING, 1);
  const fitted = Math.min(width / Math.max(box.w, 1), height / Math.max(box.h, 1));
  const zoom = Math.max(cy.minZoom(), Math.min(fitted, MAX_FIT_ZOOM));
  cy.viewport({
    zoom,
    pan: { x: cy.width() / 2 - zoom * (box.x1 + box.w / 2), y: cy.height() / 2 - zoom * (box.y1 + box.h / 2) },
  });
}

function snapshot(cy) {
  const positions = new Map();
  cy.nodes().forEach((n) => positions.set(n.id(), { ...n.position() }));
  return { positions, zoom: cy.zoom(), pan: { ...cy.pan() } };
}

function sameNodes(cy, positions) {
  return cy.nodes().length === positions.size && cy.nodes().every((n) => positions.has(n.id()));
}

function rendered(cy) {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, 2000);
    cy.one('render', () => {
      clearTimeout(fallback);
      resolve();
    });
  });
}

function nextPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
}

// --- Focus: a node and its neighbours -----------------------------------------------------

function focusNode(node, { center }) {
  const cy = page.cy;
  cy.batch(() => {
    cy.elements().removeClass('neighbour').addClass('faded');
    node.closedNeighborhood().removeClass('faded').addClass('neighbour');
    cy.$(':selected').unselect();
    node.select();
  });
  if (center) cy.animate({ center: { eles: node }, zoom: Math.max(cy.zoom(), 1.4) }, { duration: 250 });
  showDetails(node);
}

function clearFocus() {
  const cy = page.cy;
  if (!cy) return;
  cy.batch(() => {
    cy.elements().removeClass('faded neighbour');
    cy.$(':selected').unselect();
  });
  $('details').hidden = true;
}

function showDetails(node) {
  const isVm = node.hasClass('vm');
  $('details-name').textContent = node.id();
  $('details-kind').textContent = isVm ? 'Virtual machine' : 'Device';
  const list = $('details-links');
  list.replaceChildren();

  const links = new Map(); // neighbour name -> { node, cables, placement: 'host' | 'guest' | '' }
  for (const edge of node.connectedEdges(':visible')) {
    const other = edge.source().same(node) ? edge.target() : edge.source();
    const entry = links.get(other.id()) ?? { node: other, cables: 0, placement: '' };
    if (edge.hasClass('virtual-edge')) entry.placement = edge.source().same(node) ? 'host' : 'guest';
    else entry.cables++;
    links.set(other.id(), entry);
  }
  const entries = [...links.values()].sort((a, b) => a.node.id().localeCompare(b.node.id(), 'en'));
  for (const entry of entries.slice(0, 100)) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'link';
    button.textContent = entry.node.id();
    button.addEventListener('click', () => focusNode(entry.node, { center: true }));
    const note = document.createElement('span');
    note.className = 'muted';
    note.textContent = describeLink(entry);
    item.append(button, ' ', note);
    list.append(item);
  }
  if (entries.length > 100) {
    const more = document.createElement('li');
    more.className = 'muted';
    more.textContent = `and ${count(entries.length - 100, 'more')}`;
    list.append(more);
  }
  $('details-empty').hidden = entries.length > 0;
  $('details').hidden = false;
}

function describeLink({ cables, placement }) {
  const parts = [];
  if (cables > 0) parts.push(count(cables, 'cable'));
  if (placement === 'host') parts.push('its host');
  if (placement === 'guest') parts.push('VM on this host');
  return parts.join(', ');
}

// --- Search -------------------------------------------------------------------------------

function fillNames() {
  const options = page.cy.nodes().map((n) => {
    const option = document.createElement('option');
    option.value = n.id();
    return option;
  });
  $('names').replaceChildren(...options);
}

function runSearch({ step }) {
  const cy = page.cy;
  const output = $('search-result');
  if (!cy) return;
  const query = $('search').value;
  cy.nodes('.match').removeClass('match');
  if (query.trim() === '') {
    page.search = { query: '', matches: [], index: -1 };
    output.textContent = '';
    return;
  }
  const visibleNames = cy.nodes(':visible').map((n) => n.id());
  const names = rankMatches(visibleNames, query);
  if (names.length === 0) {
    const hidden = rankMatches(cy.nodes(':hidden').map((n) => n.id()), query).length;
    output.textContent = hidden > 0 ? 'only hidden nodes match' : 'no match';
    page.search = { query, matches: [], index: -1 };
    return;
  }
  const matches = cy.collection(names.map((name) => cy.getElementById(name)));
  const index = step ? (page.search.index + 1) % names.length : 0;
  page.search = { query, matches: names, index };
  matches.addClass('match');
  output.textContent = names.length === 1 ? '1 match' : `${index + 1} of ${names.length.toLocaleString('en-US')}`;
  if (step || names.length === 1) {
    focusNode(matches[index], { center: true });
  } else {
    cy.animate({ fit: { eles: matches, padding: 60 } }, { duration: 250 });
  }
}

function rerunSearch() {
  if ($('search').value.trim() !== '') runSearch({ step: false });
}

// --- Filters ------------------------------------------------------------------------------

const FILTER_KEY = 'wiremap.filters.v1';

function restoreFilters() {
  try {
    const saved = JSON.parse(localStorage.getItem(FILTER_KEY) ?? '{}');
    $('hide-vms').checked = saved.hideVms === true;
    $('hide-unconnected').checked = saved.hideUnconnected === true;
  } catch {
    // Unreadable or unavailable storage: start with everything shown.
  }
}

function saveFilters() {
  try {
    const value = { hideVms: $('hide-vms').checked, hideUnconnected: $('hide-unconnected').checked };
    localStorage.setItem(FILTER_KEY, JSON.stringify(value));
  } catch {
    // Nothing to do; the filters still apply to this page view.
  }
}

function applyFilters({ fit }) {
  const cy = page.cy;
  if (!cy) return;
  const hideVms = $('hide-vms').checked;
  const hideUnconnected = $('hide-unconnected').checked;
  let hide = hideVms ? cy.elements('node.vm, edge.virtual-edge') : cy.collection();
  if (hideUnconnected) {
    const shown = (e) => !hide.has(e) && !hide.has(e.source()) && !hide.has(e.target());
    const lone = cy.nodes().filter((n) => !hide.has(n) && !n.connectedEdges().some((e) => shown(e) && !e.isLoop()));
    hide = hide.union(lone);
  }
  // Only what changes is touched: a class change restyles the element, and there are thousands.
  cy.batch(() => {
    cy.elements('.hidden').difference(hide).removeClass('hidden');
    hide.filter((e) => !e.hasClass('hidden')).addClass('hidden');
  });
  if (fit) fitView(cy);
  showSummary();
}

// --- Export -------------------------------------------------------------------------------

function exportPng() {
  const cy = page.cy;
  if (!cy || cy.elements(':visible').empty()) return;
  const blob = cy.png({
    output: 'blob',
    full: true,
    scale: PNG_SCALE,
    maxWidth: PNG_MAX_SIDE,
    maxHeight: PNG_MAX_SIDE,
    bg: themeColours().background,
  });
  download(blob, 'png');
}

function exportSvg() {
  const cy = page.cy;
  if (!cy || cy.elements(':visible').empty()) return;
  const svg = graphToSvg(cy, { background: themeColours().background });
  download(new Blob([svg], { type: 'image/svg+xml' }), 'svg');
}

function download(blob, extension) {
  const stamp = new Date().toISOString().slice(0, 16).replace(/[-:]/g, '').replace('T', '-');
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = `wiremap-${stamp}.${extension}`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
}

// --- Status, progress and errors ----------------------------------------------------------

function setState(state) {
  document.body.dataset.state = state;
}

function showProgress(what, since) {
  stopProgress();
  const box = $('loading');
  const text = $('loading-text');
  const hint = $('loading-hint');
  const tick = () => {
    const seconds = Math.floor((performance.now() - since) / 1000);
    text.textContent = seconds >= 1 ? `${what}… ${seconds} s` : `${what}…`;
    hint.hidden = seconds < SLOW_HINT_AFTER_S || !what.startsWith('Reading');
  };
  tick();
  box.hidden = false;
  page.load.ticker = setInterval(tick, 1000);
}

function stopProgress() {
  clearInterval(page.load.ticker);
  $('loading').hidden = true;
}

function showError(title, detail) {
  page.error = { title, detail };
  $('refining').hidden = true;
  setState('error');
  $('error-title').textContent = title;
  $('error-text').textContent = detail;
  $('error-kept').hidden = !page.cy || page.cy.nodes().empty();
  $('error').hidden = false;
}

function showSummary() {
  const { prepared, cy } = page;
  if (!prepared || !cy) return;
  const c = prepared.counts;
  const parts = [count(c.devices, 'device'), count(c.vms, 'VM'), count(c.cables, 'cable')];
  const hidden = cy.nodes('.hidden').length;
  if (hidden > 0) parts.push(`${count(hidden, 'node')} hidden by filters`);
  $('summary').textContent = parts.join(' · ');
  const notices = describeLeftOut(prepared.leftOut);
  const list = $('notices');
  list.replaceChildren(
    ...notices.map((line) => {
      const item = document.createElement('li');
      item.textContent = line;
      return item;
    }),
  );
  list.hidden = notices.length === 0;
}

function stats() {
  const cy = page.cy;
  const prepared = page.prepared;
  return {
    state: document.body.dataset.state,
    nodes: cy ? cy.nodes().length : 0,
    edges: cy ? cy.edges().length : 0,
    visibleNodes: cy ? cy.nodes(':visible').length : 0,
    visibleEdges: cy ? cy.edges(':visible').length : 0,
    counts: prepared ? { ...prepared.counts } : null,
    leftOut: prepared ? { ...prepared.leftOut } : null,
    notices: prepared ? describeLeftOut(prepared.leftOut) : [],
    selected: cy ? cy.$('node:selected').map((n) => n.id()) : [],
    highlighted: cy ? cy.nodes('.neighbour').map((n) => n.id()) : [],
    matches: [...page.search.matches],
    layout: page.layout ? { ...page.layout } : null,
    timings: { ...page.timings },
    error: page.error ? { ...page.error } : null,
  };
}

// --- Controls -----------------------------------------------------------------------------

function wireControls() {
  let typing = null;
  $('search').addEventListener('input', () => {
    clearTimeout(typing);
    typing = setTimeout(() => runSearch({ step: false }), 150);
  });
  $('search-form').addEventListener('submit', (event) => {
    event.preventDefault();
    clearTimeout(typing);
    // Enter on the query already shown moves to its next match.
    runSearch({ step: page.search.query === $('search').value && page.search.matches.length > 0 });
  });
  $('hide-vms').addEventListener('change', () => {
    saveFilters();
    applyFilters({ fit: true });
    rerunSearch();
  });
  $('hide-unconnected').addEventListener('change', () => {
    saveFilters();
    applyFilters({ fit: true });
    rerunSearch();
  });
  $('fit').addEventListener('click', () => page.cy && fitView(page.cy));
  $('relayout').addEventListener('click', relayout);
  $('refresh').addEventListener('click', loadInventory);
  $('retry').addEventListener('click', loadInventory);
  $('export-png').addEventListener('click', exportPng);
  $('export-svg').addEventListener('click', exportSvg);
  $('details-close').addEventListener('click', clearFocus);

  document.addEventListener('keydown', (event) => {
    const inField = event.target instanceof HTMLInputElement;
    if (event.key === '/' && !inField) {
      event.preventDefault();
      $('search').focus();
    } else if (event.key === 'Escape') {
      if (inField) $('search').value = '';
      runSearch({ step: false });
      clearFocus();
    }
  });

  const scheme = window.matchMedia('(prefers-color-scheme: dark)');
  scheme.addEventListener('change', () => page.cy?.style(graphStyle({ large: page.large })));
}

async function relayout() {
  const cy = page.cy;
  if (!cy || cy.nodes().empty() || page.layout?.refining) return;
  page.positions.clear();
  $('relayout').disabled = true;
  try {
    page.layout = await layoutGraph(cy, { signal: page.load.controller?.signal, onDraft: () => fitView(cy) });
    fitView(cy);
  } catch {
    // A new load took over; it lays the graph out itself.
  } finally {
    if (page.cy === cy) $('relayout').disabled = false;
  }
}

main();
