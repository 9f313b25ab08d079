// The operator's page in headless Chromium against a real broker, centre
// and terminals: each check of the page as an operator uses it, with a
// screenshot of each step in the build folder.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Bed, waitFor, sleep } from './bed.mjs';

const IDLE_TIMEOUT_S = 3;
const bed = new Bed('page');
let page, centre, t1, keepAlive;
const commands = []; // every message under the centre's commands, as the broker saw it
let outage = null;   // while the broker is stopped on purpose

const row = (tid) => `table.terminals tr[data-key="${centre.prefix} ${tid}"]`;
const rowOnline = (tid) => page.$eval(row(tid), (tr) => tr.dataset.online).catch(() => null);
const texts = (sel) => page.$$eval(sel, (es) => es.map((e) => e.textContent));

before(async () => {
  await bed.startBroker();
  centre = await bed.startCentre(['--ack', '--idle-timeout', String(IDLE_TIMEOUT_S)]);
  const watcher = await bed.client();
  watcher.on('message', (topic, payload, packet) => commands.push({ topic, payload: String(payload), properties: packet.properties }));
  await watcher.subscribeAsync(`${centre.prefix}/commands/#`, { qos: 1 });
  await bed.servePage();
  page = await bed.openBrowser();
});

after(async () => {
  clearInterval(keepAlive);
  await bed.stop();
});

test('the page loads, connects and shows the centre, with no console errors', async () => {
  await bed.connectPage();
  await page.waitForSelector('#banner[data-phase="connected"]', { timeout: 10000 });
  await page.waitForSelector(`table.centres tr[data-prefix="${centre.prefix}"][data-online="true"]`, { timeout: 10000 });
  const cells = await texts(`table.centres tr[data-prefix="${centre.prefix}"] td`);
  assert.equal(cells[2], 'udp');
  assert.equal(cells[3], String(centre.port));
  await bed.shot('loaded');
  assert.deepEqual(bed.errors, []);
});

test('a terminal that logs on is online in the table within 2 s', async () => {
  const started = Date.now();
  t1 = bed.terminal('t1', ['--port', String(centre.port), '--id', '13900000001', '--param', '7=5001', '--param', '2=pump-7']);
  await waitFor(async () => (await rowOnline('13900000001')) === 'true', 5000, 'the row online');
  const took = Date.now() - started;
  console.log(`logon to row online: ${took} ms (the terminal's start included)`);
  assert.ok(took <= 2000, `online after ${took} ms`);
  // Data now and then, so that the idle timeout leaves this one online.
  let n = 0;
  keepAlive = setInterval(() => t1.write(`tick ${++n}`), 1000);
  await bed.shot('terminal-online');
});

test('a data frame shows in the live log and on the terminal page', async () => {
  t1.write('meter 42');
  const line = 'ol.log li[data-kind="data"]';
  await waitFor(async () => (await texts(line)).some((t) => t.includes('meter 42') && t.includes('6D 65 74 65 72 20 34 32')),
    5000, 'the record in the log as text and hex');
  // The kind filter leaves only that kind.
  await page.select('#log select[name=kind]', 'logon');
  assert.deepEqual(await page.$$eval('ol.log li', (ls) => [...new Set(ls.map((l) => l.dataset.kind))]), ['logon']);
  await page.select('#log select[name=kind]', '');
  await page.click(row('13900000001'));
  await page.waitForSelector('#terminal .state[data-online="true"]', { timeout: 5000 });
  await waitFor(async () => (await texts('section.history tbody tr')).some((t) => t.includes('meter 42')), 5000,
    'the record in the terminal page history');
  await bed.shot('data-in-log-and-page');
});

test('text sent from the page reaches the terminal, answered by request/response', async () => {
  await page.type('form[data-form=send] input', 'hello terminal');
  await page.click('form[data-form=send] button');
  await t1.waitOutput('"hello terminal"', 5000);
  await waitFor(async () => (await texts('ol.answers li.ok')).some((t) => t.includes('send') && t.includes('14 bytes sent')),
    5000, 'the answer shown');
  const sent = commands.find((c) => c.topic === `${centre.prefix}/commands/terminals/13900000001/send`);
  assert.equal(sent.payload, 'hello terminal');
  assert.match(sent.properties.responseTopic, /^quarn-web\/replies\/quarn-web-[0-9a-f]+$/);
  assert.equal(sent.properties.correlationData.length, 8);
  await bed.shot('text-sent');
});

test('a parameter read shows the terminal\'s values and a set is answered', async () => {
  await page.click('button[name=read-params]');
  const read = (id) => page.$eval(`tr[data-param="${id}"] td.read`, (e) => e.textContent);
  await waitFor(async () => (await read(7)) === '5001' && (await read(2)) === 'pump-7', 10000, 'the values read');
  await page.type('input[name=param-13]', '5');
  await page.type('input[name=param-18]', '9600-8-1-0-1');
  await page.click('button[name=set-params]');
  await t1.waitOutput('recv param-update', 5000);
  await waitFor(async () => (await texts('.param-status.ok')).some((t) => t.includes('parameter update')), 5000,
    'the centre\'s answer to the set');
  await bed.shot('parameters');
});

