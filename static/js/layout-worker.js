// Runs fcose off the page's main thread, so that the page stays responsive while thousands of
// nodes are placed. A classic worker: the vendored libraries are plain scripts.
//
//   in:  { nodes: [{ id, w, h, leaves }], edges: [{ id, source, target }], seed, progressive }
//   out: { stage: 'draft', positions }   first, when progressive (fast, rough)
//        { stage: 'final', positions }   positions: { id: [x, y] }
//        { stage: 'error', message }

/* global cytoscape, cytoscapeFcose */
importScripts(
  '/static/vendor/cytoscape/cytoscape.min.js',
  '/static/vendor/layout-base/layout-base.js',
  '/static/vendor/cose-base/cose-base.js',
  '/static/vendor/cytoscape-fcose/cytoscape-fcose.js',
);
cytoscape.use(cytoscapeFcose);

self.onmessage = ({ data }) => {
  try {
    run(data);
  } catch (error) {
    self.postMessage({ stage: 'error', message: String(error?.message ?? error) });
  }
};

function run({ nodes, edges, seed, progressive }) {
  const started = performance.now();
  // The same inventory gets the same picture every time: the layout's randomness is seeded.
  Math.random = mulberry32(seed);
  const leaves = new Map(nodes.map((n) => [n.id, n.leaves]));
  const leafCount = (node) => leaves.get(node.id()) ?? 0;
  const cy = cytoscape({
    headless: true,
    styleEnabled: true,
    style: [{ selector: 'node', style: { width: 'data(w)', height: 'data(h)' } }],
    elements: [
      ...nodes.map(({ id, w, h }) => ({ group: 'nodes', data: { id, w, h } })),
      ...edges.map(({ id, source, target }) => ({ group: 'edges', data: { id, source, target } })),
    ],
  });
  if (progressive) {
    cy.layout(options({ quality: 'draft', randomize: true, leafCount })).run();
    self.postMessage({ stage: 'draft', positions: positionsOf(cy), ms: performance.now() - started });
  }
  // After a draft, the force-directed pass starts from it instead of from scratch.
  cy.layout(options({ quality: 'default', randomize: !progressive, leafCount })).run();
  self.postMessage({ stage: 'final', positions: positionsOf(cy), ms: performance.now() - started });
}

function options({ quality, randomize, leafCount }) {
  return {
    name: 'fcose',
    quality,
    randomize,
    animate: false,
    fit: false,
    nodeDimensionsIncludeLabels: false, // the sizes sent in already include labels where wanted
    packComponents: true,
    // A node that will carry a fan of leaves needs room for it.
    nodeRepulsion: () => 6000,
    // One length for all: a longer edge widens fcose's repulsion range, which costs more than
    // it gains (three times the time for hub-heavy graphs).
    idealEdgeLength: () => 60,
    edgeElasticity: () => 0.45,
    tile: true,
    tilingPaddingVertical: 12,
    tilingPaddingHorizontal: 12,
  };
}

// fcose packs nodes tightly, which suits the core's shape but leaves names no room once zoomed
// in, and the leaves still have to fit around their parents: spread the result evenly.
const SPREAD = 1.8;

function positionsOf(cy) {
  const positions = {};
  cy.nodes().forEach((n) => {
    const { x, y } = n.position();
    positions[n.id()] = [x * SPREAD, y * SPREAD];
  });
  return positions;
}

// A small, well-known 32-bit generator; quality is ample for scattering start positions.
function mulberry32(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
