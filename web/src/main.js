// The fitter's view: hash routes to the pages, one page mounted at a time.
import './style.css';
import { parseRoute } from './dom.js';
import { learnRight, signOut } from './api.js';
import { mountLive } from './views/live.js';
import { mountSessions } from './views/sessions.js';
import { mountReplay } from './views/replay.js';
import { mountCompare } from './views/compare.js';
import { mountReport } from './views/report.js';
import { mountConsole } from './views/console.js';
import { mountClient, mountClients } from './views/clients.js';
import { mountFitting } from './views/fitting.js';
import { mountBoards } from './views/boards.js';

const VIEWS = {
  live: mountLive,
  sessions: mountSessions,
  replay: mountReplay,
  compare: mountCompare,
  report: mountReport,
  console: mountConsole,
  clients: mountClients,
  client: mountClient,
  fitting: mountFitting,
  boards: mountBoards,
};

// Pages reached from another, and the nav entry they belong to.
const NAV_OF = { replay: 'sessions', client: 'clients', fitting: 'clients' };

let unmount = null;
let mounted = '';

function route() {
  const r = parseRoute(location.hash);
  const key = `${r.view}/${r.args.join('/')}?${r.query}`;
  if (key === mounted) return;
  // A page that rewrites its own query (Compare, the clients' search) stays mounted.
  if (unmount && mounted.split('?')[0] === key.split('?')[0]
    && (r.view === 'compare' || r.view === 'clients')) {
    mounted = key;
    return;
  }
  if (unmount) unmount();
  mounted = key;
  const mount = VIEWS[r.view] || mountLive;
  const navView = NAV_OF[r.view] || r.view;
  for (const a of document.querySelectorAll('#nav a')) {
    a.classList.toggle('active', a.dataset.view === navView);
  }
  document.body.dataset.view = r.view;
  unmount = mount(document.getElementById('view'), r) || null;
}

window.addEventListener('hashchange', route);
route();

// What the signed-in token may do decides what the pages show; signing out is offered where a
// token is asked for.
const signOutBtn = document.getElementById('sign-out');
signOutBtn.addEventListener('click', () => signOut());
learnRight().then((info) => {
  if (info && info.token_required && info.right !== 'none') document.body.dataset.signedIn = 'true';
});
