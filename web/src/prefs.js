// The fitter's display choices, kept in the browser between visits.
const KEY = 'matweb.prefs';
export const prefs = { colormap: 'clinical', scaleMode: 'auto', scaleMax: 0 };
try {
  Object.assign(prefs, JSON.parse(localStorage.getItem(KEY) || '{}'));
} catch {
  // storage unavailable or broken: defaults
}
export function savePrefs() {
  try {
    localStorage.setItem(KEY, JSON.stringify(prefs));
  } catch {
    // private mode: choices last for the visit only
  }
}
