// The generated project of 10,000 documents through zazuv-ipc:
// - "open <ms>": project_open as the first command of a freshly started
//   process, once per round, each in a new process;
// - "checkpoint <ms>" and "git <ms>": in one process, one document edited
//   through doc_write, then history_checkpoint; its peer, taking turns with
//   it, is the same edit written into a copy of the project under git and
//   `git add -A && git commit` there.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startIpc } from '../common/ipc_session.mjs';

const [exe, book, gitCopy, rounds = '5'] = process.argv.slice(2);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zazuv-large-bench-'));

const start = () => startIpc(exe, home);
const ms = (t0) => Number(process.hrtime.bigint() - t0) / 1e6;

// The first open adopts and records what later opens find.
{
  const s = start();
  await s.call('project_open', { path: book });
  await s.stop();
}
for (let i = 0; i < Number(rounds); i++) {
  const s = start();
  const t0 = process.hrtime.bigint();
  await s.call('project_open', { path: book });
  console.log(`open ${ms(t0).toFixed(3)}`);
  await s.stop();
}

const s = start();
const tree = (await s.call('project_open', { path: book })).tree;
const docs = [];
const walk = (n) => (n.kind === 'doc' ? docs.push(n) : (n.children ?? []).forEach(walk));
walk(tree.manuscript);
const doc = docs[Math.floor(docs.length / 2)];
await s.call('history_checkpoint', { reason: 'manual' });
let hash = (await s.call('doc_read', { id: doc.id })).hash;
const body = (await s.call('doc_read', { id: doc.id })).body;
const gitFile = path.join(gitCopy, doc.path);
const gitText = fs.readFileSync(gitFile, 'utf8');
for (let i = 0; i < Number(rounds); i++) {
  const edited = body + `\nThe ferry bell rang ${i + 1} times.\n`;
  const r = await s.call('doc_write', { id: doc.id, body: edited, baseHash: hash });
  hash = r.hash;
  const t0 = process.hrtime.bigint();
  const c = await s.call('history_checkpoint', { reason: 'manual' });
  console.log(`checkpoint ${ms(t0).toFixed(3)}`);
  if (i === 0) console.error(`first checkpoint answered ${JSON.stringify(c).slice(0, 200)}`);

  fs.writeFileSync(gitFile, gitText + `\nThe ferry bell rang ${i + 1} times.\n`);
  const t1 = process.hrtime.bigint();
  execFileSync('sh', ['-c', 'git add -A && git commit -q -m edit'], { cwd: gitCopy });
  console.log(`git ${ms(t1).toFixed(3)}`);
}
await s.stop();
fs.rmSync(home, { recursive: true, force: true });
