// The fake-server helper itself, checked with curl as the outside client.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import path from 'node:path';
import { scratch } from './ipc.mjs';
import { makeCa, startServer, writeTestSettings } from './fakes.mjs';

test('the HTTPS fake is trusted through its CA only, and captures requests', async () => {
  const dir = scratch();
  const ca = makeCa(dir);
  const srv = await startServer({ ca, handler: (req, res, body) => res.end(`got ${req.method} ${body}`) });
  try {
    // The server runs in this process: the client must not block it.
    const run = promisify(execFile);
    const { stdout } = await run('curl', ['-sS', '--max-time', '10', '--cacert', ca.caFile, '-d', 'x=1', srv.url('/v1/report')]);
    assert.equal(stdout, 'got POST x=1');
    assert.equal(srv.requests.length, 1);
    assert.equal(srv.requests[0].url, '/v1/report');
    await assert.rejects(run('curl', ['-sS', '--max-time', '10', srv.url('/')]));
  } finally {
    await srv.close();
  }
  const file = writeTestSettings(path.join(dir, 'settings.json'), { report_endpoint: srv.url('/v1/report'), ca_file: ca.caFile });
  assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')).ca_file, ca.caFile);
});
