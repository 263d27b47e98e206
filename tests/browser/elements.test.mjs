// The page's pure pieces, without a browser: sorting out the data route's element list and
// ranking search matches.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { prepareElements, describeLeftOut } from '../../static/js/elements.js';
import { rankMatches } from '../../static/js/search.js';
import { escapeXml } from '../../static/js/svg.js';

const node = (id) => ({ data: { id }, classes: null });
const cable = (id, source, target) => ({ data: { id, ...(source && { source }), ...(target && { target }) }, classes: null });
const placement = (id, source, target) => ({ ...cable(id, source, target), classes: ['edge', 'virtual-edge'] });

test('prepareElements keeps what can be drawn and counts the rest', () => {
  const cases = [
    { why: 'nothing', input: [], drawn: [], leftOut: {} },
    {
      why: 'the example reply of the data route',
      input: [node('sw1'), cable('link-7', 'sw1', 'rt1'), node('rt1'), node('web'), placement('vm-3', 'web', 'hv1')],
      drawn: ['sw1:device', 'rt1:device', 'web:vm', 'link-7'],
      leftOut: { danglingEdges: 1 },
    },
    {
      why: 'a cable listed before the VM it reaches',
      input: [node('hv1'), cable('link-1', 'hv1', 'web'), node('web'), placement('vm-1', 'web', 'hv1')],
      drawn: ['hv1:device', 'web:vm', 'link-1', 'vm-1'],
      leftOut: {},
    },
    {
      why: 'circuit termination on one side, nothing on both, VM without host',
      input: [node('a'), cable('link-1', undefined, 'a'), cable('link-2'), cable('link--5'), node('v'), placement('vm-2', 'v')],
      drawn: ['a:device', 'v:vm'],
      leftOut: { danglingEdges: 4 },
    },
    {
      why: 'repeated names, in nodes and across nodes and edges; the first wins',
      input: [node('a'), node('b'), node('a'), cable('link-1', 'a', 'b'), cable('link-1', 'b', 'a'), cable('b', 'a', 'b')],
      drawn: ['a:device', 'b:device', 'link-1'],
      leftOut: { duplicates: 3 },
    },
    {
      why: 'unnamed device and unnamed VM (its edge has no source)',
      input: [node(''), node('h'), node(''), placement('vm-9', undefined, 'h')],
      drawn: ['h:device'],
      leftOut: { unnamed: 2, danglingEdges: 1 },
    },
    {
      why: 'self-loop cable is drawn',
      input: [node('a'), cable('link-3', 'a', 'a')],
      drawn: ['a:device', 'link-3'],
      leftOut: {},
    },
    {
      why: 'junk: not objects, no data, id not a string, classes not a list',
      input: [null, 3, 'x', [], {}, { data: [] }, { data: { id: 1 } }, { data: { id: 'a' }, classes: 'edge' }, { data: { id: 'ok' } }],
      drawn: ['ok:device'],
      leftOut: { malformed: 8 },
    },
  ];
  for (const c of cases) {
    const { elements, leftOut } = prepareElements(c.input);
    const drawn = elements.map((e) => (e.group === 'nodes' ? `${e.data.id}:${e.data.kind}` : e.data.id));
    assert.deepEqual(drawn, c.drawn, c.why);
    const expected = { danglingEdges: 0, unnamed: 0, duplicates: 0, malformed: 0, ...c.leftOut };
    assert.deepEqual(leftOut, expected, c.why);
  }
});

test('prepareElements rejects a reply that is not a list', () => {
  for (const input of [null, {}, 'text', 5]) {
    assert.throws(() => prepareElements(input), TypeError);
  }
});

test('describeLeftOut speaks in whole sentences, singular and plural', () => {
  assert.deepEqual(describeLeftOut({ danglingEdges: 3, unnamed: 0, duplicates: 0, malformed: 0 }), [
    '3 edges left out: their ends are not in the inventory',
  ]);
  assert.deepEqual(describeLeftOut({ danglingEdges: 1, unnamed: 1, duplicates: 1200, malformed: 1 }), [
    '1 edge left out: its ends are not in the inventory',
    '1 node without a name left out',
    '1,200 elements with a repeated name left out (the first is shown)',
    '1 element not understood, left out',
  ]);
  assert.deepEqual(describeLeftOut({ danglingEdges: 0, unnamed: 0, duplicates: 0, malformed: 0 }), []);
});

test('rankMatches puts the exact name first, then prefixes, then the rest', () => {
  const names = ['core-sw1', 'sw10', 'SW1', 'sw2', 'edge-rtr'];
  assert.deepEqual(rankMatches(names, 'sw1'), ['SW1', 'sw10', 'core-sw1']);
  assert.deepEqual(rankMatches(names, '  rtr '), ['edge-rtr']);
  assert.deepEqual(rankMatches(names, ''), []);
  assert.deepEqual(rankMatches(names, 'zz'), []);
});

test('escapeXml makes any inventory name safe in SVG text and attributes', () => {
  assert.equal(escapeXml(`a<b>&"c'`), 'a&lt;b&gt;&amp;&quot;c&apos;');
  assert.equal(escapeXml('tab\there\u0001'), 'tab\there\ufffd');
});
