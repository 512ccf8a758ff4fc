// The desktop program arms the crash log in its set-up: a crash after the
// window is up leaves one line in the profile's crash.log, and the program
// still dies of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Desktop, configDir, scratch, waitFor } from './desktop.mjs';

test('a crash of zazuv leaves its line in the profile crash.log', async () => {
  const home = scratch();
  const app = new Desktop({ home, profile: 'crash1' });
  await app.report();
  app.child.kill('SIGSEGV');
  const status = await app.exit;
  assert.notEqual(status, 0);
  const log = path.join(configDir(home, 'crash1'), 'crash.log');
  await waitFor(() => fs.existsSync(log), 'crash.log');
  assert.match(fs.readFileSync(log, 'utf8'), /^ts=\d+ version=0\.1\.0-beta\.1 at=<unknown>:0:0 kind=other\n$/);
});
