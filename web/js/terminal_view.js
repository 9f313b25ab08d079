// One terminal's page: its state, recent history and a chart of it, the
// commands to send it, its parameters, and its queued commands where its
// centre keeps a store.
import { el, setText, clear, clock } from './dom.js';
import * as topics from './topics.js';
import { check, hint, parseHex } from './params.js';
import { dataCells } from './log.js';
import { drawRecordsChart } from './chart.js';

const DATA_MAX = 1024;
const HISTORY_PAGE = 50;
const PARAM_REPLY_WAIT_MS = 15000;

export class TerminalView {
  constructor(root, { fleet, link, answers, paramTable }) {
    Object.assign(this, { root, fleet, link, answers, paramTable });
    this.t = null;
    fleet.addEventListener('change', (e) => {
      if (!this.t || (e.detail.key !== this.t.key && e.detail.key !== this.t.prefix)) return;
      this.showState();
      // The centre's status (with or without a store) came after the page opened.
      if (this.hasStore() !== this.shownStore) this.refreshHistory();
      // The registry's "seen" moves with a logon.
      else if (this.t.online !== this.shownOnline) this.loadRegistry();
      this.shownOnline = this.t.online;
    });
    fleet.addEventListener('record', (e) => {
      if (!this.t || e.detail.terminal !== this.t) return;
      if (this.historyRecords) this.addLive(e.detail.record);
      else this.showSeen();
    });
    fleet.addEventListener('event', (e) => {
      if (!this.t || !this.hasStore() || e.detail.prefix !== this.t.prefix ||
          topics.eventUser(e.detail.body) !== this.userId()) return;
      if (topics.QUEUE_EVENTS.includes(e.detail.event)) this.loadQueue();
      if (e.detail.event === 'refused') this.showRefused(e.detail.body);
    });
  }

  hasStore() {
    return this.fleet.centres.get(this.t.prefix)?.store === true;
  }

  // The id as the centre's events and lines write it ("user").
  userId() {
    return this.t.user || topics.idText(this.t.tid);
  }

  open(t) {
    this.t = t;
    clear(this.root);
    this.state = el('p', { class: 'state' });
    this.root.append(
      el('h2', {}, el('span', { class: 'tid' }, t.name), ' on ', el('span', {}, t.prefix)),
      this.state,
      this.sendSection(),
      this.paramSection(),
      this.historySection(),
      this.queueSection(),
      this.registrySection());
    this.showState();
    this.refreshHistory();
  }

  close() {
    this.t = null;
    this.historyRecords = null;
    clear(this.root);
  }

  showState() {
    const t = this.t;
    const c = this.fleet.centres.get(t.prefix);
    const parts = [!t.known ? 'state not known' : t.online ? `online since ${t.since}` : `offline since ${t.since}`];
    if (t.address) parts.push(`at ${t.address}:${t.port}`);
    if (!t.online && t.reason) parts.push(`(${t.reason})`);
    if (c && !c.online) parts.push('— its centre is offline, so this may be old');
    setText(this.state, parts.join(' '));
    this.state.dataset.online = String(t.online);
    this.queueBox.hidden = !this.hasStore();
    this.registryBox.hidden = !this.hasStore();
    for (const q of this.root.querySelectorAll('.queue-option')) q.hidden = !this.hasStore();
  }

  // ---- commands --------------------------------------------------------

  async run(what, cmd) {
    const line = this.answers.add(`${what} → ${this.t.name}`);
    const r = await this.link.request(this.t.prefix, topics.terminalCommandTopic(this.t.prefix, this.t.tid, cmd.name), cmd);
    line.done(r);
    return r;
  }

