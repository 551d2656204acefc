// matd's HTTP API. A 401 opens the sign-in dialog (POST /api/login sets the cookie that also
// carries the event streams), then the request is made once more. The right the board grants
// (viewer or control) is marked on <body data-right>: a viewer's page hides every [data-control].

export class ApiError extends Error {
  constructor(status, message, field = null) {
    super(message);
    this.status = status;
    this.field = field; // the request's field matd names as the wrong one
  }
}

// Whether matd answers at all: a request that gets no response at all (network error) marks
// the board unreachable, the next answer of any kind reachable again. Pages listen to tell the
// board's outage apart from a mat's.
let reachable = true;
const linkListeners = new Set();

function setReachable(v) {
  if (v === reachable) return;
  reachable = v;
  for (const fn of linkListeners) fn(v);
}

export function boardReachable() {
  return reachable;
}

// fn(reachable) on every change; returns the function that stops listening.
export function onBoardLink(fn) {
  linkListeners.add(fn);
  return () => linkListeners.delete(fn);
}

// The error of a request that got no answer: status 0.
export function isUnreachable(e) {
  return e instanceof ApiError && e.status === 0;
}

let loginPending = null;

// "none", "viewer" or "control", as matd tells it (/api/info, the sign-in's answer).
export function setRight(right) {
  document.body.dataset.right = right || 'none';
}

// Asks matd what this page may do (its cookie or no token at all) and marks it.
export async function learnRight() {
  try {
    const r = await fetch('api/info', { credentials: 'same-origin' });
    if (!r.ok) return null;
    const info = await r.json();
    setRight(info.right);
    return info;
  } catch {
    return null;
  }
}

// Ends the session on the board and forgets the cookie, then asks anew.
export async function signOut() {
  try {
    await fetch('api/logout', { method: 'POST', credentials: 'same-origin' });
  } finally {
    location.reload();
  }
}

function askToken() {
  if (loginPending) return loginPending;
  const dialog = document.getElementById('login');
  const form = document.getElementById('login-form');
  const input = document.getElementById('login-token');
  const error = document.getElementById('login-error');
  loginPending = new Promise((resolve) => {
    const submit = async (ev) => {
      ev.preventDefault();
      error.textContent = '';
      try {
        const r = await fetch('api/login', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ token: input.value }),
          credentials: 'same-origin',
        });
        if (!r.ok) {
          error.textContent = (await errorText(r)) || 'The token was not accepted.';
          return;
        }
        const answer = await r.json().catch(() => ({}));
        setRight(answer.right);
        document.body.dataset.signedIn = 'true';
        form.removeEventListener('submit', submit);
        dialog.close();
        input.value = '';
        loginPending = null;
        resolve();
      } catch (e) {
        error.textContent = `No answer from the board: ${e.message}`;
      }
    };
    form.addEventListener('submit', submit);
    dialog.addEventListener('cancel', (ev) => ev.preventDefault());
    dialog.showModal();
    input.focus();
  });
  return loginPending;
}

async function errorText(r) {
  return (await errorBody(r)).text;
}

// matd's error answer: its text and the field it names, if any.
async function errorBody(r) {
  try {
    const j = await r.json();
    if (j && typeof j.error === 'string') {
      return { text: j.error, field: typeof j.field === 'string' ? j.field : null };
    }
  } catch {
    // not JSON
  }
  return { text: `${r.status} ${r.statusText}`, field: null };
}

// Paths are relative (no leading slash) so the page works under any prefix matd serves it at.
export async function api(path, { method = 'GET', body } = {}) {
  for (let attempt = 0; ; attempt++) {
    const init = { method, credentials: 'same-origin', headers: {} };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let r;
    try {
      r = await fetch(`api/${path}`, init);
    } catch {
      setReachable(false);
      throw new ApiError(0, 'board unreachable');
    }
    setReachable(true);
    if (r.status === 401 && attempt < 3) {
      await askToken();
      continue;
    }
    if (!r.ok) {
      const e = await errorBody(r);
      throw new ApiError(r.status, e.text, e.field);
    }
    return r.status === 204 ? null : r.json();
  }
}

// An event stream that, when it breaks, checks whether matd wants a sign-in first, then
// reconnects. handlers: {eventName: fn(data)}; onState(open: bool) tells the connection state.
export function openStream(path, handlers, onState = () => {}) {
  let es = null;
  let closed = false;
  let retry = null;
  const connect = () => {
    es = new EventSource(`api/${path}`, { withCredentials: true });
    es.onopen = () => {
      setReachable(true);
      onState(true);
    };
    for (const [name, fn] of Object.entries(handlers)) {
      es.addEventListener(name, (ev) => {
        let data;
        try {
          data = JSON.parse(ev.data);
        } catch {
          return; // a broken event is dropped, the next one comes
        }
        fn(data);
      });
    }
    es.onerror = async () => {
      onState(false);
      es.close();
      if (closed) return;
      try {
        // The resource behind the stream: a 401 here brings up the sign-in first.
        await api(path.split('/').slice(0, -1).join('/') || 'mats');
      } catch {
        // matd away or the mat unknown: try again later
      }
      if (!closed) retry = setTimeout(connect, 1000);
    };
  };
  connect();
  return () => {
    closed = true;
    clearTimeout(retry);
    if (es) es.close();
  };
}

let colormapsPromise = null;
// The colour maps of the shared library, fetched once.
export function colormaps() {
  if (!colormapsPromise) {
    colormapsPromise = api('colormaps').catch((e) => {
      colormapsPromise = null;
      throw e;
    });
  }
  return colormapsPromise;
}
