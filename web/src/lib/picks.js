// Choosing what to compare on a fitting page: the address of a comparison of two picks, and the
// pairs one tap compares (the same gait on two saddles).

// The address of a comparison of two picks {recording, segment}: Compare or Report.
export function compareHash(view, a, b) {
  const q = new URLSearchParams({ a: a.recording, b: b.recording });
  if (a.segment) q.set('a_segment', String(a.segment));
  if (b.segment) q.set('b_segment', String(b.segment));
  return `#/${view}?${q}`;
}

// For each label, its first closed segment in rides on two different saddles.
export function quickPairs(rides) {
  const byLabel = new Map();
  for (const ride of rides) {
    for (const s of ride.segments) {
      if (s.to_s === null || s.to_s === undefined) continue;
      if (!byLabel.has(s.label)) byLabel.set(s.label, []);
      const seen = byLabel.get(s.label);
      if (!seen.some((x) => x.ride.saddle_id === ride.saddle_id)) seen.push({ ride, segment: s });
    }
  }
  const out = [];
  for (const [label, found] of byLabel) {
    if (found.length >= 2) out.push({ label, a: found[0], b: found[1] });
  }
  return out;
}