test('bad input is refused on the page with a message, and nothing is sent', async () => {
  const before = commands.length;
  const clearAndType = async (sel, value) => {
    await page.$eval(sel, (e) => { e.value = ''; });
    if (value) await page.type(sel, value);
  };
  // [what, input, value, submit, where the message shows, what it says]
  const cases = [
    ['a number over its limit', 'input[name=param-7]', '70000', 'button[name=set-params]', 'tr[data-param="7"] td.error', 'up to 65535'],
    ['a text over its limit', 'input[name=param-1]', 'ninechars', 'button[name=set-params]', 'tr[data-param="1"] td.error', '0 to 8 bytes'],
    ['bad hex in a parameter', 'input[name=param-38]', '7B 0', 'button[name=set-params]', 'tr[data-param="38"] td.error', 'hex bytes'],
    ['bad hex to send', 'form[data-form=sendhex] input', '7B 0G', 'form[data-form=sendhex] button', 'ol.answers li.error', 'not hex'],
    ['a code over 255', 'form[data-form=cmd] input', '256', 'form[data-form=cmd] button', 'ol.answers li.error', 'number 0 to 255'],
    ['no text to send', 'form[data-form=send] input', '', 'form[data-form=send] button', 'ol.answers li.error', 'no text'],
  ];
  for (const [what, input, value, submit, where, says] of cases) {
    await clearAndType(input, value);
    await page.click(submit);
    await waitFor(async () => (await texts(where)).some((t) => t.includes(says)), 3000, `the message for ${what}`);
    if (input.includes('param-')) await clearAndType(input, '');
  }
  await bed.shot('bad-input-terminal');
  // An empty id on the fleet page.
  await page.click('#terminal a.back');
  await page.waitForSelector('#fleet:not([hidden])');
  await page.type('#open-terminal [name=terminal]', '   ');
  await page.click('#open-terminal button');
  await waitFor(async () => (await texts('#open-error')).some((t) => t.includes('empty')), 3000, 'the empty id refused');
  await bed.shot('bad-input-empty-id');
  await sleep(500);
  assert.deepEqual(commands.slice(before).map((c) => c.topic), []);
});

test('an idle timeout turns the row offline', async () => {
  const t2 = bed.terminal('t2', ['--port', String(centre.port), '--id', '13900000002']);
  await waitFor(async () => (await rowOnline('13900000002')) === 'true', 5000, 'the silent terminal online');
  await waitFor(async () => (await rowOnline('13900000002')) === 'false', (IDLE_TIMEOUT_S + 5) * 1000, 'the row offline');
  assert.equal(await page.$eval(row('13900000002'), (tr) => tr.children[2].title), 'offline: logout');
  assert.equal(await rowOnline('13900000001'), 'true');
  await bed.shot('idle-offline');
  await t2.stop();
});

test('a broker restart is survived: the page reconnects and the states are right again', async () => {
  outage = { from: Date.now() };
  await bed.stopBroker();
  await waitFor(async () => (await texts('#banner[data-phase="away"]')).some((t) => t.includes('not reachable')), 10000,
    'the message that the broker is away');
  await bed.shot('broker-away');
  // While the broker is away: t1 goes silent (the idle timeout takes it
  // offline) and a new terminal logs on.
  clearInterval(keepAlive);
  await t1.stop('SIGKILL');
  const t3 = bed.terminal('t3', ['--port', String(centre.port), '--id', '13900000003']);
  await t3.waitOutput('recv logon-ack', 5000);
  await centre.waitOutput(/logout\s+13900000001|"type":"logout".*13900000001|13900000001.*logout/, (IDLE_TIMEOUT_S + 5) * 1000);
  await bed.startBroker();
  outage.to = Date.now();
  await page.waitForSelector('#banner[data-phase="connected"]', { timeout: 20000 });
  await waitFor(async () => (await rowOnline('13900000001')) === 'false' && (await rowOnline('13900000003')) === 'true',
    20000, 't1 offline and t3 online after the restart');
  await page.waitForSelector(`table.centres tr[data-prefix="${centre.prefix}"][data-online="true"]`, { timeout: 20000 });
  await bed.shot('broker-back');
  await t3.stop();
});

test('no console errors but the broker\'s planned absence', () => {
  // Chromium reports each failed WebSocket try while the broker is stopped.
  const unexpected = bed.errors.filter((e) => !(outage && e.at >= outage.from && e.at <= (outage.to ?? Date.now()) + 2000 &&
    e.text.includes('WebSocket connection to')));
  assert.deepEqual(unexpected, []);
});
