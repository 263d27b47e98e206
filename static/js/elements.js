// Turns the element list of /api/data into elements Cytoscape can draw.
//
// The data route passes the inventory through unchecked: two devices may share a name, a cable
// may end on a circuit or power feed (no device, so no "source" or "target"), a device may have
// no name, a VM may have no host. Cytoscape rejects a whole batch over one such element, so they
// are sorted out here, and counted so that the page can say what it left out.
//
// prepareElements([{data: {id: 'sw1'}, classes: null}]).counts.devices === 1

// A cable whose two ends both lack a device arrives as {"id": "link-7"} with no ends and no
// classes, which would otherwise pass for a device named "link-7".
const ENDLESS_CABLE = /^link--?\d+$/;

export function prepareElements(raw) {
  if (!Array.isArray(raw)) {
    throw new TypeError('the inventory data is not a list of graph elements');
  }
  const leftOut = { danglingEdges: 0, unnamed: 0, duplicates: 0, malformed: 0 };
  const ids = new Set();
  const nodes = [];
  const edges = [];
  const vmNames = new Set();

  for (const item of raw) {
    const data = item !== null && typeof item === 'object' ? item.data : undefined;
    const classes = item?.classes;
    if (!isPlainObject(data) || typeof data.id !== 'string' || !isClassList(classes)) {
      leftOut.malformed++;
      continue;
    }
    const isVirtual = Array.isArray(classes) && classes.includes('virtual-edge');
    if (isVirtual && typeof data.source === 'string') vmNames.add(data.source);
    if (isEdge(data, classes)) {
      edges.push({ data, isVirtual });
      continue;
    }
    if (data.id === '') {
      leftOut.unnamed++;
    } else if (ids.has(data.id)) {
      leftOut.duplicates++;
    } else {
      ids.add(data.id);
      nodes.push(data.id);
    }
  }

  // Edges are checked only now: VM nodes come after the cables that may reach them.
  const elements = [];
  const counts = { devices: 0, vms: 0, cables: 0, placements: 0 };
  for (const id of nodes) {
    const kind = vmNames.has(id) ? 'vm' : 'device';
    counts[kind === 'vm' ? 'vms' : 'devices']++;
    elements.push({ group: 'nodes', data: { id, kind }, classes: [kind] });
  }
  for (const { data, isVirtual } of edges) {
    const { id, source, target } = data;
    if (!ids.has(source) || !ids.has(target)) {
      leftOut.danglingEdges++;
    } else if (id === '' || ids.has(id)) {
      leftOut.duplicates++;
    } else {
      ids.add(id);
      counts[isVirtual ? 'placements' : 'cables']++;
      const classes = isVirtual ? ['edge', 'virtual-edge'] : ['edge', 'cable'];
      elements.push({ group: 'edges', data: { id, source, target }, classes });
    }
  }
  return { elements, counts, leftOut };
}

// The sentences the page shows for what prepareElements left out, in order of importance.
export function describeLeftOut(leftOut) {
  const lines = [];
  const n = leftOut.danglingEdges;
  if (n > 0) {
    lines.push(`${count(n, 'edge')} left out: ${n === 1 ? 'its' : 'their'} ends are not in the inventory`);
  }
  if (leftOut.unnamed > 0) lines.push(`${count(leftOut.unnamed, 'node')} without a name left out`);
  if (leftOut.duplicates > 0) {
    lines.push(`${count(leftOut.duplicates, 'element')} with a repeated name left out (the first is shown)`);
  }
  if (leftOut.malformed > 0) lines.push(`${count(leftOut.malformed, 'element')} not understood, left out`);
  return lines;
}

function isEdge(data, classes) {
  if ('source' in data || 'target' in data) return true;
  if (Array.isArray(classes) && classes.includes('edge')) return true;
  return ENDLESS_CABLE.test(data.id);
}

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function isClassList(value) {
  return value == null || (Array.isArray(value) && value.every((c) => typeof c === 'string'));
}

export function count(n, noun) {
  return `${n.toLocaleString('en-US')} ${noun}${n === 1 ? '' : 's'}`;
}
