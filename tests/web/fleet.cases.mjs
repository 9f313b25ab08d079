// A fleet over several centres on one broker, in headless Chromium: the
// table renders every terminal, follows every state change and stays
// usable (filter, sort) while records stream in. The time from a state
// reaching the broker's subscribers to its row changing is measured and
// written beside the screenshots (latency.json), not bounded: figures are
// for bench/web_fleet.sh and docs/dashboard.md. The fleet is scaled to the
// cores: 2,000 terminals over 4 centres on 8 cores or more, 1,000 over 2
// on 4 to 7, 500 over 2 below (CI may have 2); QUARN_WEB_FLEET=N sets N.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './bed.mjs';

const cores = os.availableParallelism?.() ?? os.cpus().length;
const WANTED = Number(process.env.QUARN_WEB_FLEET) || (cores >= 8 ? 2000 : cores >= 4 ? 1000 : 500);
const CENTRES = WANTED >= 2000 ? 4 : 2;
const PER_CENTRE = Math.max(200, Math.ceil(WANTED / CENTRES)); // the filter looks for the 123rd
const TOTAL = CENTRES * PER_CENTRE;
let bed, page;
const centres = [];
let swarms = [];
const arrivals = new Map(); // "prefix tid online" -> when the test's subscriber had it

// Every terminal of each centre sends a record every 5 s until stopped,
// then logs out.
function startSwarms() {
  swarms = centres.map((c, i) => bed.terminal(`swarm-${i}-${Date.now()}`, ['--port', String(c.port),
    '--id', '13900000001', '--count', String(PER_CENTRE), '--frames', '100000', '--interval', '5000',
    '--data', 'reading', '--wait', '600000']));
}

const onlineRows = (v) => page.$$eval(`table.terminals tbody tr[data-online="${v}"]`, (rs) => rs.length);

// The page notes when each row's online flag changes: in place, or in a
// row made anew (a terminal whose state the centre cleared and published
// again), which comes in with its flag set.
const watchRows = () => page.evaluate(() => {
  window.rowChanges = [];
  const last = new Map();
  const note = (tr, at) => {
    const { key, online } = tr.dataset;
    if (!key || last.get(key) === online) return;
    last.set(key, online);
    window.rowChanges.push({ key, online, at });
  };
  const body = document.querySelector('table.terminals tbody');
  for (const tr of body.children) last.set(tr.dataset.key, tr.dataset.online);
  new MutationObserver((ms) => {
    const at = Date.now();
    for (const m of ms) {
      if (m.type === 'attributes') note(m.target, at);
      else for (const n of m.addedNodes) if (n.nodeName === 'TR') note(n, at);
    }
  }).observe(body, { attributes: true, childList: true, subtree: true, attributeFilter: ['data-online'] });
});

async function latencies(online) {
  const changes = await page.evaluate(() => window.rowChanges);
  const ms = [];
  for (const c of changes) {
    if (c.online !== String(online)) continue;
    const from = arrivals.get(`${c.key} ${online}`);
    if (from !== undefined) ms.push(c.at - from);
  }
  ms.sort((a, b) => a - b);
  const at = (p) => ms[Math.min(ms.length - 1, Math.floor(p * ms.length))];
  return { samples: ms.length, p50: at(0.5), p99: at(0.99), max: ms[ms.length - 1] };
}

async function start() {
  await bed.startBroker();
  // The idle timeout takes offline a terminal whose logout datagram was lost
  // in the burst (records come every 5 s).
  for (let i = 0; i < CENTRES; i++) centres.push(await bed.startCentre(['--idle-timeout', '8'], { name: `centre-${i}` }));
  const watcher = await bed.client();
  watcher.on('message', (topic, payload) => {
    const m = /^(quarn\/\d+)\/terminals\/([^/]+)\/state$/.exec(topic);
    if (!m || payload.length === 0) return; // a state cleared
    const online = JSON.parse(payload).online === true;
    arrivals.set(`${m[1]} ${m[2]} ${online}`, Date.now());
  });
  await watcher.subscribeAsync('quarn/+/terminals/+/state', { qos: 1 });
  await bed.servePage();
  page = await bed.openBrowser();
  await bed.connectPage();
}

async function renders() {
  startSwarms();
  await waitFor(async () => (await onlineRows('true')) === TOTAL, 60000, `${TOTAL} rows online`);
  assert.equal(await page.$eval('#terminal-count', (e) => e.textContent), `${TOTAL} of ${TOTAL} terminals`);
  await bed.shot('fleet-online');
}

async function usable() {
  let started = Date.now();
  await page.type('#filter-text', '13900000123');
  await waitFor(async () => (await page.$$eval('table.terminals tbody tr', (rs) => rs.length)) === CENTRES, 5000,
    'one row per centre for the id');
  console.log(`filter over ${TOTAL} rows shown after ${Date.now() - started} ms`);
  const names = await page.$$eval('table.terminals tbody tr td:first-child', (tds) => tds.map((t) => t.textContent));
  assert.deepEqual(names, new Array(CENTRES).fill('13900000123'));
  await bed.shot('filtered');
  await page.$eval('#filter-text', (e) => { e.value = ''; e.dispatchEvent(new Event('input')); });
  // Sorting by terminal id, descending: the last id of the range first.
  started = Date.now();
  await page.click('table.terminals th[data-key="name"]');
  await waitFor(async () => (await page.$eval('table.terminals tbody tr td:first-child', (t) => t.textContent)) ===
    String(13900000000 + PER_CENTRE), 5000, 'the highest id first');
  console.log(`sort of ${TOTAL} rows shown after ${Date.now() - started} ms`);
  assert.equal(await page.$eval('table.terminals th[data-key="name"]', (t) => t.getAttribute('aria-sort')), 'descending');
  await page.click('table.terminals th[data-key="name"]');
  await bed.shot('sorted');
}

async function follows() {
  const figures = {};
  await watchRows();
  // Each centre's terminals log out at once, one centre after the other,
  // while the others stream on.
  for (const [i, s] of swarms.entries()) {
    await s.stop('SIGTERM');
    await waitFor(async () => (await onlineRows('false')) === PER_CENTRE * (i + 1), 60000, `centre ${i}'s rows offline`);
  }
  await bed.shot('fleet-offline');
  figures[`offline_${PER_CENTRE}_at_once`] = await latencies(false);
  // Then all of them log on again together (the page's
  // handler runs within a millisecond of a frame's arrival; the wait is in
  // the browser's WebSocket delivery of 4,000 frames, docs/dashboard.md).
  await page.evaluate(() => { window.rowChanges = []; });
  startSwarms();
  await waitFor(async () => (await onlineRows('true')) === TOTAL, 60000, `${TOTAL} rows online again`);
  figures[`online_${TOTAL}_at_once`] = await latencies(true);
  await bed.shot('fleet-online-again');
  console.log(`state change to row change, ms: ${JSON.stringify(figures)}`);
  fs.writeFileSync(path.join(bed.shots, 'latency.json'), JSON.stringify({ terminals: TOTAL, centres: CENTRES, cores, ...figures }, null, 2) + '\n');
  for (const f of Object.values(figures)) assert.ok(f.samples >= TOTAL * 0.99, `only ${f.samples} changes matched to a state`);
}

// Below its CTest timeout of 400 s.
export const limitSeconds = 360;

export const cases = {
  async render_and_follow(b) {
    bed = b;
    console.log(`${TOTAL} terminals over ${CENTRES} centres (${cores} cores)`);
    await start();
    await renders();
    await usable();
    await follows();
    bed.assertNoConsoleErrors();
  },
};
