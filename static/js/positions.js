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
