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

// The units of a metrics object: matd's own "units" when it sends them, else what the mat's
// unit implies (a calibrated mat gives kPa, loads in N and areas in cm²).
export function metricUnits(metrics, unit) {
  const u = metrics && metrics.units;
  if (u && typeof u === 'object') {
    return { pressure: u.pressure || 'raw', load: u.load || 'raw', area: u.area || null };
  }
  const calibrated = unit === 'kPa';
  return {
    pressure: calibrated ? 'kPa' : 'raw',
    load: calibrated ? 'N' : 'raw',
    area: metrics && Number.isFinite(metrics.contact_area_cm2) ? 'cm\u00b2' : null,
  };
}

const DIGITS = { kPa: 1, N: 1, 'cm\u00b2': 0, '%': 1, s: 1 };

// A figure with its unit: "12.3 kPa", "940.1 N", "245 cm²"; raw counts as whole numbers,
// "813 raw".
export function formatValue(v, unit) {
  if (!Number.isFinite(v)) return DASH;
  if (!unit || unit === 'raw') return `${Math.round(v)} raw`;
  return `${v.toFixed(DIGITS[unit] ?? 1)} ${unit}`;
}

// The contact area: in cm² with the cells it covers, or only the cells without a calibration.
export function formatContact(m, units) {
  if (!m || !Number.isFinite(m.contact_cells)) return DASH;
  const cells = `${Math.round(m.contact_cells)} cells`;
  return units.area && Number.isFinite(m.contact_area_cm2)
    ? `${formatValue(m.contact_area_cm2, units.area)} (${cells})` : cells;
}

// When something happened, in the browser's time zone: the time alone today, the date before
// it on other days.
export function formatWhen(iso, now = new Date()) {
  const d = new Date(iso);
  if (!iso || Number.isNaN(d.getTime())) return DASH;
  const p = (x) => String(x).padStart(2, '0');
  const time = `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
  return d.toDateString() === now.toDateString() ? time : `${formatDate(iso)}:${p(d.getSeconds())}`;
}

// A running clock for the recording: whole seconds as m:ss (h:mm:ss from an hour on).
export function formatClock(seconds) {
  if (!Number.isFinite(seconds)) return DASH;
  const t = Math.max(0, Math.floor(seconds));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const s = String(t % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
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

// A mat's state as the page names it: the state, and matd's reason where it adds one
// ("gone (unplugged)", never the reason twice).
export function describeState(m) {
  const reason = m.reason ? printable(m.reason) : '';
  return reason && reason !== m.state ? `${m.state} (${reason})` : printable(m.state || '');
}

// A mat's tare: {state, text}; state "never" for a calibrated mat that has never been tared.
export function describeTare(m, now = new Date()) {
  const t = m.tare || { state: 'off', frames: 0 };
  const since = t.taken ? ` since ${formatWhen(t.taken, now)}` : '';
  if (t.state === 'collecting') {
    return { state: t.state, text: `collecting (${t.frames} images) \u2026` };
  }
  if (t.state === 'on') return { state: t.state, text: `on${since} (${t.frames} images)` };
  if (m.calibrated && !t.taken) {
    return { state: 'never', text: 'never tared \u2014 tare the unloaded mat' };
  }
  return { state: 'off', text: 'off' };
}

// What a mat whose reader runs but sends no images is shown with.
export function stalledText(ageSeconds) {
  const n = Number.isFinite(ageSeconds) ? ` for ${Math.floor(ageSeconds)} s` : '';
  return `mat stalled: its reader runs, no images${n}`;
}

// When matd itself does not answer: the board, not the mat.
export const BOARD_UNREACHABLE =
  'board unreachable \u2014 no answer from matd, trying again \u2026';

// A console line as the mat sent it, cut at its line ends: CR, LF or CR LF, as bytes or as the
// "\x0d" / "\x0a" matd writes control bytes as. Empty pieces at the end are dropped.
export function splitLineEnds(text) {
  const parts = String(text).split(/\r\n|\r|\n|\\x0[dD]\\x0[aA]|\\x0[dDaA]/);
  while (parts.length > 1 && parts[parts.length - 1] === '') parts.pop();
  return parts;
}

// Strips control characters (C0, DEL, C1) from text that came from a mat, for display.
export function printable(text) {
  return String(text).replace(/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g, '\ufffd');
}
