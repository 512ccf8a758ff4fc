// A report server that takes the connection and never answers: the post
// gives up at its 45-second limit and the report comes back offline. Its
// own file, so that the wait runs beside the other tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';
import { makeCa, startServer, writeTestSettings } from './fakes.mjs';

test('a server that never answers gives offline', async () => {
  const work = scratch();
  const ca = makeCa(work);
  const silent = await startServer({ ca, handler: () => {} });
  const settings = writeTestSettings(path.join(work, 'settings.json'),
    { report_endpoint: silent.url('/v1/report'), report_key: 'test-report-key-24-chars', ca_file: ca.caFile });
  const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings } });
  const started = Date.now();
  const r = await ipc.send(JSON.stringify({ cmd: 'report_send', args: {
    report: { story: 'Stuck.', no_ai: false, locale: 'en', recent_errors: [] } } }), 90000);
  assert.deepEqual(r.ok, { kind: 'failed', failure: 'offline' });
  assert.ok(Date.now() - started >= 44000);
  assert.equal(silent.requests.length, 1);
  assert.equal(await ipc.close(), 0);
  await silent.close();
});
