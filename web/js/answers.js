// The centre's answer to every command the page sent, newest first.
import { el, setText, clock } from './dom.js';

const KEPT = 50;

export class Answers {
  constructor(root) {
    this.list = el('ol', { class: 'answers' });
    root.append(this.list);
  }

  // A line that waits for the answer; its done(result) fills it in.
  add(what) {
    const outcome = el('span', { class: 'outcome' }, 'waiting');
    const text = el('span', { class: 'text' }, 'for the centre’s answer…');
    const li = el('li', { class: 'waiting' }, el('span', { class: 'time' }, clock(Date.now())),
      el('span', { class: 'what' }, what), outcome, text);
    this.list.prepend(li);
    while (this.list.children.length > KEPT) this.list.lastChild.remove();
    return {
      done(r) {
        li.className = r.ok ? 'ok' : 'error';
        setText(outcome, r.outcome || (r.ok ? 'ok' : 'error'));
        setText(text, r.text);
      },
    };
  }

  // A command refused on the page itself: nothing was sent.
  refused(what, why) {
    this.add(what).done({ ok: false, outcome: 'not sent', text: why });
  }
}
