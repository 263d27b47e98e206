// Generates the element list /api/data would give for a made-up inventory of `nodeCount` nodes,
// shaped like a real one: sites of two routers and four switches, servers cabled to two
// switches each, two VMs per server, and WAN links from every site's routers to the two hub
// sites (hub and spoke).
// Deterministic, so load-time figures compare across runs.
//
// generateInventory(1000).filter((e) => !e.data.source).length === 1000

export function generateInventory(nodeCount) {
  const nodes = [];
  const cables = [];
  const vms = [];
  let cableId = 1;
  let vmId = 1;
  const cable = (source, target) => cables.push({ data: { id: `link-${cableId++}`, source, target }, classes: null });

  for (let site = 1; nodes.length + vms.length / 2 < nodeCount; site++) {
    const tag = `s${String(site).padStart(3, '0')}`;
    const routers = [`${tag}-rtr01`, `${tag}-rtr02`];
    const switches = [1, 2, 3, 4].map((n) => `${tag}-sw0${n}`);
    const room = () => nodeCount - nodes.length - vms.length / 2;
    for (const name of [...routers, ...switches]) {
      if (room() > 0) nodes.push(name);
    }
    cable(routers[0], routers[1]);
    for (const sw of switches) routers.forEach((r) => cable(r, sw));
    if (site > 2) {
      cable('s001-rtr01', routers[0]);
      cable('s002-rtr01', routers[1]);
    } else if (site === 2) {
      cable('s001-rtr01', routers[0]);
    }
    for (let server = 1; server <= 32 && room() > 0; server++) {
      const name = `${tag}-srv${String(server).padStart(2, '0')}`;
      nodes.push(name);
      cable(name, switches[(server - 1) % 4]);
      cable(name, switches[server % 4]);
      for (let guest = 1; guest <= 2 && room() > 0; guest++) {
        const vm = `${tag}-vm${String(server).padStart(2, '0')}${guest}`;
        vms.push({ data: { id: vm }, classes: null });
        vms.push({ data: { id: `vm-${vmId++}`, source: vm, target: name }, classes: ['edge', 'virtual-edge'] });
      }
    }
  }
  const known = new Set([...nodes, ...vms.filter((e) => !e.data.source).map((e) => e.data.id)]);
  return [
    ...nodes.map((id) => ({ data: { id }, classes: null })),
    // Sites cut short by the node budget may leave a cable without its far end; drop those.
    ...cables.filter((c) => known.has(c.data.source) && known.has(c.data.target)),
    ...vms,
  ];
}
