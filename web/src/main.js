// The fitter's view: hash routes to the pages, one page mounted at a time.
import './style.css';
import { parseRoute } from './dom.js';
import { mountLive } from './views/live.js';
import { mountSessions } from './views/sessions.js';
import { mountReplay } from './views/replay.js';
import { mountCompare } from './views/compare.js';
import { mountReport } from './views/report.js';
import { mountConsole } from './views/console.js';

const VIEWS = {
  live: mountLive,
  sessions: mountSessions,
  replay: mountReplay,
  compare: mountCompare,
  report: mountReport,
  console: mountConsole,
};

let unmount = null;
let mounted = '';

function route() {
  const r = parseRoute(location.hash);
  const key = `${r.view}/${r.args.join('/')}?${r.query}`;
  if (key === mounted) return;
  // A page that rewrites its own query (Compare) stays mounted.
  if (unmount && mounted.split('?')[0] === key.split('?')[0] && r.view === 'compare') {
    mounted = key;
    return;
  }
  if (unmount) unmount();
  mounted = key;
  const mount = VIEWS[r.view] || mountLive;
  const navView = r.view === 'replay' ? 'sessions' : r.view;
  for (const a of document.querySelectorAll('#nav a')) {
    a.classList.toggle('active', a.dataset.view === navView);
  }
  document.body.dataset.view = r.view;
  unmount = mount(document.getElementById('view'), r) || null;
}

window.addEventListener('hashchange', route);
route();