  queueOption() {
    const box = el('input', { type: 'checkbox', name: 'queue' });
    const ttl = el('input', { type: 'number', name: 'ttl', min: 1, placeholder: 'TTL s', class: 'ttl' });
    const label = el('label', { class: 'queue-option', title: 'keep it in the centre’s store until the terminal is online' },
      box, ' queue if offline ', ttl);
    label.read = () => {
      if (!box.checked || label.hidden) return { ok: true, queue: null };
      const s = ttl.value.trim();
      if (s && !/^[1-9]\d*$/.test(s)) return { ok: false, error: 'the TTL is a whole number of seconds' };
      return { ok: true, queue: { ttl: s ? Number(s) : undefined } };
    };
    return label;
  }

  sendForm(name, label, attrs, toCommand) {
    const input = el('input', { name, ...attrs });
    const queue = this.queueOption();
    const form = el('form', { class: 'send', 'data-form': name }, el('label', {}, label, ' ', input),
      el('button', { type: 'submit' }, 'Send'), queue);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const q = queue.read();
      const c = q.ok ? toCommand(input.value, q.queue) : { error: q.error };
      if (c.error) {
        this.answers.refused(`${name} → ${this.t.name}`, c.error);
        form.classList.add('refused');
        return;
      }
      form.classList.remove('refused');
      this.run(name, c);
    });
    return form;
  }

  sendSection() {
    const text = this.sendForm('send', 'Text', { type: 'text', placeholder: 'data as text' }, (v, q) => {
      const n = new TextEncoder().encode(v).length;
      if (n === 0) return { error: 'there is no text to send' };
      if (n > DATA_MAX) return { error: `data takes at most ${DATA_MAX} bytes; this has ${n}` };
      return topics.sendText(v, q);
    });
    const hex = this.sendForm('sendhex', 'Hex', { type: 'text', placeholder: '7B 01 02' }, (v, q) => {
      const bytes = parseHex(v);
      if (!bytes) return { error: `not hex: "${v}" (write bytes as 7B 01 02 or 7b0102)` };
      if (bytes.length === 0) return { error: 'there are no bytes to send' };
      if (bytes.length > DATA_MAX) return { error: `data takes at most ${DATA_MAX} bytes; this has ${bytes.length}` };
      return topics.sendHex(bytes.join(' '), q);
    });
    const code = this.sendForm('cmd', 'Command code', { type: 'text', inputmode: 'numeric', placeholder: '0-255' }, (v, q) => {
      const s = v.trim();
      if (!/^\d+$/.test(s) || Number(s) > 255) return { error: `a command code is a number 0 to 255, not "${v}"` };
      return topics.sendCode(Number(s), q);
    });
    return el('section', { class: 'commands' }, el('h3', {}, 'Send'), text, hex, code);
  }

  // ---- parameters ------------------------------------------------------

  paramSection() {
    this.paramInputs = new Map();
    this.paramRead = new Map();
    const rows = this.paramTable.map((p) => {
      const read = el('td', { class: 'read' });
      const input = el('input', { name: `param-${p.id}`, type: 'text', placeholder: p.settable ? hint(p) : 'read only',
        disabled: !p.settable, 'aria-label': `parameter ${p.id}` });
      const error = el('td', { class: 'error' });
      this.paramInputs.set(p.id, { input, error, p });
      this.paramRead.set(p.id, read);
      return el('tr', { 'data-param': p.id }, el('td', {}, p.id), el('td', { class: 'hint' }, hint(p)), read,
        el('td', {}, input), error);
    });
    this.paramStatus = el('p', { class: 'param-status' });
    const read = el('button', { type: 'button', name: 'read-params', onclick: () => this.readParams() }, 'Read from the terminal');
    const set = el('button', { type: 'submit', name: 'set-params' }, 'Set the values entered');
    const queue = this.queueOption();
    const form = el('form', { class: 'params' }, el('table', {},
      el('thead', {}, el('tr', {}, ...['Id', 'Takes', 'Last read', 'New value', ''].map((h) => el('th', {}, h)))),
      el('tbody', {}, ...rows)), read, ' ', set, queue, this.paramStatus);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.setParams(queue.read());
    });
    return el('section', { class: 'parameters' }, el('h3', {}, 'Parameters'), form);
  }

  setParams(q) {
    const values = {};
    const errors = [];
    for (const [id, { input, error, p }] of this.paramInputs) {
      setText(error, '');
      if (!p.settable || input.value === '') continue;
      const c = check(p, input.value);
      if (c.ok) values[id] = c.value;
      else { setText(error, c.error); errors.push(c.error); }
    }
    if (!q.ok) errors.push(q.error);
    if (errors.length) {
      setText(this.paramStatus, `Not sent: ${errors.join('; ')}`);
      this.paramStatus.className = 'param-status error';
      this.answers.refused(`params/set → ${this.t.name}`, errors.join('; '));
      return;
    }
    if (!Object.keys(values).length) {
      setText(this.paramStatus, 'Not sent: enter a new value for at least one parameter');
      this.paramStatus.className = 'param-status error';
      return;
    }
    setText(this.paramStatus, `Sending ${Object.keys(values).length} values…`);
    this.paramStatus.className = 'param-status';
    this.run('params/set', topics.setParams(values, q.queue)).then((r) => {
      setText(this.paramStatus, `The centre: ${r.text}`);
      this.paramStatus.className = `param-status ${r.ok ? 'ok' : 'error'}`;
    });
  }

  async readParams() {
    const t = this.t;
    setText(this.paramStatus, 'Asking the terminal for its parameters…');
    this.paramStatus.className = 'param-status';
    const reply = this.nextRecord(t, 'param-reply', PARAM_REPLY_WAIT_MS);
    const r = await this.run('params/read', topics.readParams());
    if (!r.ok) {
      reply.cancel();
      setText(this.paramStatus, `The centre: ${r.text}`);
      this.paramStatus.className = 'param-status error';
      return;
    }
    if (!(await reply.promise)) {
      setText(this.paramStatus, `No parameter reply from ${t.name} within ${PARAM_REPLY_WAIT_MS / 1000} s`);
      this.paramStatus.className = 'param-status error';
      return;
    }
    // With a store, the values this terminal reported; without, the
    // centre's last reply (this one's, just come).
    const id = this.hasStore() ? topics.consoleId(t.tid) : null;
    const line = this.answers.add(id ? `params ${id} (kept by the store)` : `params (the last reply) from ${t.prefix}`);
    const p = await this.link.request(t.prefix, topics.centreCommandTopic(t.prefix, 'params'), topics.lastParams(id ?? undefined));
    line.done(p);
    if (this.t !== t) return;
    const values = p.lines.filter((l) => l && l.event === 'param');
    for (const cell of this.paramRead.values()) setText(cell, '');
    for (const v of values) {
      const cell = this.paramRead.get(Number(v.id));
      if (cell) setText(cell, String(v.value));
    }
    setText(this.paramStatus, p.ok ? `Read at ${clock(Date.now())}: ${values.length} values (numbers at 0 are not listed)` : `The centre: ${p.text}`);
    this.paramStatus.className = `param-status ${p.ok ? 'ok' : 'error'}`;
  }

  // The next record of a kind from a terminal: {promise (true when it came), cancel}.
  nextRecord(t, kind, ms) {
    let done;
    const promise = new Promise((resolve) => { done = resolve; });
    const on = (e) => { if (e.detail.terminal === t && e.detail.record.type === kind) finish(true); };
    const timer = setTimeout(() => finish(false), ms);
    const finish = (v) => { clearTimeout(timer); this.fleet.removeEventListener('record', on); done(v); };
    this.fleet.addEventListener('record', on);
    return { promise, cancel: () => finish(false) };
  }

  // ---- history ---------------------------------------------------------

  historySection() {
    this.historySource = el('p', { class: 'source' });
    this.chart = el('canvas', { width: 600, height: 110, class: 'chart', 'aria-label': 'records per minute, last hour' });
    this.historyBody = el('tbody');
    this.older = el('button', { type: 'button', name: 'older', hidden: true, onclick: () => this.loadHistory(this.next) }, 'Older');
    return el('section', { class: 'history' }, el('h3', {}, 'Recent history'), this.historySource, this.chart,
      el('table', {}, el('thead', {}, el('tr', {}, ...['Time', 'Kind', 'Text', 'Hex'].map((h) => el('th', {}, h)))), this.historyBody),
      this.older);
  }

  refreshHistory() {
    this.shownStore = this.hasStore();
    this.shownOnline = this.t.online;
    this.historyRecords = null;
    if (this.hasStore()) this.loadHistory(null);
    else this.showSeen();
    this.loadQueue();
    this.loadRegistry();
  }

  showSeen(why = 'this centre keeps no store') {
    if (why) this.seenWhy = why;
    setText(this.historySource, `What this page has seen since it opened (${this.seenWhy}).`);
    const seen = [...this.t.seen].reverse();
    this.historyBody.replaceChildren(...seen.map((r) => this.historyRow(r)));
    drawRecordsChart(this.chart, seen.map((r) => r.arrived));
  }

  async loadHistory(before) {
    const t = this.t;
    setText(this.historySource, 'From the centre’s store…');
    const line = this.answers.add(`history → ${t.name}`);
    const r = await this.link.request(t.prefix, topics.terminalCommandTopic(t.prefix, t.tid, 'history'),
      topics.history({ limit: HISTORY_PAGE, before: before ?? undefined }));
    line.done(r);
    if (this.t !== t) return;
    if (!r.ok || !r.records) {
      if (before === null) {
        this.historyRecords = null;
        this.showSeen(`the store's history did not come: ${r.text}`);
      } else {
        setText(this.historySource, `Older records did not come: ${r.text}`);
      }
      return;
    }
    const records = r.records.map((o) => topics.record(o));
    if (before === null) {
      this.historyRecords = records;
      this.historyBody.replaceChildren();
    } else {
      this.historyRecords.push(...records);
    }
    this.historyBody.append(...records.map((rec) => this.historyRow(rec)));
    this.next = r.next;
    this.older.hidden = r.next === null;
    this.showStored();
  }

  showStored() {
    const n = this.historyRecords.length;
    setText(this.historySource, `From the centre’s store, newest first: ${n} ${n === 1 ? 'record' : 'records'}, ` +
      'those that came while this is shown included.');
    drawRecordsChart(this.chart, this.historyRecords.map((rec) => rec.arrived ?? Date.parse(rec.utc)).filter(Number.isFinite));
  }

  // A record that came while the stored history is shown: on top of it.
  addLive(rec) {
    this.historyRecords.unshift(rec);
    this.historyBody.prepend(this.historyRow(rec));
    this.showStored();
  }

  historyRow(r) {
    const cells = dataCells(r);
    return el('tr', { 'data-kind': r.type }, el('td', {}, r.time || r.utc), el('td', {}, r.type),
      el('td', {}, cells[0]), el('td', {}, cells[1] ?? ''));
  }

  // ---- queued commands -------------------------------------------------

  queueSection() {
    this.queueBody = el('tbody');
    this.queueStatus = el('p', { class: 'source' });
    this.queueBox = el('section', { class: 'queue', hidden: true }, el('h3', {}, 'Queued commands'), this.queueStatus,
      el('table', {}, el('thead', {}, el('tr', {}, ...['N', 'Command', 'State', 'Queued', 'Expires', ''].map((h) => el('th', {}, h)))),
        this.queueBody),
      el('button', { type: 'button', name: 'refresh-queue', onclick: () => this.loadQueue() }, 'Refresh'));
    return this.queueBox;
  }

  async loadQueue() {
    if (!this.hasStore()) return;
    const t = this.t;
    const r = await this.run('queue', topics.queueList());
    if (this.t !== t) return;
    if (!r.ok || !r.queued) {
      setText(this.queueStatus, `The queue did not come: ${r.text}`);
      return;
    }
    setText(this.queueStatus, r.queued.length ? '' : 'Nothing queued for this terminal.');
    this.queueBody.replaceChildren(...r.queued.map((q) => el('tr', { 'data-n': q.n },
      ...['n', 'command', 'state', 'created', 'expires'].map((k) => el('td', {}, q[k] ?? '')),
      el('td', {}, el('button', { type: 'button', name: 'unqueue', onclick: () => this.unqueue(q.n) }, 'Cancel')))));
  }

  async unqueue(n) {
    const t = this.t;
    const line = this.answers.add(`unqueue ${n} on ${t.prefix}`);
    line.done(await this.link.request(t.prefix, topics.centreCommandTopic(t.prefix, 'unqueue'), topics.unqueue(n)));
    if (this.t === t) this.loadQueue();
  }

  // ---- the registry ----------------------------------------------------

  registrySection() {
    this.registryState = el('p', { class: 'registry-state' });
    this.refusedLine = el('p', { class: 'refused-logon', hidden: true });
    const name = el('input', { name: 'registry-name', type: 'text', placeholder: 'name', 'aria-label': 'registered name' });
    const act = (what) => () => this.registry(what, name.value);
    this.registryBox = el('section', { class: 'registry', hidden: true }, el('h3', {}, 'Registry'),
      this.registryState, this.refusedLine,
      el('div', { class: 'controls' }, name,
        el('button', { type: 'button', name: 'registry-allow', onclick: act('add') }, 'Allow'),
        el('button', { type: 'button', name: 'registry-rename', onclick: act('rename') }, 'Rename'),
        el('button', { type: 'button', name: 'registry-remove', onclick: act('remove') }, 'Remove')));
    return this.registryBox;
  }

  async loadRegistry() {
    if (!this.hasStore()) return;
    const t = this.t;
    const id = topics.consoleId(t.tid);
    if (!id) {
      setText(this.registryState, 'This id cannot be written in a console line, so its registry entry is the console’s to change.');
      return;
    }
    const line = this.answers.add(`terminal list on ${t.prefix}`);
    const r = await this.link.request(t.prefix, topics.centreCommandTopic(t.prefix, 'terminal'), topics.registryList());
    line.done(r);
    if (this.t !== t) return;
    if (!r.ok) {
      setText(this.registryState, `The registry did not come: ${r.text}`);
      return;
    }
    const found = r.lines.filter((l) => l && l.event === 'terminal').map(topics.registryEntry).find((e) => e.user === id);
    this.registryBox.dataset.allowed = String(found?.allowed === true);
    if (!found) setText(this.registryState, `${id} is neither registered nor seen by this centre.`);
    else {
      setText(this.registryState, `${id}${found.name ? ` (“${found.name}”)` : ''} is ${found.allowed ? 'allowed' : 'not allowed'}` +
        (found.lastSeen ? `; seen ${found.firstSeen} to ${found.lastSeen} from ${found.peer}` : '; not seen yet') + '.');
    }
  }

  async registry(what, name) {
    const t = this.t;
    const id = topics.consoleId(t.tid);
    name = name.trim();
    let why = '';
    if (!id) why = 'this id cannot be written in a console line';
    else if (what === 'rename' && !name) why = 'enter the new name first';
    else if (/[\x00-\x1f\x7f]/.test(name)) why = 'a name holds no control characters';
    if (why) {
      this.answers.refused(`terminal ${what} → ${t.name}`, why);
      return;
    }
    const cmd = what === 'add' ? topics.registryAdd(id, name) : what === 'rename' ? topics.registryRename(id, name)
      : topics.registryRemove(id);
    const line = this.answers.add(`terminal ${what} → ${t.name}`);
    line.done(await this.link.request(t.prefix, topics.centreCommandTopic(t.prefix, 'terminal'), cmd));
    if (this.t === t) this.loadRegistry();
  }

  // A logon of this terminal that the registry refused.
  showRefused(o) {
    this.refusedLine.hidden = false;
    setText(this.refusedLine, `${clock(Date.now())}: a logon from ${o.peer ?? 'an unknown address'} was refused` +
      (o.attempts > 1 ? ` (${o.attempts} tries)` : '') + ': it is not allowed.');
  }
}
