// The operator's page on a centre with a store (--store), in headless
// Chromium: the terminal's history from the store, commands queued for an
// offline terminal, the registry, and a reader's page where the broker
// refuses the store's commands. A case on a bed of its own (run.mjs).
import assert from 'node:assert/strict';
import path from 'node:path';
import { waitFor, pageOnCentre, timeScale } from './bed.mjs';
import { ID, texts, someText, terminal, onlineRow, openTerminalPage, watchCommands, pageUnderAccessList, readerOnTerminal } from './page_lib.mjs';

const storeArgs = (bed, ...more) => ['--store', path.join(bed.work, 'store.db'), ...more];

export const cases = {
  // The store's history: records the centre kept before the page was
  // opened come from it, newest first, paged with Older; those that come
  // while it is shown go on top. (With the page's own view in place of the
  // store's, the records from before never showed; with a live record
  // redrawing the page's own view, the stored ones went: both failed here.)
  async history(bed) {
    await bed.startBroker();
    const c = await bed.startCentre(storeArgs(bed));
    const t1 = terminal(bed, c, 't1', ID);
    await t1.waitOutput('recv logon-ack', 5000);
    for (let i = 1; i <= 60; i++) t1.write(`reading ${i}`);
    await c.waitOutput('reading 60', 10000);
    await bed.servePage();
    await bed.openBrowser();
    await bed.connectPage();
    const page = bed.page;
    await onlineRow(bed, c, ID);
    await openTerminalPage(page, c, ID);
    const rows = () => texts(page, 'section.history tbody tr');
    await waitFor(async () => (await rows()).length === 50, 5000, 'the first page of 50 records');
    assert.match((await rows())[0], /reading 60/);
    assert.ok(await someText(page, 'section.history .source', 'From the centre’s store'));
    await page.click('section.history button[name=older]');
    await waitFor(async () => (await rows()).length === 61, 5000, 'the older 10 and the logon');
    assert.match((await rows())[60], /logon/);
    assert.equal(await page.$eval('section.history button[name=older]', (b) => b.hidden), true);
    t1.write('live one');
    await waitFor(async () => /live one/.test((await rows())[0]), 5000, 'the new record on top');
    assert.equal((await rows()).length, 62, 'the stored records kept below it');
    await bed.shot('store-history');
    bed.assertNoConsoleErrors();
  },

  // Commands queued for an offline terminal from its page (text by MQTT 5
  // user properties, a code and parameters in their JSON), one cancelled,
  // the rest delivered at its logon, the list following the queue's events
  // (without the events, the list stood still: failed here).
  async queue(bed) {
    const c = await pageOnCentre(bed, { centreArgs: storeArgs(bed) });
    const page = bed.page;
    const id = '13900000002';
    await page.type('#open-terminal [name=terminal]', id);
    await page.click('#open-terminal button');
    await page.waitForSelector('section.queue:not([hidden])', { timeout: 5000 * timeScale });
    const queueForm = async (form, value) => {
      await page.type(`form[data-form=${form}] input[name=${form}]`, value);
      await page.click(`form[data-form=${form}] input[name=queue]`);
      await page.type(`form[data-form=${form}] input[name=ttl]`, '600');
      await page.click(`form[data-form=${form}] button`);
    };
    await queueForm('send', 'queued hello');
    await waitFor(() => someText(page, 'ol.answers li.ok', '#1 queued'), 5000, 'the text queued');
    await queueForm('cmd', '5');
    await waitFor(() => someText(page, 'ol.answers li.ok', '#2 queued'), 5000, 'the code queued');
    await page.type('input[name=param-7]', '6001');
    await page.click('form.params input[name=queue]');
    await page.click('button[name=set-params]');
    await waitFor(() => someText(page, 'ol.answers li.ok', '#3 queued'), 5000, 'the parameters queued');
    const queued = () => page.$$eval('section.queue tbody tr', (rs) => rs.map((r) => [...r.children].slice(0, 3).map((d) => d.textContent)));
    await waitFor(async () => (await queued()).length === 3, 5000, 'three commands in the list');
    assert.deepEqual((await queued()).map((q) => [q[0], q[2]]), [['1', 'queued'], ['2', 'queued'], ['3', 'queued']]);
    assert.match((await queued())[0][1], /queued hello/);
    await page.click('section.queue tr[data-n="2"] button[name=unqueue]');
    await waitFor(async () => (await queued()).map((q) => q[0]).join() === '1,3', 5000, 'number 2 cancelled');
    await bed.shot('store-queued');
    const t2 = terminal(bed, c, 't2', id);
    await t2.waitOutput('"queued hello"', 10000);
    await t2.waitOutput('recv param-update', 5000);
    // What came is the two left, in the order queued; not the cancelled code.
    await waitFor(async () => (await queued()).length === 0, 5000, 'the list empty after the deliveries');
    assert.deepEqual(t2.out.split('\n').filter((l) => l.startsWith('recv ')).map((l) => l.split(' ')[1]),
      ['logon-ack', 'data', 'param-update']);
    await bed.shot('store-delivered');
    bed.assertNoConsoleErrors();
  },

  // The registry: a terminal not allowed is refused, said so on its page;
  // allowed (with a name) from the page, its next try gets in; removed,
  // the page says so. (The refused event not shown on the page: failed here.)
  async registry(bed) {
    const c = await pageOnCentre(bed, { centreArgs: storeArgs(bed, '--registry') });
    const page = bed.page;
    const id = '13900000005';
    await page.type('#open-terminal [name=terminal]', id);
    await page.click('#open-terminal button');
    await page.waitForSelector('section.registry:not([hidden])', { timeout: 5000 * timeScale });
    await waitFor(() => someText(page, '.registry-state', 'neither registered nor seen'), 5000, 'the terminal not known');
    terminal(bed, c, 't5', id, ['--logon-retry', '500']);
    await waitFor(() => someText(page, '.refused-logon', 'was refused'), 5000, 'the refused logon on the page');
    await page.type('input[name=registry-name]', 'pump 5');
    await page.click('button[name=registry-allow]');
    await waitFor(() => someText(page, '.registry-state', `${id} (“pump 5”) is allowed`), 5000, 'the terminal allowed');
    await page.waitForSelector('#terminal .state[data-online="true"]', { timeout: 5000 * timeScale });
    await waitFor(() => someText(page, '.registry-state', 'is allowed; seen '), 5000, 'the entry seen at its logon');
    await bed.shot('store-registry-allowed');
    await page.click('button[name=registry-remove]');
    await waitFor(() => someText(page, '.registry-state', 'is not allowed'), 5000, 'the terminal removed');
    bed.assertNoConsoleErrors();
  },

  // A parameter read with a store: the values shown are this terminal's as
  // the store keeps them (params ID), not the centre's last reply, which
  // may be another terminal's. (params without the id: failed here.)
  async parameters(bed) {
    const c = await pageOnCentre(bed, { centreArgs: storeArgs(bed) });
    const commands = await watchCommands(bed, c.prefix);
    terminal(bed, c, 't1', ID, ['--param', '7=5001', '--param', '2=pump-7']);
    await onlineRow(bed, c, ID);
    const page = bed.page;
    await openTerminalPage(page, c, ID);
    await page.click('button[name=read-params]');
    const read = (id) => page.$eval(`tr[data-param="${id}"] td.read`, (e) => e.textContent);
    await waitFor(async () => (await read(7)) === '5001' && (await read(2)) === 'pump-7', 10000, 'the values read');
    const asked = commands.filter((m) => m.topic === `${c.prefix}/commands/centre/params`).map((m) => m.payload);
    assert.deepEqual(asked, [ID]);
    await bed.shot('store-parameters');
    bed.assertNoConsoleErrors();
  },

  // Under examples/mosquitto-quarn.acl: the operator's page has the
  // store's history; the reader's, whose commands the broker refuses, says
  // so and shows what the page itself has seen.
  async reader(bed) {
    const c = await pageUnderAccessList(bed, storeArgs(bed));
    const t1 = terminal(bed, c, 't1', ID);
    await onlineRow(bed, c, ID);
    t1.write('kept');
    await c.waitOutput('kept', 5000);
    await openTerminalPage(bed.page, c, ID);
    await waitFor(() => someText(bed.page, 'section.history .source', 'From the centre’s store'), 5000, 'the operator\'s history');
    const reader = await readerOnTerminal(bed, c, ID);
    await waitFor(() => someText(reader, 'section.history .source', 'What this page has seen', 'did not come',
      'the user "reader" may read'), 5000, 'the reader\'s history from the page itself');
    await waitFor(() => someText(reader, 'section.queue .source', 'did not come', 'refused'), 5000, 'the queue refused');
    await bed.shot('reader-store', reader);
    bed.assertNoConsoleErrors();
  },
};
