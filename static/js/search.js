// Finding nodes by name. Case-insensitive; an exact name comes first, then names that start
// with the query, then names that contain it, each group in alphabetical order, so that typing
// "sw1" goes to sw1 before sw10 and core-sw1.
//
// rankMatches(['core-sw1', 'sw10', 'sw1'], 'SW1') -> ['sw1', 'sw10', 'core-sw1']

export function rankMatches(names, query) {
  const q = query.trim().toLowerCase();
  if (q === '') return [];
  const ranked = [];
  for (const name of names) {
    const lower = name.toLowerCase();
    const at = lower.indexOf(q);
    if (at < 0) continue;
    const rank = lower === q ? 0 : at === 0 ? 1 : 2;
    ranked.push({ name, rank });
  }
  ranked.sort((a, b) => a.rank - b.rank || a.name.localeCompare(b.name, 'en'));
  return ranked.map((r) => r.name);
}
