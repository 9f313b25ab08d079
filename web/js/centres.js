// Every centre on the broker, from its retained status.
import { el, setText } from './dom.js';

const FIELDS = ['prefix', 'state', 'protocol', 'port', 'since', 'records', 'dropped', 'store', 'version'];

export class CentreList {
  constructor(root, fleet) {
    this.fleet = fleet;
    this.body = el('tbody');
    this.rows = new Map();
    root.append(el('table', { class: 'centres' },
      el('thead', {}, el('tr', {}, ...['Centre', 'State', 'Transport', 'Port', 'Since', 'Records', 'Dropped', 'Store', 'Version']
        .map((h) => el('th', {}, h)))), this.body));
    fleet.addEventListener('change', (e) => { if (e.detail.what === 'centre') this.show(e.detail.key); });
  }

  show(prefix) {
    const c = this.fleet.centres.get(prefix);
    let tr = this.rows.get(prefix);
    if (!tr) {
      tr = el('tr', { 'data-prefix': prefix }, ...FIELDS.map(() => el('td')));
      this.rows.set(prefix, tr);
      const after = [...this.rows.keys()].sort();
      this.body.replaceChildren(...after.map((p) => this.rows.get(p)));
    }
    const values = {
      prefix, state: c.online ? 'online' : `offline${c.reason ? ': ' + c.reason : ''}`, protocol: c.protocol,
      port: c.port || '', since: c.since, records: c.records ?? '—', dropped: c.dropped ?? '—', store: c.store ? 'yes' : 'no',
      version: c.version,
    };
    FIELDS.forEach((f, i) => setText(tr.children[i], values[f]));
    tr.dataset.online = String(c.online);
    tr.classList.toggle('dropping', c.dropped > 0);
  }
}
