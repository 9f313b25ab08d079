// The page: the connection form, the fleet's views and the route between
// the fleet and one terminal (#/terminal/<centre>/<tid>).
import { $, el, setText, clock } from './dom.js';
import { Link } from './link.js';
import { Fleet } from './fleet.js';
import { TerminalTable } from './table.js';
import { RecordLog } from './log.js';
import { CentreList } from './centres.js';
import { Answers } from './answers.js';
import { TerminalView } from './terminal_view.js';
import { loadTable } from './params.js';
import * as topics from './topics.js';

const link = new Link();
const fleet = new Fleet();
const answers = new Answers($('#answers'));
const paramTable = await loadTable();
new CentreList($('#centres'), fleet);
const table = new TerminalTable($('#terminals-table'), fleet, (t) => go(t));
new RecordLog($('#log'), fleet);
const view = new TerminalView($('#terminal'), { fleet, link, answers, paramTable });
$('#terminal-count').append(table.count);

link.addEventListener('message', (e) => fleet.take(e.detail));
link.addEventListener('state', (e) => showLink(e.detail));
link.addEventListener('rights', (e) => {
  const rights = $('#rights');
  setText(rights, e.detail.text);
  rights.hidden = !e.detail.text;
});

// ---- the connection ------------------------------------------------------

const form = $('#connect');
const config = await fetch('config.json').then((r) => (r.ok ? r.json() : {})).catch(() => ({}));
const query = new URLSearchParams(location.search);
form.url.value = query.get('broker') || config.broker || `ws://${location.hostname || '127.0.0.1'}:8080/`;
form.centres.value = query.get('centres') || config.centres || 'quarn/+';

form.addEventListener('submit', (e) => {
  e.preventDefault();
  const centreFilter = form.centres.value.trim();
  if (!topics.validCentreFilter(centreFilter)) {
    showLink({ phase: 'error', text: `"${centreFilter}" is no centre filter: levels such as quarn/+ with no # and none empty` });
    return;
  }
  let url;
  try {
    url = new URL(form.url.value.trim());
    if (url.protocol !== 'ws:' && url.protocol !== 'wss:') throw new Error('not ws: or wss:');
  } catch {
    showLink({ phase: 'error', text: `"${form.url.value}" is no broker address: write ws://HOST:PORT/ or wss://HOST:PORT/` });
    return;
  }
  link.start({ url: url.href, username: form.username.value, password: form.password.value, centreFilter });
  // The password lives on only in the client, for its reconnections.
  form.password.value = '';
});
$('#disconnect').addEventListener('click', () => link.stop());

function showLink(s) {
  const banner = $('#banner');
  setText(banner, s.phase === 'away' ? `${s.text} (since ${clock(s.since)})` : s.text);
  banner.dataset.phase = s.phase;
  document.body.dataset.link = s.phase;
}

// ---- going to a terminal -------------------------------------------------

$('#open-terminal').addEventListener('submit', (e) => {
  e.preventDefault();
  const f = e.target;
  const prefix = f.centre.value;
  const id = f.terminal.value;
  const tid = topics.encodeId(id);
  let why = '';
  if (!prefix) why = 'choose a centre first (none has been seen on the broker yet)';
  else if (id.trim() === '') why = 'enter a terminal id: it is empty';
  else if (tid === null) why = `a terminal id has at most ${topics.ID_MAX_BYTES} bytes`;
  setText($('#open-error'), why);
  if (why) return;
  go(fleet.terminal(prefix, tid));
});

fleet.addEventListener('change', (e) => {
  if (e.detail.what !== 'centre') return;
  const select = $('#open-terminal').centre;
  if ([...select.options].some((o) => o.value === e.detail.key)) return;
  select.append(el('option', { value: e.detail.key }, e.detail.key));
});

function go(t) {
  location.hash = `#/terminal/${encodeURIComponent(t.prefix)}/${encodeURIComponent(t.tid)}`;
}

function route() {
  const m = /^#\/terminal\/([^/]+)\/([^/]+)$/.exec(location.hash);
  const fleetView = $('#fleet');
  if (!m) {
    view.close();
    fleetView.hidden = false;
    $('#terminal').hidden = true;
    return;
  }
  const prefix = decodeURIComponent(m[1]);
  const tid = decodeURIComponent(m[2]);
  if (!topics.decodeId(tid)) {
    location.hash = '';
    return;
  }
  fleetView.hidden = true;
  $('#terminal').hidden = false;
  view.open(fleet.terminal(prefix, tid));
  $('#terminal').prepend(el('a', { href: '#', class: 'back' }, '← every terminal'));
}
window.addEventListener('hashchange', route);
route();

// ---- the table's filters -------------------------------------------------

$('#filter-text').addEventListener('input', (e) => table.setFilter({ text: e.target.value.trim() }));
$('#filter-online').addEventListener('change', (e) => table.setFilter({ online: e.target.value }));

document.body.dataset.ready = 'true';
