// Formatting of the numbers and times the pages show.

const DASH = '\u2013';

export function formatInt(v) {
  return Number.isFinite(v) ? String(Math.round(v)) : DASH;
}

export function formatFixed(v, digits = 1) {
  return Number.isFinite(v) ? v.toFixed(digits) : DASH;
}

// Signed, for differences and the symmetry index: "+3.2", "-0.5", "0.0".
export function formatSigned(v, digits = 1) {
  if (!Number.isFinite(v)) return DASH;
  const s = v.toFixed(digits);
  if (Number(s) === 0) return (0).toFixed(digits);
  return v > 0 ? `+${s}` : s;
}

// A pressure value with its unit: raw counts are whole numbers, kPa get one decimal.
export function formatPressure(v, unit) {
  if (!Number.isFinite(v)) return DASH;
  return unit === 'kPa' ? `${v.toFixed(1)} kPa` : `${Math.round(v)}`;
}

// Seconds as m:ss.s (or h:mm:ss.s from an hour on).
export function formatDuration(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return DASH;
  const tenths = Math.round(seconds * 10);
  const h = Math.floor(tenths / 36000);
  const m = Math.floor((tenths % 36000) / 600);
  const s = ((tenths % 600) / 10).toFixed(1).padStart(4, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export function formatBytes(n) {
  if (!Number.isFinite(n) || n < 0) return DASH;
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / 1024 / 1024).toFixed(1)} MiB`;
}

// An ISO 8601 time as "YYYY-MM-DD HH:MM" in the browser's time zone.
export function formatDate(iso) {
  const d = new Date(iso);
  if (!iso || Number.isNaN(d.getTime())) return DASH;
  const p = (x) => String(x).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
}

// What the fitter reads off the symmetry index: which side carries more.
export function describeSymmetry(si) {
  if (!Number.isFinite(si)) return DASH;
  const side = Math.abs(si) < 0.05 ? 'balanced' : si > 0 ? 'left heavier' : 'right heavier';
  return `${formatSigned(si)} % (${side})`;
}

// The text shown when a mat has sent nothing for a while.
export function noImageText(ageSeconds) {
  return `no images for ${Math.floor(ageSeconds)} s \u2014 unplugged or wrong speed?`;
}

// Strips control characters (C0, DEL, C1) from text that came from a mat, for display.
export function printable(text) {
  return String(text).replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g, '\ufffd');
}
