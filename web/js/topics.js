// The centre's MQTT topic tree and the shapes of its payloads (docs/mqtt.md):
// the one place the page knows them, so that a change in the tree is an
// edit here and nowhere else.

export const ID_MAX_BYTES = 11;
// Records kinds the centre publishes under P/terminals/<tid>/.
export const RECORD_KINDS = ['logon', 'logout', 'data', 'data-reply', 'data-not-online',
  'param-reply', 'param-update-reply', 'invalid-cmd', 'notice'];
// Events under P/events/ that change a terminal's queue.
export const QUEUE_EVENTS = ['queued', 'delivered', 'expired', 'cancelled'];

const utf8 = new TextEncoder();
const HEX = '0123456789ABCDEF';

// A terminal id as one topic level: every byte outside 0x21..0x7E and each
// of / + # % as %XX; the empty id as %00. Ids are bytes (a string is taken
// as its UTF-8); null for an id longer than 11 bytes.
export function encodeId(id) {
  let bytes = typeof id === 'string' ? utf8.encode(id) : id;
  const nul = bytes.indexOf(0);
  if (nul >= 0) bytes = bytes.subarray(0, nul);
  if (bytes.length > ID_MAX_BYTES) return null;
  if (bytes.length === 0) return '%00';
  let out = '';
  for (const b of bytes) {
    const plain = b >= 0x21 && b <= 0x7e && b !== 0x2f && b !== 0x2b && b !== 0x23 && b !== 0x25;
    out += plain ? String.fromCharCode(b) : '%' + HEX[b >> 4] + HEX[b & 15];
  }
  return out;
}

// The id's bytes from its topic level, or null when the level is not
// exactly the encoding of some id.
export function decodeId(level) {
  if (level === '%00') return new Uint8Array(0);
  const bytes = [];
  for (let i = 0; i < level.length; i++) {
    const c = level.charCodeAt(i);
    if (c === 0x25) {
      const m = /^[0-9A-F]{2}/.exec(level.slice(i + 1, i + 3));
      if (!m) return null;
      bytes.push(parseInt(m[0], 16));
      i += 2;
    } else {
      bytes.push(c);
    }
  }
  const out = Uint8Array.from(bytes);
  return bytes.length > 0 && encodeId(out) === level ? out : null;
}

// The id as a person reads it: printable ASCII as itself, other bytes as
// \xNN, the empty id in words.
export function idText(level) {
  const bytes = decodeId(level);
  if (!bytes) return level;
  if (bytes.length === 0) return '(empty id)';
  let s = '';
  for (const b of bytes) s += b >= 0x20 && b <= 0x7e ? String.fromCharCode(b) : '\\x' + HEX[b >> 4] + HEX[b & 15];
  return s;
}

// What the page subscribes to, for a centre filter such as "quarn/+"
// (the prefix of every centre, wildcards allowed): [the fleet's topics, the
// page's answers].
export function subscriptions(centreFilter, clientId) {
  return [[`${centreFilter}/status`, `${centreFilter}/terminals/+/+`, `${centreFilter}/events/+`],
    replyTopic(centreFilter, clientId)];
}

// Where a centre publishes the answers to this page's commands: under its
// own P/replies/, the one place besides its tree that the broker's access
// list lets a centre write (examples/mosquitto-quarn.acl), with a level of
// the page's client id below it.
export function replyTopic(prefix, clientId) {
  return `${prefix}/replies/${clientId}`;
}

// A centre filter: levels without '#', none empty.
export function validCentreFilter(filter) {
  const levels = filter.split('/');
  return levels.every((l) => l !== '' && !l.includes('#') && (l === '+' || !l.includes('+')));
}

// What a topic of the tree is: {what, prefix, tid?, kind?, event?}, or null.
// The prefix has as many levels as the centre filter.
export function parseTopic(topic, prefixLevels) {
  const levels = topic.split('/');
  if (levels.length <= prefixLevels) return null;
  const prefix = levels.slice(0, prefixLevels).join('/');
  const rest = levels.slice(prefixLevels);
  if (rest.length === 1 && rest[0] === 'status') return { what: 'status', prefix };
  if (rest.length === 2 && rest[0] === 'events') return { what: 'event', prefix, event: rest[1] };
  if (rest.length === 2 && rest[0] === 'replies') return { what: 'reply', prefix, client: rest[1] };
  if (rest.length === 3 && rest[0] === 'terminals' && decodeId(rest[1])) {
    const tid = rest[1];
    if (rest[2] === 'state') return { what: 'state', prefix, tid };
    return { what: 'record', prefix, tid, kind: rest[2] };
  }
  return null;
}

// Commands: to one terminal (send, sendhex, cmd, params/read, params/set,
// close, disconnect, stopsend, startsend, flush, history, queue) and to
// the centre (the rest of a console line).
export function terminalCommandTopic(prefix, tid, name) {
  return `${prefix}/commands/terminals/${tid}/${name}`;
}
export function centreCommandTopic(prefix, name) {
  return `${prefix}/commands/centre/${name}`;
}

