// The page's link to the broker: MQTT 5 over WebSockets, reconnecting by
// itself, with a request/response call whose answers are matched by their
// correlation data.
import { connect } from '/vendor/mqtt.js';
import * as topics from './topics.js';

const ANSWER_WAIT_MS = 10000;
// The MQTT 5 reason code of a publish the broker's access list refuses.
const NOT_AUTHORIZED = 135;

export class Link extends EventTarget {
  constructor() {
    super();
    this.client = null;
    this.clientId = 'quarn-web-' + randomHex(6);
    this.pending = new Map(); // correlation hex -> {resolve, timer}
    this.state = { phase: 'idle', url: '', since: 0, text: '' };
    this.username = '';
    // The prefixes whose commands the broker refused this login: it may
    // read them, not command them.
    this.refused = new Set();
  }

  // Credentials stay in this call and the client's memory for reconnecting;
  // nothing is kept anywhere else.
  start({ url, username, password, centreFilter }) {
    this.stop();
    this.centreFilter = centreFilter;
    this.prefixLevels = centreFilter.split('/').length;
    this.username = username || '';
    this.refused.clear();
    this.rightsChanged();
    this.setState('connecting', url, `connecting to ${url}`);
    const client = connect(url, {
      protocolVersion: 5, clientId: this.clientId, clean: true, reconnectPeriod: 1000,
      connectTimeout: 5000, username: username || undefined, password: password || undefined,
      resubscribe: false,
    });
    this.client = client;
    client.on('connect', () => {
      if (client !== this.client) return;
      // Subscribed anew on every connection: the retained status and states
      // come again, so the page is right after the broker was away.
      // The fleet at QoS 0: no acknowledgement per message, so a burst of
      // thousands of states is not held to a window of messages in flight
      // (the broker's queue for the page must still hold such a burst:
      // docs/dashboard.md). The answers at QoS 1.
      const [fleet, replies] = topics.subscriptions(centreFilter, this.clientId);
      client.subscribe(fleet, { qos: 0 }, (err, granted) => this.subscribed(err, granted, url));
      client.subscribe(replies, { qos: 1 }, (err, granted) => this.subscribed(err, granted, url));
      this.setState('connected', url, `connected to ${url}${username ? ' as ' + username : ''}`);
      this.dispatchEvent(new Event('connected'));
    });
    client.on('message', (topic, payload, packet) => this.onMessage(topic, payload, packet));
    client.on('error', (err) => {
      if (client === this.client) this.setState('error', url, `the broker at ${url} refused: ${err.message}`);
    });
    client.on('close', () => {
      if (client !== this.client || this.state.phase === 'error') return;
      const since = this.state.phase === 'away' ? this.state.since : Date.now();
      this.setState('away', url, `the broker at ${url} is not reachable; trying again every second`, since);
    });
  }

  // A broker may refuse a subscription in its acknowledgement (a reason
  // code of 128 or more) rather than fail the call.
  subscribed(err, granted, url) {
    if (err) {
      this.setState('error', url, `the broker refused the subscriptions: ${err.message}`);
      return;
    }
    const refused = (granted || []).filter((g) => g.qos >= 128).map((g) => g.topic);
    if (refused.length) this.setState('error', url, `the broker refused the subscription to ${refused.join(', ')}`);
  }

  stop() {
    if (!this.client) return;
    const c = this.client;
    this.client = null;
    c.end(true);
    for (const [, p] of this.pending) {
      clearTimeout(p.timer);
      p.resolve({ ok: false, outcome: 'error', text: 'disconnected from the broker before the centre answered' });
    }
    this.pending.clear();
    this.setState('idle', '', 'not connected');
  }

  setState(phase, url, text, since = Date.now()) {
    this.state = { phase, url, text, since };
    this.dispatchEvent(new CustomEvent('state', { detail: this.state }));
  }

  onMessage(topic, payload, packet) {
    const where = topics.parseTopic(topic, this.prefixLevels);
    if (where?.what === 'reply') {
      if (where.client !== this.clientId) return;
      const corr = packet.properties?.correlationData;
      const key = corr ? hexOf(corr) : '';
      const p = this.pending.get(key);
      const body = topics.parseJson(payload);
      if (!p || !body) return;
      this.pending.delete(key);
      clearTimeout(p.timer);
      p.resolve(topics.result(body));
      return;
    }
    if (!where) return;
    // A state cleared (an empty retained payload): the terminal has left
    // its centre's user table.
    const cleared = where.what === 'state' && payload.length === 0;
    const body = cleared ? null : topics.parseJson(payload);
    if (!body && !cleared) return;
    this.dispatchEvent(new CustomEvent('message', { detail: { where, body, retained: packet.retain } }));
  }

  // Publishes a command to the centre at prefix and resolves with its
  // answer (a result object); a command the broker refuses or nobody
  // answers resolves with ok false and the reason.
  request(prefix, topic, { payload, userProperties }) {
    return new Promise((resolve) => {
      if (!this.client || this.state.phase !== 'connected') {
        resolve({ ok: false, outcome: 'error', text: 'not connected to the broker: nothing was sent' });
        return;
      }
      const corr = randomBytes(8);
      const key = hexOf(corr);
      const timer = setTimeout(() => {
        this.pending.delete(key);
        resolve({ ok: false, outcome: 'error', text: `no answer from the centre within ${ANSWER_WAIT_MS / 1000} s` });
      }, ANSWER_WAIT_MS);
      this.pending.set(key, { resolve, timer });
      const properties = { responseTopic: topics.replyTopic(prefix, this.clientId), correlationData: corr };
      if (userProperties) properties.userProperties = userProperties;
      this.client.publish(topic, payload, { qos: 1, properties }, (err) => {
        if (!err) return;
        this.pending.delete(key);
        clearTimeout(timer);
        if (err.code === NOT_AUTHORIZED) {
          this.refused.add(prefix);
          this.rightsChanged();
          resolve({ ok: false, outcome: 'refused', text: this.refusedText(prefix) });
          return;
        }
        resolve({ ok: false, outcome: 'error', text: `the broker did not take the command: ${err.message}` });
      });
    });
  }

  refusedText(prefix) {
    const who = this.username ? `the user "${this.username}"` : 'a client without a user';
    return `the broker refused the command: ${who} may read ${prefix} but not command it ` +
      '(its access list gives no write to the commands); nothing reached the centre';
  }

  rightsChanged() {
    const prefixes = [...this.refused];
    const text = prefixes.length ? `Read only: the broker refuses commands from ${this.username ? `"${this.username}"` :
      'this login'} to ${prefixes.join(', ')}. The page shows the fleet; log in as an operator to command it.` : '';
    this.dispatchEvent(new CustomEvent('rights', { detail: { prefixes, text } }));
  }
}

function randomBytes(n) {
  return crypto.getRandomValues(new Uint8Array(n));
}
function randomHex(n) {
  return hexOf(randomBytes(n));
}
function hexOf(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
