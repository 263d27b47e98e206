// Placing the nodes: which layout for which size, and the positions the user dragged.
//
// fcose lays out thousands of nodes in seconds and packs the many small components of an
// inventory (a rack's PDU and switch, a lone server) side by side. Its "draft" quality skips the
// force-directed polish and is used for big graphs; past FCOSE_LIMIT, or when fcose is missing or
// fails, a grid still shows every node at once.
//
// runLayout(cy) -> { name: 'fcose', quality: 'default', ms: 412 }

export const LARGE_GRAPH = 2000; // nodes; above this the cheap drawing and draft quality apply
const FCOSE_LIMIT = 15000;

export function layoutOptions(nodeCount, hasFcose) {
  if (!hasFcose || nodeCount > FCOSE_LIMIT) {
    return { name: 'grid', avoidOverlap: true, condense: true, animate: false };
  }
  return {
    name: 'fcose',
    quality: nodeCount > LARGE_GRAPH ? 'draft' : 'default',
    randomize: true,
    animate: false,
    fit: true,
    padding: 30,
    // Room for labels keeps names apart; at draft size they are hidden until zoomed in anyway.
    nodeDimensionsIncludeLabels: nodeCount <= LARGE_GRAPH,
    packComponents: true,
    nodeRepulsion: () => 6000,
    idealEdgeLength: () => 70,
    edgeElasticity: () => 0.45,
    nestingFactor: 0.1,
    numIter: 2500,
    tile: true,
    tilingPaddingVertical: 12,
    tilingPaddingHorizontal: 12,
  };
}

// Lays out the graph synchronously. The same inventory gets the same picture every
// time (the layout's randomness is seeded), so positions the user dragged still make sense next
// to the others after a reload.
export function runLayout(cy, { seed = 1 } = {}) {
  // Every element is placed, hidden ones too, so that lifting a filter shows them in place.
  const all = cy.elements();
  const hasFcose = typeof window.cytoscapeFcose === 'function';
  const options = layoutOptions(all.nodes().length, hasFcose);
  const started = performance.now();
  try {
    withSeededRandom(seed, () => all.layout(options).run());
  } catch (error) {
    // A layout bug must not leave the user without a picture.
    console.warn('wiremap: layout failed, falling back to a grid', error);
    all.layout(layoutOptions(0, false)).run();
    return { name: 'grid', quality: 'fallback', ms: performance.now() - started };
  }
  return { name: options.name, quality: options.quality ?? '', ms: performance.now() - started };
}

function withSeededRandom(seed, run) {
  const original = Math.random;
  Math.random = mulberry32(seed);
  try {
    return run();
  } finally {
    Math.random = original;
  }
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

// Positions of dragged nodes, by node name, kept in localStorage across reloads. Storage may be
// unavailable (private windows, quota): the page then simply forgets.
const STORAGE_KEY = 'wiremap.positions.v1';

export class PositionStore {
  constructor(storage = safeLocalStorage()) {
    this.storage = storage;
    this.positions = this.read();
  }

  read() {
    try {
      const parsed = JSON.parse(this.storage?.getItem(STORAGE_KEY) ?? '{}');
      return parsed !== null && typeof parsed === 'object' ? parsed : {};
    } catch {
      return {};
    }
  }

  remember(nodes) {
    for (const node of nodes) {
      const { x, y } = node.position();
      this.positions[node.id()] = { x: Math.round(x * 10) / 10, y: Math.round(y * 10) / 10 };
    }
    this.write();
  }

  // Moves the nodes the user placed before back to where they were; returns how many moved.
  apply(cy) {
    let moved = 0;
    cy.batch(() => {
      for (const [id, pos] of Object.entries(this.positions)) {
        if (!Number.isFinite(pos?.x) || !Number.isFinite(pos?.y)) continue;
        const node = cy.getElementById(id);
        if (node.nonempty() && node.isNode()) {
          node.position({ x: pos.x, y: pos.y });
          moved++;
        }
      }
    });
    return moved;
  }

  get size() {
    return Object.keys(this.positions).length;
  }

  clear() {
    this.positions = {};
    this.write();
  }

  write() {
    try {
      this.storage?.setItem(STORAGE_KEY, JSON.stringify(this.positions));
    } catch {
      // Quota or privacy settings; the positions live on for this page view.
    }
  }
}

function safeLocalStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
