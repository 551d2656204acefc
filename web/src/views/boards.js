// Boards: a fleet view's boards on the broker (matd --fleet), each online or offline since
// when, with its mats, their state and the age of their last image, and a link to each mat's
// live picture. A board's matd has no fleet: the page says so.
//
// Stable hooks for tests: #boards > li.board[data-board=NAME][data-state=online|offline], its
// .since, and li.mat[data-mat=BOARD/MAT][data-state=STATE] with .age and a.live.
import { api } from '../api.js';
import { clear, el } from '../dom.js';
import { describeState, formatFixed, formatWhen, printable } from '../lib/format.js';

// The age of a mat's last image as shown: seconds to 0.1 s, "no image yet" without one.
export function imageAgeText(age) {
  return Number.isFinite(age) ? `last image ${formatFixed(age, 1)} s ago` : 'no image yet';
}

export function mountBoards(root) {
  const list = el('ul', { id: 'boards', class: 'boards' });
  const message = el('p', { class: 'error', role: 'alert' });
  const hint = el('p', { class: 'hint' },
    'Every board on the broker. A board that stops answering shows offline within its keep-alive.');
  clear(root).append(el('section', { class: 'panel boards' }, el('h2', {}, 'Boards'), hint,
    list, message));

  function show(boards) {
    clear(list);
    if (!boards.length) list.append(el('li', {}, 'No board on the broker yet.'));
    for (const b of boards) {
      const mats = el('ul', { class: 'mats' });
      for (const m of b.mats || []) {
        mats.append(el('li', { class: 'mat', 'data-mat': m.name, 'data-state': m.state },
          el('a', { class: 'live', href: `#/live/${encodeURIComponent(m.name)}` },
            printable(m.mat || m.name)),
          ' ', el('span', { class: 'state' }, describeState(m)),
          m.type ? el('span', { class: 'type' }, ` ${printable(m.type)}`) : null,
          ' \u2014 ', el('span', { class: 'age' }, imageAgeText(m.last_image_age_s))));
      }
      if (!(b.mats || []).length) mats.append(el('li', {}, 'no mats'));
      list.append(el('li', { class: 'board', 'data-board': b.name, 'data-state': b.state },
        el('h3', {}, printable(b.name)),
        el('span', { class: `badge ${b.state}` }, b.state),
        ' ', el('span', { class: 'since' }, b.since ? `since ${formatWhen(b.since)}` : ''),
        mats));
    }
  }

  let stop = false;
  const load = () => api('boards').then((r) => {
    if (stop) return;
    message.textContent = '';
    show(r.boards || []);
  }).catch((e) => {
    if (stop) return;
    message.textContent = e.status === 404
      ? 'This matd runs a board of its own; the Boards page belongs to a fleet view (matd --fleet).'
      : e.message;
  });
  load();
  const timer = setInterval(load, 1000);
  return () => {
    stop = true;
    clearInterval(timer);
  };
}
