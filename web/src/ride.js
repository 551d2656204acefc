// The ride the live page records next: for which fitting and saddle (chosen on the fitting
// page), so that the recording is linked to them when it stops. Kept for the browser tab.
const KEY = 'matweb.ride';

let target = null;
try {
  target = JSON.parse(sessionStorage.getItem(KEY) || 'null');
} catch {
  target = null;
}

// t: {fitting_id, saddle_id, text} or null.
export function setRideTarget(t) {
  target = t;
  try {
    if (t) sessionStorage.setItem(KEY, JSON.stringify(t));
    else sessionStorage.removeItem(KEY);
  } catch {
    // storage unavailable: kept for this page only
  }
}

export function rideTarget() {
  return target;
}
