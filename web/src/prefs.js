// The fitter's display choices, kept in the browser between visits. The default colour map is
// viridis: its lightness rises with the pressure and it reads the same to colour-blind eyes; the
// banded clinical map remains a choice.
const KEY = 'matweb.prefs';
const VERSION = 2;
export const prefs = { colormap: 'viridis', scaleMode: 'auto', scaleMax: 0, consoleStatus: false };
try {
  const stored = JSON.parse(localStorage.getItem(KEY) || '{}');
  // Choices stored before viridis was the default carry the old default as if it were chosen.
  if (stored.version !== VERSION) delete stored.colormap;
  Object.assign(prefs, stored);
} catch {
  // storage unavailable or broken: defaults
}
export function savePrefs() {
  try {
    localStorage.setItem(KEY, JSON.stringify({ ...prefs, version: VERSION }));
  } catch {
    // private mode: choices last for the visit only
  }
}
