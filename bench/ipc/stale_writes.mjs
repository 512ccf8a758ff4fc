// The resident memory of a zazuv-ipc session that meets conflicts: a new
// project, one scene written, then `count` writes of that scene on its
// first, stale hash, each answered as a conflict (two events, each with the
// whole conflict list). With `waits` = "none" no wait line is sent; with
// "each" a wait line for the conflict's arrival follows every write. Prints
// "stale_writes <waits> <count> <peak MB> <MB after the project opened> <s>",
// the peak being the kernel's high-water mark of the process's resident set.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startIpc } from '../common/ipc_session.mjs';

const [exe, waits = 'none', count = '1000'] = process.argv.slice(2);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zazuv-ipc-stale-'));
// Each conflict is warned of on standard error: a thousand lines of noise.
const { call, waitFor, stop, pid } = startIpc(exe, home, { quiet: true });
const residentMb = (key) => {
  const line = fs.readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
  return Number(line.split(/\s+/)[1]) / 1024;
};

const made = await call('project_create', { path: path.join(home, 'book'), title: 'Stale' });
const scene = await call('node_create', { parent: made.tree.manuscript.id, kind: 'doc', title: 'Scene' });
const first = await call('doc_read', { id: scene.id });
await call('doc_write', { id: scene.id, body: 'The first text.\n', baseHash: first.hash });
const opened = residentMb('VmRSS');
const start = process.hrtime.bigint();
for (let i = 0; i < Number(count); i++) {
  const r = await call('doc_write', { id: scene.id, body: `A stale text, number ${i}.\n`, baseHash: first.hash });
  if (r.kind !== 'conflict') throw new Error(`doc_write answered ${r.kind}`);
  if (waits === 'each') await waitFor('zazuv://conflict-arrival');
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const peak = residentMb('VmHWM');
await stop();
fs.rmSync(home, { recursive: true, force: true });
console.log(`stale_writes ${waits} ${count} ${peak.toFixed(1)} ${opened.toFixed(1)} ${seconds.toFixed(1)}`);