// The payload and MQTT 5 properties of each command the page sends. queue:
// {ttl} to queue it for an offline terminal (a centre with a store only).
export function sendText(text, queue) {
  return { name: 'send', payload: text, userProperties: queueProperties(queue) };
}
export function sendHex(hex, queue) {
  return { name: 'sendhex', payload: hex, userProperties: queueProperties(queue) };
}
export function sendCode(code, queue) {
  return { name: 'cmd', payload: JSON.stringify({ code, ...queueFields(queue) }) };
}
export function readParams() {
  return { name: 'params/read', payload: '' };
}
// values: {id: number or string}
export function setParams(values, queue) {
  return { name: 'params/set', payload: JSON.stringify({ ...values, ...queueFields(queue) }) };
}
export function history({ limit, before } = {}) {
  const q = {};
  if (limit !== undefined) q.limit = limit;
  if (before !== undefined && before !== null) q.before = before;
  return { name: 'history', payload: JSON.stringify(q) };
}
export function queueList() {
  return { name: 'queue', payload: '' };
}
// The centre's last parameter reply (its lines hold "param" objects); with
// a store, the last values the terminal reported (id: its console form).
export function lastParams(id) {
  return { name: 'params', payload: id ?? '' };
}

// Console lines to the centre (P/commands/centre/<name>, the rest of the
// line as the payload). They name a terminal by its id as a console word,
// which an id with a space, a control byte or a byte above 0x7E cannot be:
// null for those.
export function consoleId(tid) {
  const bytes = decodeId(tid);
  if (!bytes || bytes.length === 0 || bytes.some((b) => b < 0x21 || b > 0x7e)) return null;
  return String.fromCharCode(...bytes);
}
// The store's queue: cancel command n.
export function unqueue(n) {
  return { name: 'unqueue', payload: String(n) };
}
// The store's registry: every terminal seen or registered ("terminal"
// lines), and one terminal marked allowed (with a name), removed, renamed.
export function registryList() {
  return { name: 'terminal', payload: 'list' };
}
export function registryAdd(id, name) {
  return { name: 'terminal', payload: name ? `add ${id} ${name}` : `add ${id}` };
}
export function registryRemove(id) {
  return { name: 'terminal', payload: `remove ${id}` };
}
export function registryRename(id, name) {
  return { name: 'terminal', payload: `rename ${id} ${name}` };
}

function queueFields(queue) {
  return queue ? { queue: true, ...(queue.ttl ? { ttl: queue.ttl } : {}) } : {};
}
function queueProperties(queue) {
  if (!queue) return undefined;
  return queue.ttl ? { queue: 'true', ttl: String(queue.ttl) } : { queue: 'true' };
}

// Payloads in, as plain objects with the fields the page reads, each of its
// type (whatever arrives); null for a payload that is not a JSON object.
export function parseJson(payload) {
  try {
    const v = JSON.parse(typeof payload === 'string' ? payload : new TextDecoder().decode(payload));
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch {
    return null;
  }
}

const str = (v) => (v === undefined || v === null ? '' : String(v));
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
// A count the centre may not report: null when absent.
const count = (v) => (v === undefined || v === null ? null : num(v));

export function status(o) {
  return { online: o.online === true, since: str(o.since), version: str(o.version),
    protocol: str(o.protocol), port: num(o.port), reason: str(o.reason), store: o.store === true,
    records: count(o.records), dropped: count(o.dropped) };
}

export function state(o) {
  return { user: str(o.user), online: o.online === true, address: str(o.address),
    port: num(o.port), since: str(o.since), reason: str(o.reason) };
}

export function record(o, kind) {
  return { type: str(o.type || kind), time: str(o.time), user: str(o.user), peer: str(o.peer),
    len: num(o.len), hex: str(o.hex), text: str(o.text), utf8: o.utf8 === null || o.utf8 === undefined ? null : str(o.utf8),
    utc: str(o.utc), seq: o.seq ?? null };
}

export function result(o) {
  return { ok: o.ok === true, outcome: str(o.outcome), command: str(o.command), target: str(o.target),
    text: str(o.text), topic: str(o.topic), lines: Array.isArray(o.lines) ? o.lines : [],
    records: Array.isArray(o.records) ? o.records : null, next: o.next ?? null,
    queued: Array.isArray(o.queued) ? o.queued : null };
}

export function registryEntry(o) {
  return { user: str(o.user), name: str(o.name), allowed: o.allowed === true, online: o.online === true,
    firstSeen: str(o.first_seen), lastSeen: str(o.last_seen), peer: str(o.peer) };
}

// A queue event's terminal, for the queue list to refresh.
export function eventUser(o) {
  return str(o.user ?? o.target);
}
