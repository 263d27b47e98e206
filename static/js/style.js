// The Cytoscape stylesheet. Colours come from the CSS custom properties of app.css, so the graph
// follows the light or dark scheme of the page; call graphStyle again when the scheme changes.
//
// graphStyle({ large: false }) -> [{ selector: 'node', style: {...} }, ...]

export function graphStyle({ large }) {
  const c = themeColours();
  return [
    {
      selector: 'node',
      style: {
        label: 'data(id)',
        'font-family': c.font,
        'font-size': 10,
        color: c.label,
        'text-valign': 'bottom',
        'text-margin-y': 3,
        'text-outline-color': c.background,
        'text-outline-width': large ? 0 : 2,
        // Labels too small to read cost time and say nothing.
        'min-zoomed-font-size': large ? 9 : 6,
        'border-width': 1,
        'border-color': c.nodeBorder,
        'overlay-opacity': 0,
      },
    },
    {
      selector: 'node.device',
      style: { shape: 'round-rectangle', width: 22, height: 14, 'background-color': c.device },
    },
    {
      selector: 'node.vm',
      style: { shape: 'ellipse', width: 12, height: 12, 'background-color': c.vm },
    },
    {
      selector: 'edge',
      style: {
        width: 1.5,
        'line-color': c.cable,
        // Parallel cables between two devices are common; bezier spreads them apart. Haystack
        // draws one straight line per edge and keeps very large graphs fluid.
        'curve-style': large ? 'haystack' : 'bezier',
        'control-point-step-size': 8,
        'overlay-opacity': 0,
      },
    },
    {
      selector: 'edge.virtual-edge',
      style: {
        width: 1,
        'line-color': c.virtual,
        'line-style': 'dashed',
        'line-dash-pattern': [4, 3],
      },
    },
    { selector: '.faded', style: { opacity: 0.15, 'text-opacity': 0 } },
    {
      selector: 'node.neighbour',
      style: { 'border-width': 2, 'border-color': c.accent, 'text-opacity': 1, 'z-index': 10 },
    },
    {
      selector: 'edge.neighbour',
      style: { 'line-color': c.accent, width: 2.5, opacity: 1, 'z-index': 9 },
    },
    {
      selector: 'node:selected',
      style: {
        'border-width': 3,
        'border-color': c.accent,
        'font-weight': 'bold',
        'z-index': 11,
      },
    },
    {
      selector: 'node.match',
      style: {
        'border-width': 3,
        'border-color': c.match,
        'font-weight': 'bold',
        'text-outline-width': 2,
        'min-zoomed-font-size': 0,
        'z-index': 12,
      },
    },
    { selector: '.hidden', style: { display: 'none' } },
  ];
}

export function themeColours() {
  const css = getComputedStyle(document.documentElement);
  const get = (name) => css.getPropertyValue(name).trim();
  return {
    background: get('--graph-bg'),
    label: get('--graph-label'),
    device: get('--graph-device'),
    vm: get('--graph-vm'),
    nodeBorder: get('--graph-node-border'),
    cable: get('--graph-cable'),
    virtual: get('--graph-virtual'),
    accent: get('--graph-accent'),
    match: get('--graph-match'),
    font: get('--font-ui'),
  };
}
