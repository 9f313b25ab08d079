// What the cases of the page's suites share: the page's rows and texts,
// terminals of a centre, a watcher of the commands, the steps an operator
// takes, and the broker with examples/mosquitto-quarn.acl and its users.
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { waitFor, pageOnCentre, timeScale, webDir } from './bed.mjs';

export const ID = '13900000001';

export const rowSel = (c, tid) => `table.terminals tr[data-key="${c.prefix} ${tid}"]`;
export const rowOnline = (page, c, tid) => page.$eval(rowSel(c, tid), (tr) => tr.dataset.online).catch(() => null);
export const texts = (page, sel) => page.$$eval(sel, (es) => es.map((e) => e.textContent));
export const someText = async (page, sel, ...words) => (await texts(page, sel)).some((t) => words.every((w) => t.includes(w)));

// A terminal of the centre; args after its id.
export function terminal(bed, c, name, id, args = []) {
  return bed.terminal(name, ['--port', String(c.port), '--id', id, ...args]);
}

export async function onlineRow(bed, c, tid, page = bed.page) {
  await waitFor(async () => (await rowOnline(page, c, tid)) === 'true', 5000, `the row of ${tid} online`);
}

// Every message under the centre's commands, as the broker passed it on.
export async function watchCommands(bed, prefix, login = {}) {
  const seen = [];
  const watcher = await bed.client(login);
  watcher.on('message', (topic, payload, packet) => seen.push({ topic, payload: String(payload), properties: packet.properties }));
  await watcher.subscribeAsync(`${prefix}/commands/#`, { qos: 1 });
  return seen;
}

export async function openTerminalPage(page, c, tid) {
  await page.click(rowSel(c, tid));
  await page.waitForSelector('#terminal .state[data-online="true"]', { timeout: 5000 * timeScale });
}

// The usual start of a case about one terminal: pageOnCentre, the
// terminal ID (its args given) online, and its page open.
export async function onTerminalPage(bed, { centreArgs = [], termArgs = [] } = {}) {
  const c = await pageOnCentre(bed, { centreArgs });
  const t1 = terminal(bed, c, 't1', ID, termArgs);
  await onlineRow(bed, c, ID);
  await openTerminalPage(bed.page, c, ID);
  return { c, t1, page: bed.page };
}

// The tab in front first: a tab behind another gets no animation frames,
// which a click waits for.
export async function sendText(page, text) {
  await page.bringToFront();
  await page.$eval('form[data-form=send] input', (e) => { e.value = ''; });
  await page.type('form[data-form=send] input', text);
  await page.click('form[data-form=send] button');
}

// The broker with examples/mosquitto-quarn.acl and the users centre,
// operator and reader (password pw-USER), a centre under quarn/5001 logged
// in as centre, and the page logged in as operator. Returns the centre.
export const ACL_PREFIX = 'quarn/5001';
export const OPERATOR = { username: 'operator', password: 'pw-operator' };
export async function pageUnderAccessList(bed, centreArgs = []) {
  const passwords = path.join(bed.work, 'passwd');
  for (const [i, u] of ['centre', 'operator', 'reader'].entries()) {
    execFileSync('mosquitto_passwd', [...(i ? [] : ['-c']), '-b', passwords, u, `pw-${u}`], { stdio: 'pipe' });
  }
  fs.chmodSync(passwords, 0o600);
  const centrePassword = path.join(bed.work, 'centre.password');
  fs.writeFileSync(centrePassword, 'pw-centre\n', { mode: 0o600 });
  bed.acl = path.resolve(webDir, '../examples/mosquitto-quarn.acl');
  bed.passwords = passwords;
  return pageOnCentre(bed, {
    centreArgs: ['--mqtt-user', 'centre', '--mqtt-password-file', centrePassword, ...centreArgs],
    centre: { prefix: ACL_PREFIX }, login: { ...OPERATOR, centres: ACL_PREFIX } });
}

// A second tab logged in as reader, on the terminal's page.
export async function readerOnTerminal(bed, c, tid) {
  const reader = await bed.newPage();
  await bed.connectPage({ page: reader, username: 'reader', password: 'pw-reader', centres: ACL_PREFIX });
  await reader.waitForSelector('#banner[data-phase="connected"]', { timeout: 10000 * timeScale });
  await onlineRow(bed, c, tid, reader);
  await openTerminalPage(reader, c, tid);
  return reader;
}
