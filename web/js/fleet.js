// What the page knows of the fleet: each centre's status and each
// terminal's state, its last record and the records it has seen lately.
import * as topics from './topics.js';

const RATE_WINDOW_MS = 60000;
const SEEN_PER_TERMINAL = 100;

export function terminalKey(prefix, tid) {
  // An encoded id holds no space, so the key is unambiguous.
  return `${prefix} ${tid}`;
}

export class Fleet extends EventTarget {
  constructor() {
    super();
    this.centres = new Map();   // prefix -> status
    this.terminals = new Map(); // key -> terminal
  }

  terminal(prefix, tid) {
    const key = terminalKey(prefix, tid);
    let t = this.terminals.get(key);
    if (!t) {
      t = { key, prefix, tid, name: topics.idText(tid), known: false, online: false, address: '',
        port: 0, since: '', reason: '', lastKind: '', lastTime: '', arrivals: [], seen: [] };
      this.terminals.set(key, t);
    }
    return t;
  }

  // One message of the tree (link.js's detail; a cleared state's body is
  // null).
  take({ where, body }) {
    if (where.what === 'status') {
      this.centres.set(where.prefix, { prefix: where.prefix, ...topics.status(body) });
      this.changed('centre', where.prefix);
      // A centre's terminals read differently while it is offline.
      for (const t of this.terminals.values()) if (t.prefix === where.prefix) this.changed('terminal', t.key);
    } else if (where.what === 'state' && body === null) {
      const key = terminalKey(where.prefix, where.tid);
      if (this.terminals.delete(key)) this.changed('terminal', key);
    } else if (where.what === 'state') {
      const t = this.terminal(where.prefix, where.tid);
      Object.assign(t, topics.state(body), { known: true, name: topics.idText(where.tid) });
      this.changed('terminal', t.key);
    } else if (where.what === 'record') {
      const t = this.terminal(where.prefix, where.tid);
      const r = { ...topics.record(body, where.kind), arrived: Date.now() };
      t.lastKind = r.type;
      t.lastTime = r.time;
      t.arrivals.push(r.arrived);
      t.seen.push(r);
      if (t.seen.length > SEEN_PER_TERMINAL) t.seen.shift();
      this.changed('terminal', t.key);
      this.dispatchEvent(new CustomEvent('record', { detail: { terminal: t, record: r } }));
    } else if (where.what === 'event') {
      this.dispatchEvent(new CustomEvent('event', { detail: { prefix: where.prefix, event: where.event, body } }));
    }
  }

  // Records in the last minute; drops the older arrival times.
  perMinute(t, now = Date.now()) {
    const a = t.arrivals;
    let i = 0;
    while (i < a.length && a[i] <= now - RATE_WINDOW_MS) i++;
    if (i) a.splice(0, i);
    return a.length;
  }

  centreOnline(prefix) {
    return this.centres.get(prefix)?.online === true;
  }

  changed(what, key) {
    this.dispatchEvent(new CustomEvent('change', { detail: { what, key } }));
  }
}
