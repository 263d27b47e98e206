// Placing the nodes.
//
// Most nodes of an inventory are leaves: every VM hangs off its host, and many servers, PDUs and
// patch panels have one neighbour. The force-directed layout (fcose, in a worker so the page stays
// responsive) places only the core, the nodes that are not leaves; the leaves are then fanned out
// around their one neighbour, which keeps each host's VMs together around it and halves the work.
// Small islands (a rack's switch and servers) go on circles, and lone nodes in a grid, in rows
// under the rest: fcose's time grows with their number, and they gain nothing from it.
//
// The layout is seeded, so the same inventory gives the same picture: positions the user dragged
// (kept by positions.js, applied by the caller) still fit the rest after a reload.
//
// A big core takes fcose seconds. Then the page first draws fcose's quick spectral "draft" and
// moves the nodes to the finished layout when it is ready. Past FCOSE_LIMIT nodes, without
// workers, or when fcose fails, a grid shows every node at once.
//
//   const result = await layoutGraph(cy, { signal, onDraft: () => ... });
//   result -> { name: 'fcose', quality: 'default', core: 120, leaves: 300, small: 12, isolated: 4,
//               ms: 412, ... }

export const LARGE_GRAPH = 2000; // nodes; above this the cheaper drawing applies
const PROGRESSIVE_CORE = 800; // core nodes; above this a draft is drawn first
const FCOSE_LIMIT = 20000;
const LABELLED_LAYOUT = 500; // nodes; up to this the layout keeps labels apart too
const WORKER_URL = '/static/js/layout-worker.js';
const WORKER_TIMEOUT_MS = 180_000;

