// The operator's page in headless Chromium against a real broker, centre
// and terminals: each check of the page as an operator uses it, a case on
// a bed of its own (run.mjs), with a screenshot of each step in the build
// folder. Every case ends with no console errors on the page.
import assert from 'node:assert/strict';
import path from 'node:path';
import { waitFor, sleep, pageOnCentre, timeScale, freePort, freeUdpPort, portFree, webDir } from './bed.mjs';
import { ID, rowSel, rowOnline, texts, someText, terminal, onlineRow, watchCommands, openTerminalPage, sendText, onTerminalPage,
  pageUnderAccessList, readerOnTerminal, ACL_PREFIX, OPERATOR } from './page_lib.mjs';

const IDLE_TIMEOUT_S = 3;

export const cases = {
  async loads(bed) {
    const c = await pageOnCentre(bed);
    // The row says what the centre's retained status says.
    const status = await new Promise((resolve) => {
      bed.client().then((w) => {
        w.on('message', (topic, payload) => resolve(JSON.parse(payload)));
        w.subscribe(`${c.prefix}/status`);
      });
    });
    await waitFor(async () => (await texts(bed.page, `table.centres tr[data-prefix="${c.prefix}"] td`))[5] === String(status.records),
      5000, 'the status\'s counts on the page');
    const cells = await texts(bed.page, `table.centres tr[data-prefix="${c.prefix}"] td`);
    assert.deepEqual(cells.slice(1, 8), ['online', 'udp', String(c.port), status.since, String(status.records),
      String(status.dropped), 'no']);
    await bed.shot('loaded');
    bed.assertNoConsoleErrors();
  },

  // Online within 2 s (scaled to the cores as every bound is), a data frame
  // in the live log as text and hex, the kind filter, and the record on the
  // terminal's page.
  async records(bed) {
    const c = await pageOnCentre(bed, { centreArgs: ['--ack'] });
    const page = bed.page;
    const started = Date.now();
    const t1 = terminal(bed, c, 't1', ID);
    await waitFor(async () => (await rowOnline(page, c, ID)) === 'true', 2000, 'the row online within 2 s');
    console.log(`logon to row online: ${Date.now() - started} ms (the terminal's start included)`);
    await bed.shot('terminal-online');
    t1.write('meter 42');
    await waitFor(() => someText(page, 'ol.log li[data-kind="data"]', 'meter 42', '6D 65 74 65 72 20 34 32'), 5000,
      'the record in the log as text and hex');
    await page.select('#log select[name=kind]', 'logon');
    assert.deepEqual(await page.$$eval('ol.log li', (ls) => [...new Set(ls.map((l) => l.dataset.kind))]), ['logon']);
    await page.select('#log select[name=kind]', '');
    // The id filter: another id leaves nothing, this one its records.
    const logIds = () => page.$$eval('ol.log li', (ls) => ls.length);
    await page.type('#log input[name=id]', '13900000009');
    await waitFor(async () => (await logIds()) === 0, 3000, 'no record of another id');
    await page.$eval('#log input[name=id]', (e) => { e.value = '0001'; e.dispatchEvent(new Event('input')); });
    await waitFor(async () => (await logIds()) >= 2, 3000, 'the records of this id');
    // The row: its last record, and records in the last minute.
    const cells = await texts(page, `${rowSel(c, ID)} td`);
    assert.equal(cells[5], 'data');
    assert.ok(Number(cells[7]) >= 2, `per minute: ${cells[7]}`);
    await openTerminalPage(page, c, ID);
    await waitFor(() => someText(page, 'section.history tbody tr', 'meter 42'), 5000, 'the record in the terminal page history');
    // The chart counts what the history holds: the logon and the data.
    assert.equal(await page.$eval('canvas.chart', (e) => e.dataset.total), '2');
    await bed.shot('data-in-log-and-page');
    bed.assertNoConsoleErrors();
  },

  // Text, hex and a command code sent from the page reach the terminal,
  // each answered by request/response.
  async send(bed) {
    const { c, t1, page } = await onTerminalPage(bed);
    const commands = await watchCommands(bed, c.prefix);
    await sendText(page, 'hello terminal');
    await t1.waitOutput('"hello terminal"', 5000);
    await waitFor(() => someText(page, 'ol.answers li.ok', 'send', '14 bytes sent'), 5000, 'the answer shown');
    const sent = commands.find((m) => m.topic === `${c.prefix}/commands/terminals/${ID}/send`);
    assert.equal(sent.payload, 'hello terminal');
    // The answer comes to a response topic under the centre's replies/
    // (where the access list lets a centre write), with 8 bytes of
    // correlation data to match it.
    assert.match(sent.properties.responseTopic, new RegExp(`^${c.prefix}/replies/quarn-web-[0-9a-f]{12}$`));
    assert.equal(sent.properties.correlationData.length, 8);
    await page.type('form[data-form=sendhex] input', '7B 01 ff');
    await page.click('form[data-form=sendhex] button');
    await t1.waitOutput('recv data len=3 [7B 01 FF]', 5000);
    await page.type('form[data-form=cmd] input', '5');
    await page.click('form[data-form=cmd] button');
    await t1.waitOutput('recv data-ack', 5000); // a frame of type 5, as the terminal names it
    await waitFor(() => someText(page, 'ol.answers li.ok', 'cmd'), 5000, 'the code\'s answer');
    await bed.shot('text-sent');
    bed.assertNoConsoleErrors();
  },

  async parameters(bed) {
    const { t1, page } = await onTerminalPage(bed, { termArgs: ['--param', '7=5001', '--param', '2=pump-7'] });
    await page.click('button[name=read-params]');
    const read = (id) => page.$eval(`tr[data-param="${id}"] td.read`, (e) => e.textContent);
    await waitFor(async () => (await read(7)) === '5001' && (await read(2)) === 'pump-7', 10000, 'the values read');
    await page.type('input[name=param-13]', '5');
    await page.type('input[name=param-18]', '9600-8-1-0-1');
    await page.click('button[name=set-params]');
    await t1.waitOutput('recv param-update', 5000);
    await waitFor(() => someText(page, '.param-status.ok', 'parameter update'), 5000, 'the centre\'s answer to the set');
    await bed.shot('parameters');
    bed.assertNoConsoleErrors();
  },

  async bad_input(bed) {
    const { c, page } = await onTerminalPage(bed);
    const commands = await watchCommands(bed, c.prefix);
    const clearAndType = async (sel, value) => {
      await page.$eval(sel, (e) => { e.value = ''; });
      if (value) await page.type(sel, value);
    };
    // [what, input, value, submit, where the message shows, what it says]
    const table = [
      ['a number over its limit', 'input[name=param-7]', '70000', 'button[name=set-params]', 'tr[data-param="7"] td.error', 'up to 65535'],
      ['a text over its limit', 'input[name=param-1]', 'ninechars', 'button[name=set-params]', 'tr[data-param="1"] td.error', '0 to 8 bytes'],
      ['bad hex in a parameter', 'input[name=param-38]', '7B 0', 'button[name=set-params]', 'tr[data-param="38"] td.error', 'hex bytes'],
      ['bad hex to send', 'form[data-form=sendhex] input', '7B 0G', 'form[data-form=sendhex] button', 'ol.answers li.error', 'not hex'],
      ['a code over 255', 'form[data-form=cmd] input', '256', 'form[data-form=cmd] button', 'ol.answers li.error', 'number 0 to 255'],
      ['no text to send', 'form[data-form=send] input', '', 'form[data-form=send] button', 'ol.answers li.error', 'no text'],
    ];
    for (const [what, input, value, submit, where, says] of table) {
      await clearAndType(input, value);
      await page.click(submit);
      await waitFor(() => someText(page, where, says), 3000, `the message for ${what}`);
      if (input.includes('param-')) await clearAndType(input, '');
    }
    await bed.shot('bad-input-terminal');
    // An empty id on the fleet page.
    await page.click('#terminal a.back');
    await page.waitForSelector('#fleet:not([hidden])');
    await page.type('#open-terminal [name=terminal]', '   ');
    await page.click('#open-terminal button');
    await waitFor(() => someText(page, '#open-error', 'empty'), 3000, 'the empty id refused');
    await bed.shot('bad-input-empty-id');
    // A span watched for a publish that must not come.
    await sleep(500);
    assert.deepEqual(commands.map((m) => m.topic), []);
    bed.assertNoConsoleErrors();
  },

  // A state the centre clears (here: an offline one it does not hold, which
  // it clears at its connection) takes the terminal's row away. (With
  // empty payloads ignored, the row stayed: failed here.)
  async cleared_state(bed) {
    await bed.startBroker();
    const port = await freeUdpPort();
    const prefix = `quarn/${port}`;
    const gone = '13900000009';
    const other = await bed.client();
    await other.publishAsync(`${prefix}/terminals/${gone}/state`, JSON.stringify({ user: gone, online: false,
      address: '10.1.2.3', port: 4000, since: '2026-12-25 10:00:00', reason: 'logout' }), { qos: 1, retain: true });
    await bed.servePage();
    await bed.openBrowser();
    await bed.connectPage();
    const c = { prefix };
    await waitFor(async () => (await rowOnline(bed.page, c, gone)) === 'false', 5000, 'the offline row');
    await bed.startCentre([], { port });
    await waitFor(async () => (await bed.page.$(rowSel(c, gone))) === null, 10000, 'the row gone with its state');
    assert.match(await bed.page.$eval('#terminal-count', (e) => e.textContent), /^0 of 0 terminals/);
    bed.assertNoConsoleErrors();
  },

  async idle_offline(bed) {
    const c = await pageOnCentre(bed, { centreArgs: ['--idle-timeout', String(IDLE_TIMEOUT_S)] });
    const page = bed.page;
    // t1 sends now and then, and stays; t2 is silent, and is timed out.
    const t1 = terminal(bed, c, 't1', ID);
    await onlineRow(bed, c, ID);
    let n = 0;
    const keepAlive = setInterval(() => t1.write(`tick ${++n}`), 1000);
    try {
      const t2 = terminal(bed, c, 't2', '13900000002');
      await onlineRow(bed, c, '13900000002');
      await waitFor(async () => (await rowOnline(page, c, '13900000002')) === 'false', (IDLE_TIMEOUT_S + 5) * 1000,
        'the row offline');
      assert.equal(await page.$eval(rowSel(c, '13900000002'), (tr) => tr.children[2].title), 'offline: logout');
      assert.equal(await rowOnline(page, c, ID), 'true');
      await bed.shot('idle-offline');
      await t2.stop();
    } finally {
      clearInterval(keepAlive);
    }
    bed.assertNoConsoleErrors();
  },

  async broker_restart(bed) {
    const c = await pageOnCentre(bed, { centreArgs: ['--idle-timeout', String(IDLE_TIMEOUT_S)] });
    const page = bed.page;
    const t1 = terminal(bed, c, 't1', ID);
    await onlineRow(bed, c, ID);
    const outage = { from: Date.now() };
    await bed.stopBroker();
    await waitFor(() => someText(page, '#banner[data-phase="away"]', 'not reachable'), 10000, 'the message that the broker is away');
    await bed.shot('broker-away');
    // While the broker is away: t1 goes silent (the idle timeout takes it
    // offline) and a new terminal logs on.
    await t1.stop('SIGKILL');
    const t3 = terminal(bed, c, 't3', '13900000003');
    await t3.waitOutput('recv logon-ack', 5000);
    await c.waitOutput(new RegExp(`logout\\s+${ID}|${ID}.*logout`), (IDLE_TIMEOUT_S + 5) * 1000);
    await bed.startBroker();
    outage.to = Date.now();
    await page.waitForSelector('#banner[data-phase="connected"]', { timeout: 20000 * timeScale });
    await waitFor(async () => (await rowOnline(page, c, ID)) === 'false' && (await rowOnline(page, c, '13900000003')) === 'true',
      20000, 't1 offline and t3 online after the restart');
    await page.waitForSelector(`table.centres tr[data-prefix="${c.prefix}"][data-online="true"]`, { timeout: 20000 * timeScale });
    await bed.shot('broker-back');
    // Chromium reports each failed WebSocket try while the broker is stopped.
    bed.assertNoConsoleErrors((e) => e.at >= outage.from && e.at <= outage.to + 2000 && e.text.includes('WebSocket connection to'));
  },

  // scripts/run --dashboard --demo as a new user runs it (the programs of
  // this build): its broker, centre, three terminals and the page it
  // serves, whose URL it prints; the page shows the three online, their
  // data, and that the centre keeps a store. "stop" ends it all.
  async dashboard(bed) {
    let mqttPort, webPort;
    do {
      mqttPort = await freePort();
      webPort = await freePort();
    } while (!(await portFree(mqttPort + 1)) || webPort === mqttPort + 1);
    const centrePort = await freeUdpPort();
    const run = bed.program('run', path.resolve(webDir, '../scripts/run'),
      ['--dashboard', '--demo', '--port', String(centrePort), '--mqtt-port', String(mqttPort), '--web-port', String(webPort)],
      { env: { ...process.env, QUARN_BUILD: path.dirname(bed.dscPath), QUARN_DATA: bed.work }, detached: true });
    await run.waitOutput(/the operator's page: open (http:\/\/\S+)/, 30000);
    bed.url = /the operator's page: open (http:\/\/\S+)/.exec(run.out)[1];
    assert.equal(bed.url, `http://127.0.0.1:${webPort}/`);
    await bed.openBrowser();
    await bed.connectPage();
    const page = bed.page;
    const c = { prefix: `quarn/${centrePort}` };
    for (const id of ['13900000001', '13900000002', '13900000003']) await onlineRow(bed, c, id);
    // Its centre keeps a store (in QUARN_DATA), and the page knows it.
    await waitFor(async () => (await texts(page, `table.centres tr[data-prefix="${c.prefix}"] td`))[7] === 'yes', 5000,
      'the centre\'s store on the page');
    await waitFor(async () => (await texts(page, 'ol.log li[data-kind="data"]')).length >= 3, 10000, 'the demo\'s data in the log');
    await bed.shot('dashboard-demo');
    run.write('stop');
    await waitFor(() => run.proc.exitCode !== null, 15000, 'scripts/run to end at stop');
    assert.equal(run.proc.exitCode, 0);
    bed.assertNoConsoleErrors((e) => e.text.includes('WebSocket connection to'));
  },

  // examples/mosquitto-quarn.acl on a real Mosquitto, with its users: an
  // operator's page commands the centre and gets the answers; a reader's
  // page shows the fleet, and each command it tries is refused by the
  // broker, said so on the page, and never reaches the centre; a wrong
  // password is said so on the banner. (Answers to a response topic outside
  // P/replies/ never came to the operator; a refusal not told apart from
  // other errors left the reader without the message: both failed here.)
  async access_list(bed) {
    const c = await pageUnderAccessList(bed);
    const commands = await watchCommands(bed, ACL_PREFIX, OPERATOR);
    const op = bed.page;
    const t1 = terminal(bed, c, 't1', ID, ['--param', '7=5001']);
    await onlineRow(bed, c, ID);
    await openTerminalPage(op, c, ID);
    await sendText(op, 'from the operator');
    await t1.waitOutput('"from the operator"', 5000);
    await waitFor(() => someText(op, 'ol.answers li.ok', 'send', '17 bytes sent'), 5000, 'the operator\'s answer');
    await op.click('button[name=read-params]');
    await waitFor(async () => (await op.$eval('tr[data-param="7"] td.read', (e) => e.textContent)) === '5001', 10000,
      'the operator\'s parameter read');
    assert.equal(await op.$eval('#rights', (e) => e.hidden), true);
    // The password is not kept by the page: not in the form, nor anywhere
    // the browser stores for it.
    assert.equal(await op.$eval('#connect [name=password]', (e) => e.value), '');
    assert.deepEqual(await op.evaluate(() => [localStorage.length, sessionStorage.length, document.cookie]), [0, 0, '']);
    await bed.shot('operator');

    const reader = await readerOnTerminal(bed, c, ID);
    const before = commands.length;
    await sendText(reader, 'from the reader');
    await waitFor(() => someText(reader, 'ol.answers li.error', 'refused', 'the user "reader" may read quarn/5001 but not command it'),
      5000, 'the refusal on the reader\'s page');
    await waitFor(() => someText(reader, '#rights:not([hidden])', 'Read only', '"reader"'), 3000, 'the read-only notice');
    await bed.shot('reader-refused', reader);
    // The operator's next command is passed on after the reader's would
    // have been: none of the reader's reached the centre or the terminal.
    await sendText(op, 'after the reader');
    await t1.waitOutput('"after the reader"', 5000);
    assert.deepEqual(commands.slice(before).map((m) => m.payload), ['after the reader']);
    assert.equal(t1.out.includes('from the reader'), false);

    const wrong = await bed.newPage();
    await bed.connectPage({ page: wrong, username: 'operator', password: 'not-the-password', centres: ACL_PREFIX });
    await waitFor(() => someText(wrong, '#banner[data-phase="error"]', 'refused'), 10000, 'the refused login said so');
    await bed.shot('login-refused', wrong);
    await wrong.close();
    bed.assertNoConsoleErrors();
  },
};
