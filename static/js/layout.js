// Placing the nodes.
//
// Most nodes of an inventory are leaves: every VM hangs off its host, and many servers, PDUs and
// patch panels have one neighbour. The force-directed layout (fcose, in a worker so the page stays
// responsive) places only the core, the nodes that are not leaves; the leaves are then fanned out
// around their one neighbour, which keeps each host's VMs together around it and halves the work.
//
// A big core takes fcose seconds. Then the page first draws fcose's quick spectral "draft" and
// moves the nodes to the finished layout when it is ready. Past FCOSE_LIMIT nodes, without
// workers, or when fcose fails, a grid shows every node at once.
//
//   const result = await layoutGraph(cy, { signal, onDraft: () => ... });
//   result -> { name: 'fcose', quality: 'default', core: 120, leaves: 300, ms: 412 }

export const LARGE_GRAPH = 2000; // nodes; above this the cheaper drawing applies
const PROGRESSIVE_CORE = 800; // core nodes; above this a draft is drawn first
const FCOSE_LIMIT = 20000;
const LABELLED_LAYOUT = 500; // nodes; up to this the layout keeps labels apart too
const WORKER_URL = '/static/js/layout-worker.js';
const WORKER_TIMEOUT_MS = 180_000;

export async function layoutGraph(cy, { signal, onDraft = () => {}, seed = 1 } = {}) {
  const started = performance.now();
  // Every element is placed, hidden ones too, so that lifting a filter shows them in place.
  const { core, leavesOf, adjacency } = splitLeaves(cy);
  const splitMs = performance.now() - started;
  const result = { name: 'fcose', quality: 'default', core: core.nodes().length, leaves: cy.nodes().length - core.nodes().length, splitMs: Math.round(splitMs) };
  const finish = () => ({ ...result, ms: performance.now() - started });

  if (typeof Worker !== 'function' || cy.nodes().length > FCOSE_LIMIT) {
    gridLayout(cy);
    Object.assign(result, { name: 'grid', quality: '', core: cy.nodes().length, leaves: 0 });
    return finish();
  }
  const progressive = core.nodes().length > PROGRESSIVE_CORE;
  const inputStarted = performance.now();
  const input = layoutInput(cy, core, leavesOf, seed, progressive);
  result.inputMs = Math.round(performance.now() - inputStarted);
  const place = (positions, workerMs) => {
    if (workerMs !== undefined) result.workerMs = Math.round(workerMs);
    const spacing = cy.nodes().length <= LABELLED_LAYOUT ? 34 : 20;
    const at = new Map(Object.entries(positions));
    for (const [parent, leaves] of leavesOf) fanOut(parent, leaves, at, adjacency, spacing);
    // One bulk update: setting thousands of positions one by one costs seconds.
    cy.nodes().positions((node) => {
      const p = at.get(node.id());
      return p ? { x: p[0], y: p[1] } : node.position();
    });
  };
  try {
    await inWorker(
      input,
      signal,
      (positions, workerMs) => {
        place(positions, workerMs);
        onDraft({ ...result, quality: 'draft', ms: performance.now() - started });
      },
      place,
    );
  } catch (error) {
    if (signal?.aborted) throw error;
    // A layout bug must not leave the user without a picture.
    console.warn('wiremap: layout failed, falling back to a grid:', error.message);
    gridLayout(cy);
    Object.assign(result, { name: 'grid', quality: 'fallback', core: cy.nodes().length, leaves: 0 });
  }
  return finish();
}

function gridLayout(cy) {
  cy.elements().layout({ name: 'grid', avoidOverlap: true, condense: true, animate: false, fit: false }).run();
}

function layoutInput(cy, core, leavesOf, seed, progressive) {
  const withLabels = cy.nodes().length <= LABELLED_LAYOUT;
  const measure = withLabels ? labelMeasurer(cy) : null;
  const sizes = new Map(); // by kind: reading each node's style is slow, and kinds share sizes
  const sizeOf = (node) => {
    const kind = node.data('kind');
    if (!sizes.has(kind)) sizes.set(kind, [node.width(), node.height()]);
    return sizes.get(kind);
  };
  const nodes = core.nodes().map((node) => {
    let [w, h] = sizeOf(node);
    if (measure) {
      // The label sits under the node; reserve its width and its height on both sides.
      const label = measure(node);
      w = Math.max(w, label.width);
      h += 2 * label.height;
    }
    return { id: node.id(), w, h, leaves: leavesOf.get(node.id())?.length ?? 0 };
  });
  const edges = core.edges().map((edge) => ({ id: edge.id(), source: edge.source().id(), target: edge.target().id() }));
  return { nodes, edges, seed, progressive };
}

