// The terminals of every centre in one table, sortable and filterable.
// Rows stay in the document and change in place; a change is drawn on the
// next animation frame, and the order is worked out again only when it
// can have changed.
import { el, setText } from './dom.js';

const COLUMNS = [
  { key: 'name', title: 'Terminal', value: (t) => t.name },
  { key: 'prefix', title: 'Centre', value: (t) => t.prefix },
  { key: 'online', title: 'Online', value: (t) => (t.online ? 1 : 0) },
  { key: 'address', title: 'Address', value: (t) => (t.address ? `${t.address}:${t.port}` : '') },
  { key: 'since', title: 'Since', value: (t) => t.since },
  { key: 'lastKind', title: 'Last record', value: (t) => t.lastKind },
  { key: 'lastTime', title: 'Its time', value: (t) => t.lastTime },
  { key: 'rate', title: 'Per minute', value: null },
];

const ORDER_EVERY_MS = 300;

export class TerminalTable {
  constructor(root, fleet, onOpen) {
    this.fleet = fleet;
    this.rows = new Map(); // key -> tr
    this.dirty = new Set();
    this.orderStale = true;
    this.sort = { key: 'name', dir: 1 };
    this.filter = { text: '', online: 'all' };
    this.shown = [];
    this.scheduled = false;
    this.lastOrder = 0;
    this.orderTimer = null;
    this.onOpen = onOpen;
    this.count = el('span', { class: 'count' });
    this.body = el('tbody');
    const head = el('tr', {}, ...COLUMNS.map((c) => el('th', {
      'data-key': c.key, tabindex: 0, onclick: () => this.sortBy(c.key),
      onkeydown: (e) => { if (e.key === 'Enter') this.sortBy(c.key); },
    }, c.title)));
    this.head = head;
    root.append(el('table', { class: 'terminals' }, el('thead', {}, head), this.body));
    this.body.addEventListener('click', (e) => {
      const tr = e.target.closest('tr');
      if (tr) this.onOpen(this.fleet.terminals.get(tr.dataset.key));
    });
    fleet.addEventListener('change', (e) => {
      if (e.detail.what !== 'terminal') return;
      if (!this.rows.has(e.detail.key)) this.orderStale = true;
      else if (this.sort.key !== 'name' && this.sort.key !== 'prefix') this.orderStale = true;
      if (this.filter.online !== 'all' || this.filter.text) this.orderStale = true;
      this.dirty.add(e.detail.key);
      this.schedule();
    });
    // Records per minute fall as time passes without a message.
    setInterval(() => {
      for (const t of this.fleet.terminals.values()) if (t.arrivals.length) this.dirty.add(t.key);
      if (this.sort.key === 'rate') this.orderStale = true;
      this.schedule();
    }, 5000);
    this.markSort();
  }

  setFilter(f) {
    Object.assign(this.filter, f);
    this.reorderNow();
  }

  // What the operator asked for shows on the next frame.
  reorderNow() {
    this.orderStale = true;
    this.lastOrder = 0;
    this.schedule();
  }

  sortBy(key) {
    this.sort = { key, dir: this.sort.key === key ? -this.sort.dir : 1 };
    this.markSort();
    this.reorderNow();
  }

  markSort() {
    for (const th of this.head.children) {
      th.setAttribute('aria-sort', th.dataset.key !== this.sort.key ? 'none'
        : this.sort.dir > 0 ? 'ascending' : 'descending');
    }
  }

  schedule() {
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => this.draw());
  }

  draw() {
    this.scheduled = false;
    const now = Date.now();
    for (const key of this.dirty) {
      const t = this.fleet.terminals.get(key);
      if (t) this.fill(this.row(t), t, now);
      else if (this.rows.delete(key)) this.orderStale = true; // gone from the fleet
    }
    this.dirty.clear();
    if (!this.orderStale) return;
    // Ordering 2,000 rows costs more than a frame: at most a few times a second.
    const wait = this.lastOrder + ORDER_EVERY_MS - now;
    if (wait > 0) {
      if (!this.orderTimer) this.orderTimer = setTimeout(() => { this.orderTimer = null; this.schedule(); }, wait);
      return;
    }
    this.lastOrder = now;
    this.order();
  }

  row(t) {
    let tr = this.rows.get(t.key);
    if (!tr) {
      tr = el('tr', { 'data-key': t.key }, ...COLUMNS.map(() => el('td')));
      this.rows.set(t.key, tr);
    }
    return tr;
  }

  fill(tr, t, now) {
    const centreUp = this.fleet.centreOnline(t.prefix);
    const cells = tr.children;
    setText(cells[0], t.name);
    setText(cells[1], t.prefix);
    setText(cells[2], !t.known ? '?' : t.online ? 'online' : 'offline');
    cells[2].title = t.reason ? `offline: ${t.reason}` : '';
    setText(cells[3], t.address ? `${t.address}:${t.port}` : '');
    setText(cells[4], t.since);
    setText(cells[5], t.lastKind);
    setText(cells[6], t.lastTime);
    setText(cells[7], this.fleet.perMinute(t, now));
    const online = t.known ? String(t.online) : 'unknown';
    if (tr.dataset.online !== online) tr.dataset.online = online;
    tr.classList.toggle('stale', !centreUp);
    tr.title = centreUp ? '' : 'the centre is offline: this state may be old';
  }

  matches(t) {
    const f = this.filter;
    if (f.online === 'online' && !t.online) return false;
    if (f.online === 'offline' && t.online) return false;
    if (!f.text) return true;
    const q = f.text.toLowerCase();
    return t.name.toLowerCase().includes(q) || t.prefix.toLowerCase().includes(q) ||
      t.address.includes(q);
  }

  order() {
    this.orderStale = false;
    const col = COLUMNS.find((c) => c.key === this.sort.key);
    const now = Date.now();
    const value = col.value || ((t) => this.fleet.perMinute(t, now));
    const dir = this.sort.dir;
    const list = [...this.fleet.terminals.values()].filter((t) => this.matches(t));
    list.sort((a, b) => {
      const va = value(a), vb = value(b);
      if (va < vb) return -dir;
      if (va > vb) return dir;
      return a.name < b.name ? -1 : a.name > b.name ? 1 : a.prefix < b.prefix ? -1 : 1;
    });
    const same = list.length === this.shown.length && list.every((t, i) => t === this.shown[i]);
    this.shown = list;
    setText(this.count, `${list.length} of ${this.fleet.terminals.size} terminals`);
    if (same) return;
    for (const t of list) if (!this.rows.get(t.key)?.isConnected) this.fill(this.row(t), t, now);
    this.body.replaceChildren(...list.map((t) => this.rows.get(t.key)));
  }
}