export async function layoutGraph(cy, { signal, onDraft = () => {}, seed = 1 } = {}) {
  const started = performance.now();
  // Every element is placed, hidden ones too, so that lifting a filter shows them in place.
  const { core: wholeCore, leavesOf, isolated, adjacency } = splitLeaves(cy);
  const { core, small } = splitSmallComponents(cy, wholeCore, adjacency);
  const splitMs = performance.now() - started;
  const result = {
    name: 'fcose',
    quality: 'default',
    core: core.nodes().length,
    leaves: cy.nodes().length - wholeCore.nodes().length - isolated.length,
    small: small.length,
    isolated: isolated.length,
    splitMs: Math.round(splitMs),
  };
  const finish = () => ({ ...result, ms: performance.now() - started });

  if (typeof Worker !== 'function' || cy.nodes().length > FCOSE_LIMIT) {
    gridLayout(cy);
    Object.assign(result, { name: 'grid', quality: '', core: cy.nodes().length, leaves: 0, isolated: 0 });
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
    for (const [parent, leaves] of leavesOf) {
      if (at.has(parent)) fanOut(parent, leaves, at, adjacency, spacing);
    }
    packBelow(small, at, leavesOf, adjacency, spacing);
    gridBelow(isolated, at);
    // One bulk update: setting thousands of positions one by one costs seconds.
    cy.nodes().positions((node) => {
      const p = at.get(node.id());
      return p ? { x: p[0], y: p[1] } : node.position();
    });
  };
  if (core.nodes().empty()) {
    place({});
    return finish();
  }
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
    Object.assign(result, { name: 'grid', quality: 'fallback', core: cy.nodes().length, leaves: 0, isolated: 0 });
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
  if (spareWorker || typeof Worker !== 'function') return;
  const worker = new Worker(WORKER_URL);
  // An error while nobody waits on the worker yet would be lost; keep it for inWorker.
  worker.onerror = (event) => {
    event.preventDefault();
    worker.bootError = event.message || 'the layout worker failed to start';
  };
  spareWorker = worker;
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
    if (worker.bootError) return stop(new Error(worker.bootError));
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

// Nodes without any neighbour (a device nobody cabled, a VM without host) would cost the layout
// much and gain nothing; they go in a grid, by name, under the rest.
//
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
  const isolated = [];
  for (const [id, around] of adjacency) {
    if (around.size === 0) isolated.push(id);
    if (around.size !== 1) continue;
    const [parent] = around;
    if (adjacency.get(parent).size < 2) continue;
    if (!leavesOf.has(parent)) leavesOf.set(parent, []);
    leavesOf.get(parent).push(id);
    leaves.push(id);
  }
  const pruned = cy.collection([...leaves, ...isolated].map((id) => cy.getElementById(id)));
  const core = cy.elements().difference(pruned).difference(pruned.connectedEdges());
  isolated.sort((a, b) => a.localeCompare(b, 'en'));
  return { core, leavesOf, isolated, adjacency };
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

// Inventories hold many small islands: a rack's switch and its servers, a hypervisor with its
// VMs. fcose spends most of its time on their number, not their size, and a circle shows a
// dozen nodes just as well; so only components bigger than this go to fcose.
const SMALL_COMPONENT = 12;

function splitSmallComponents(cy, core, adjacency) {
  const inCore = new Set(core.nodes().map((n) => n.id()));
  const seen = new Set();
  const small = [];
  const smallIds = [];
  for (const start of [...inCore].sort((a, b) => a.localeCompare(b, 'en'))) {
    if (seen.has(start)) continue;
    const component = [start];
    seen.add(start);
    for (let i = 0; i < component.length && component.length <= SMALL_COMPONENT; i++) {
      for (const next of adjacency.get(component[i])) {
        if (inCore.has(next) && !seen.has(next)) {
          seen.add(next);
          component.push(next);
        }
      }
    }
    if (component.length > SMALL_COMPONENT) {
      // Too big: finish marking it seen so its other nodes do not start components of their own.
      for (let i = 0; i < component.length; i++) {
        for (const next of adjacency.get(component[i])) {
          if (inCore.has(next) && !seen.has(next)) {
            seen.add(next);
            component.push(next);
          }
        }
      }
      continue;
    }
    small.push(component.sort((a, b) => a.localeCompare(b, 'en')));
    smallIds.push(...component);
  }
  const out = cy.collection(smallIds.map((id) => cy.getElementById(id)));
  return { core: core.difference(out).difference(out.connectedEdges()), small };
}

// Puts each small component on a circle with its leaves fanned around, and the results in
// rows under everything placed so far.
function packBelow(components, at, leavesOf, adjacency, spacing) {
  if (components.length === 0) return;
  const gap = 40;
  const placed = components.map((ids) => {
    const local = new Map();
    const radius = ids.length === 1 ? 0 : Math.max(45, (ids.length * 70) / (2 * Math.PI));
    ids.forEach((id, i) => {
      const angle = (2 * Math.PI * i) / ids.length - Math.PI / 2;
      local.set(id, [radius * Math.cos(angle), radius * Math.sin(angle)]);
    });
    for (const id of ids) {
      const leaves = leavesOf.get(id);
      if (leaves) fanOut(id, leaves, local, adjacency, spacing);
    }
    const own = extent(local.values());
    return { local, own, w: own.x2 - own.x1 + gap, h: own.y2 - own.y1 + gap };
  });
  // Rows as wide as the graph above, or wide enough for the whole to fit a landscape screen.
  const box = extent(at.values());
  const area = placed.reduce((sum, p) => sum + p.w * p.h, 0);
  const rowWidth = Math.max(box.x2 - box.x1, Math.sqrt(area * 1.6));
  let x = box.x1;
  let y = box.y2 + CELL_HEIGHT * 2;
  let rowHeight = 0;
  for (const { local, own, w, h } of placed) {
    if (x + w > box.x1 + rowWidth && x > box.x1) {
      x = box.x1;
      y += rowHeight;
      rowHeight = 0;
    }
    for (const [id, [lx, ly]] of local) at.set(id, [x + lx - own.x1, y + ly - own.y1]);
    x += w;
    rowHeight = Math.max(rowHeight, h);
  }
}

function extent(points) {
  let x1 = Infinity;
  let x2 = -Infinity;
  let y1 = Infinity;
  let y2 = -Infinity;
  for (const [x, y] of points) {
    x1 = Math.min(x1, x);
    x2 = Math.max(x2, x);
    y1 = Math.min(y1, y);
    y2 = Math.max(y2, y);
  }
  return Number.isFinite(x1) ? { x1, x2, y1, y2 } : { x1: 0, x2: 0, y1: 0, y2: -CELL_HEIGHT * 2 };
}

// Lays the names out in rows under everything placed so far, as wide as that is (or square, if
// it is narrow). A cell holds a typical name at the normal label size.
const CELL_WIDTH = 120;
const CELL_HEIGHT = 40;

function gridBelow(ids, at) {
  if (ids.length === 0) return;
  const { x1, x2, y2 } = extent(at.values());
  const columns = Math.max(Math.ceil(Math.sqrt(ids.length)), Math.floor((x2 - x1) / CELL_WIDTH) + 1);
  const top = y2 + CELL_HEIGHT * 2;
  ids.forEach((id, i) => at.set(id, [x1 + (i % columns) * CELL_WIDTH, top + Math.floor(i / columns) * CELL_HEIGHT]));
}