function labelMeasurer(cy) {
  const context = document.createElement('canvas').getContext('2d');
  return (node) => {
    const size = parseFloat(node.style('font-size'));
    context.font = `${node.style('font-weight')} ${size}px ${node.style('font-family')}`;
    return { width: context.measureText(node.id()).width + 8, height: size + parseFloat(node.style('text-margin-y')) + 2 };
  };
}

// Starting a worker loads and compiles the graph library again, most of a second on a slow
// machine; the page starts one while it waits for the inventory.
let spareWorker = null;

export function prepareLayoutWorker() {
  if (!spareWorker && typeof Worker === 'function') spareWorker = new Worker(WORKER_URL);
}

function takeWorker() {
  const worker = spareWorker ?? new Worker(WORKER_URL);
  spareWorker = null;
  return worker;
}

// Resolves once the worker has sent the finished positions; onDraft gets a draft before that.
function inWorker(input, signal, onDraft, onFinal) {
  return new Promise((resolve, reject) => {
    const worker = takeWorker();
    const stop = (error) => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', aborted);
      worker.terminate();
      if (error) reject(error);
      else resolve();
    };
    const aborted = () => stop(signal.reason ?? new DOMException('aborted', 'AbortError'));
    const timer = setTimeout(() => stop(new Error(`no layout after ${WORKER_TIMEOUT_MS / 1000} s`)), WORKER_TIMEOUT_MS);
    if (signal?.aborted) return aborted();
    signal?.addEventListener('abort', aborted);
    worker.onerror = (event) => {
      event.preventDefault();
      stop(new Error(event.message || 'the layout worker failed to start'));
    };
    worker.onmessage = ({ data }) => {
      if (data.stage === 'draft') {
        onDraft(data.positions, data.ms);
      } else if (data.stage === 'final') {
        onFinal(data.positions, data.ms);
        stop();
      } else {
        stop(new Error(data.message));
      }
    };
    worker.postMessage(input);
  });
}

// A leaf has exactly one neighbour, and that neighbour has others; two nodes that only know each
// other stay in the core, or they would have nothing to be placed around. Works on plain maps of
// names: asking Cytoscape for each node's neighbourhood takes far longer.
function splitLeaves(cy) {
  const adjacency = new Map();
  cy.nodes().forEach((node) => adjacency.set(node.id(), new Set()));
  cy.edges().forEach((edge) => {
    const source = edge.data('source');
    const target = edge.data('target');
    if (source === target) return;
    adjacency.get(source).add(target);
    adjacency.get(target).add(source);
  });
  const leavesOf = new Map();
  const leaves = [];
  for (const [id, around] of adjacency) {
    if (around.size !== 1) continue;
    const [parent] = around;
    if (adjacency.get(parent).size < 2) continue;
    if (!leavesOf.has(parent)) leavesOf.set(parent, []);
    leavesOf.get(parent).push(id);
    leaves.push(id);
  }
  const pruned = cy.collection(leaves.map((id) => cy.getElementById(id)));
  const core = cy.elements().difference(pruned).difference(pruned.connectedEdges());
  return { core, leavesOf, adjacency };
}

// Spreads the leaves on an arc around their parent, facing away from the parent's other
// neighbours, far enough out that neighbouring leaves keep `spacing` between them. `at` maps
// names to [x, y] and receives the leaves' places.
function fanOut(parent, leaves, at, adjacency, spacing) {
  const [px, py] = at.get(parent) ?? [0, 0];
  const own = new Set(leaves);
  let sumX = 0;
  let sumY = 0;
  let others = 0;
  for (const id of adjacency.get(parent)) {
    const p = at.get(id);
    if (own.has(id) || !p) continue;
    sumX += p[0];
    sumY += p[1];
    others++;
  }
  let facing = 0;
  let arc = 2 * Math.PI;
  if (others > 0) {
    facing = Math.atan2(py - sumY / others, px - sumX / others);
    arc = Math.min(1.5 * Math.PI, Math.max(Math.PI / 2, (leaves.length * Math.PI) / 6));
  }
  const full = arc >= 2 * Math.PI;
  const radius = Math.max(spacing * 2, (leaves.length * spacing) / arc);
  leaves.forEach((id, i) => {
    const share = full ? i / leaves.length : leaves.length === 1 ? 0.5 : i / (leaves.length - 1);
    const angle = facing - arc / 2 + arc * share;
    at.set(id, [px + radius * Math.cos(angle), py + radius * Math.sin(angle)]);
  });
}
