// Writes the visible graph as a standalone SVG document, as it looks on screen: the same shapes,
// colours, dashes, fading and labels, at model scale (one model unit is one SVG unit). Text in
// it stays text, so names can be searched and copied in any viewer.
//
// graphToSvg(cy, { background: '#fff' }).startsWith('<?xml') === true
//
//   <svg viewBox="x y w h">
//     <rect/>                       background
//     <g class="edges"> <path/>...  edges below nodes, each from its drawn end points
//     <g class="nodes"> <rect/> or <ellipse/>, then <text/> for the label

const PADDING = 20;

export function graphToSvg(cy, { background }) {
  const elements = cy.elements(':visible');
  const box = elements.nonempty() ? elements.boundingBox() : { x1: 0, y1: 0, w: 0, h: 0 };
  const x = box.x1 - PADDING;
  const y = box.y1 - PADDING;
  const w = box.w + 2 * PADDING;
  const h = box.h + 2 * PADDING;
  const font = cy.nodes().nonempty() ? cy.nodes()[0].style('font-family') : 'sans-serif';

  const out = [];
  out.push('<?xml version="1.0" encoding="UTF-8"?>');
  out.push(
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="${num(x)} ${num(y)} ${num(w)} ${num(h)}" ` +
      `width="${num(w)}" height="${num(h)}" font-family="${escapeXml(font)}">`,
  );
  out.push(`<rect x="${num(x)}" y="${num(y)}" width="${num(w)}" height="${num(h)}" fill="${escapeXml(background)}"/>`);
  out.push('<g class="edges" fill="none">');
  for (const edge of elements.edges()) out.push(edgeSvg(edge));
  out.push('</g>');
  out.push('<g class="nodes">');
  for (const node of elements.nodes()) out.push(nodeSvg(node));
  out.push('</g>');
  out.push('</svg>');
  return out.join('\n') + '\n';
}

function edgeSvg(edge) {
  const s = edge.sourceEndpoint();
  const t = edge.targetEndpoint();
  const controls = edge.controlPoints() ?? [];
  let d = `M${num(s.x)} ${num(s.y)}`;
  if (controls.length === 1) {
    d += ` Q${pt(controls[0])} ${num(t.x)} ${num(t.y)}`;
  } else if (controls.length >= 2) {
    d += ` C${pt(controls[0])} ${pt(controls[1])} ${num(t.x)} ${num(t.y)}`;
  } else {
    d += ` L${num(t.x)} ${num(t.y)}`;
  }
  const dash = edge.style('line-style') === 'dashed' ? ` stroke-dasharray="${dashPattern(edge)}"` : '';
  return (
    `<path d="${d}" stroke="${escapeXml(edge.style('line-color'))}" ` +
    `stroke-width="${num(parseFloat(edge.style('width')))}"${dash}${opacity(edge)}/>`
  );
}

function nodeSvg(node) {
  const { x, y } = node.position();
  const w = node.width();
  const h = node.height();
  const fill = escapeXml(node.style('background-color'));
  const stroke = escapeXml(node.style('border-color'));
  const strokeWidth = num(parseFloat(node.style('border-width')));
  const paint = `fill="${fill}" stroke="${stroke}" stroke-width="${strokeWidth}"${opacity(node)}`;
  const shape =
    node.style('shape') === 'ellipse'
      ? `<ellipse cx="${num(x)}" cy="${num(y)}" rx="${num(w / 2)}" ry="${num(h / 2)}" ${paint}/>`
      : `<rect x="${num(x - w / 2)}" y="${num(y - h / 2)}" width="${num(w)}" height="${num(h)}" rx="3" ${paint}/>`;
  const fontSize = parseFloat(node.style('font-size'));
  const labelY = y + h / 2 + parseFloat(node.style('text-margin-y')) + fontSize;
  const text =
    `<text x="${num(x)}" y="${num(labelY)}" text-anchor="middle" font-size="${num(fontSize)}" ` +
    `font-weight="${escapeXml(node.style('font-weight'))}" fill="${escapeXml(node.style('color'))}" ` +
    `stroke="${escapeXml(node.style('text-outline-color'))}" stroke-width="2" paint-order="stroke"` +
    `${opacity(node)}>${escapeXml(node.id())}</text>`;
  return shape + text;
}

// Cytoscape answers the pattern as a list or as text ("4 3"), depending on how it was set.
function dashPattern(edge) {
  const raw = edge.style('line-dash-pattern');
  const parts = Array.isArray(raw) ? raw : String(raw).split(/[\s,]+/);
  return parts.map(parseFloat).filter(Number.isFinite).map(num).join(' ') || '4 3';
}

function opacity(element) {
  const value = parseFloat(element.style('opacity'));
  return value < 1 ? ` opacity="${num(value)}"` : '';
}

function pt(p) {
  return `${num(p.x)} ${num(p.y)}`;
}

function num(value) {
  return Number.isFinite(value) ? String(Math.round(value * 100) / 100) : '0';
}

// Names come from the inventory and may hold any character, including ones XML forbids.
export function escapeXml(text) {
  return String(text)
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g, '\ufffd')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&apos;');
}
