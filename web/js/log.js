// The live log: the newest records of every centre, filtered by id and
// kind, data as text and hex.
import { el, clock } from './dom.js';
import { RECORD_KINDS } from './topics.js';

const KEPT = 2000;
const SHOWN = 200;

export class RecordLog {
  constructor(root, fleet) {
    this.entries = []; // oldest first
    this.pending = [];
    this.filter = { id: '', kind: '' };
    this.paused = false;
    this.list = el('ol', { class: 'log', reversed: true });
    const kinds = el('select', { name: 'kind', 'aria-label': 'record kind' },
      el('option', { value: '' }, 'every kind'), ...RECORD_KINDS.map((k) => el('option', { value: k }, k)));
    const id = el('input', { name: 'id', type: 'search', placeholder: 'terminal id contains', 'aria-label': 'terminal id' });
    const pause = el('input', { type: 'checkbox', name: 'pause' });
    id.addEventListener('input', () => this.setFilter({ id: id.value.trim() }));
    kinds.addEventListener('change', () => this.setFilter({ kind: kinds.value }));
    pause.addEventListener('change', () => { this.paused = pause.checked; if (!this.paused) this.redraw(); });
    root.append(el('div', { class: 'controls' }, id, kinds, el('label', {}, pause, ' pause')), this.list);
    fleet.addEventListener('record', (e) => this.add(e.detail.terminal, e.detail.record));
  }

  add(terminal, record) {
    const entry = { terminal, record };
    this.entries.push(entry);
    if (this.entries.length > KEPT) this.entries.shift();
    if (this.paused || !this.matches(entry)) return;
    this.pending.push(entry);
    if (this.pending.length === 1) requestAnimationFrame(() => this.flush());
  }

  matches({ terminal, record }) {
    const f = this.filter;
    return (!f.kind || record.type === f.kind) && (!f.id || terminal.name.includes(f.id));
  }

  setFilter(f) {
    Object.assign(this.filter, f);
    this.redraw();
  }

  flush() {
    const rows = this.pending.slice(-SHOWN).reverse().map((e) => this.line(e));
    this.pending = [];
    this.list.prepend(...rows);
    while (this.list.children.length > SHOWN) this.list.lastChild.remove();
  }

  redraw() {
    this.pending = [];
    const shown = [];
    for (let i = this.entries.length - 1; i >= 0 && shown.length < SHOWN; i--) {
      if (this.matches(this.entries[i])) shown.push(this.line(this.entries[i]));
    }
    this.list.replaceChildren(...shown);
  }

  line({ terminal, record: r }) {
    return el('li', { 'data-kind': r.type, 'data-user': terminal.name },
      el('span', { class: 'time', title: `arrived ${clock(r.arrived)}` }, r.time),
      el('span', { class: 'centre' }, terminal.prefix),
      el('span', { class: 'user' }, terminal.name),
      el('span', { class: 'kind' }, r.type),
      ...dataCells(r));
  }
}

// A record's payload as text and as hex (empty for records without data).
export function dataCells(r) {
  if (!r.len) return [el('span', { class: 'data' })];
  return [el('span', { class: 'data text' }, r.utf8 ?? r.text), el('span', { class: 'data hex' }, r.hex)];
}
