// The page's pure parts in Node: the id encoding both ways and the
// parameter checks against the table the page loads.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { encodeId, decodeId, idText, parseTopic } from '../../web/js/topics.js';
import { check } from '../../web/js/params.js';

const table = JSON.parse(fs.readFileSync(new URL('../../web/param_table.json', import.meta.url))).params;
const param = (id) => table.find((p) => p.id === id);

test('ids and their topic levels, both ways', () => {
  const cases = [
    ['13900000001', '13900000001'],
    ['a/b+c#d%e', 'a%2Fb%2Bc%23d%25e'],
    ['sp ace', 'sp%20ace'],
    [Uint8Array.from([0x7f, 0x80, 0xff]), '%7F%80%FF'],
    ['', '%00'],
    [Uint8Array.from([0x41, 0, 0x42]), 'A'], // the id ends at its first NUL
  ];
  for (const [id, level] of cases) {
    assert.equal(encodeId(id), level);
    const bytes = typeof id === 'string' ? new TextEncoder().encode(id) : id.subarray(0, id.indexOf(0) < 0 ? id.length : id.indexOf(0));
    assert.deepEqual(decodeId(level), bytes);
  }
  assert.equal(encodeId('123456789012'), null);
  // Levels that are no encoding of any id.
  for (const bad of ['a%2f', '%2', '%zz', 'a/b', 'a b', '%41', '', '%00%00', '123456789012', '%']) {
    assert.equal(decodeId(bad), null, bad);
  }
  assert.equal(idText('%00'), '(empty id)');
  assert.equal(idText('%7FA'), '\\x7FA');
});

test('topics of the tree and what they are', () => {
  assert.deepEqual(parseTopic('quarn/5001/status', 2), { what: 'status', prefix: 'quarn/5001' });
  assert.deepEqual(parseTopic('quarn/5001/terminals/a%2Fb/state', 2), { what: 'state', prefix: 'quarn/5001', tid: 'a%2Fb' });
  assert.deepEqual(parseTopic('quarn/5001/terminals/139/data', 2), { what: 'record', prefix: 'quarn/5001', tid: '139', kind: 'data' });
  assert.deepEqual(parseTopic('quarn/5001/events/queued', 2), { what: 'event', prefix: 'quarn/5001', event: 'queued' });
  assert.deepEqual(parseTopic('quarn/5001/replies/quarn-web-0a', 2), { what: 'reply', prefix: 'quarn/5001', client: 'quarn-web-0a' });
  for (const t of ['quarn/5001', 'quarn/5001/terminals/%2f/state', 'quarn/5001/commands/centre/users', 'quarn/5001/results',
    'quarn/5001/replies/a/b']) {
    assert.equal(parseTopic(t, 2), null, t);
  }
});

test('parameter values checked before they are sent', () => {
  // [id, input, the value sent or null, words of the refusal]
  const cases = [
    [7, '65535', 65535], [7, '65536', null, 'up to 65535'], [7, '-1', null, 'whole number'], [7, '1e3', null, 'whole number'],
    [11, '255', 255], [13, '4294967295', 4294967295], [13, '4294967296', null, 'up to 4294967295'],
    [1, '12345678', '12345678'], [1, '123456789', null, '0 to 8 bytes'], [1, 'ééééé', null, 'this has 10'],
    [6, '13900000001', '13900000001'], [6, '1390000000', null, 'of 11 bytes'],
    [18, '9600-8-1-0-1', '9600-8-1-0-1'], [18, '9600-9-1-0-1', null, 'databits'], [18, '9600-8-1', null, 'baud-databits'],
    [38, '7B 01 02', '7B0102'], [38, '7B0', null, 'hex bytes'], [38, '00'.repeat(129), null, 'this has 129'],
    [112, 'x', null, 'read only'],
  ];
  for (const [id, input, value, words] of cases) {
    const r = check(param(id), input);
    if (value === null) {
      assert.equal(r.ok, false, `${id}=${input}`);
      assert.ok(r.error.includes(words), `${id}=${input}: ${r.error}`);
    } else {
      assert.deepEqual(r, { ok: true, value }, `${id}=${input}`);
    }
  }
});
