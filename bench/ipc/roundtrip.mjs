// Times whole round trips through a running zazuv-ipc: one request line
// written, its answer line read (events skipped). Prints
// "<name> <best ms> <median ms>" for project_open, binder_tree, doc_read and
// doc_write of the longest chapter, and "floor_write <best ms> <median ms>"
// for a plain write, fsync and rename of the same bytes.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startIpc } from '../common/ipc_session.mjs';

const [exe, book, rounds = '15'] = process.argv.slice(2);
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zazuv-ipc-bench-'));
const { call, stop } = startIpc(exe, home);

const stats = (name, samples) => {
  samples.sort((a, b) => a - b);
  console.log(`${name} ${samples[0].toFixed(3)} ${samples[Math.floor(samples.length / 2)].toFixed(3)}`);
};
// The milliseconds one call of fn takes; a promise it returns is awaited,
// and a plain call's time holds no turn of the event loop.
const timed = async (fn) => {
  const start = process.hrtime.bigint();
  const done = fn();
  if (done instanceof Promise) await done;
  return Number(process.hrtime.bigint() - start) / 1e6;
};
const time = async (name, fn) => {
  const samples = [];
  for (let i = 0; i < Number(rounds); i++) samples.push(await timed(() => fn(i)));
  stats(name, samples);
};

let tree;
await time('project_open', async () => {
  tree = (await call('project_open', { path: book })).tree;
});
await time('binder_tree', () => call('binder_tree', {}));

// The longest document of the manuscript, grown to 5,000 words.
const docs = [];
const walk = (n) => (n.kind === 'doc' ? docs.push(n) : (n.children ?? []).forEach(walk));
walk(tree.manuscript);
docs.sort((a, b) => b.counts.words - a.counts.words);
const chapter = docs[0];
const words = 'the harbour lamp burned low while the storm came in '.split(' ').filter(Boolean);
const bodyOf = (k) => Array.from({ length: 5000 }, (_, i) => words[(i + k) % words.length]).join(' ') + '\n';
let hash = (await call('doc_read', { id: chapter.id })).hash;
hash = (await call('doc_write', { id: chapter.id, body: bodyOf(0), baseHash: hash })).hash;
await time('doc_read', () => call('doc_read', { id: chapter.id }));
// The bodies are made before the clock starts: building a 5,000-word string
// is the test's own work, not part of the round trip (the floor below also
// gets its bytes ready first).
const bodies = Array.from({ length: Number(rounds) }, (_, i) => bodyOf(i + 1));

// The floor of a save: the chapter's bytes written, synced and renamed over
// a copy of it, and its folder synced, with no more than that. The copy
// sits outside the book, where the server's watcher does not see it, and
// each floor is taken right after a save, so that both meet the disk in
// the same state as the run goes on.
const target = path.join(book, chapter.path);
const floorTarget = path.join(home, 'floor', path.basename(target));
fs.mkdirSync(path.dirname(floorTarget));
fs.copyFileSync(target, floorTarget);
const bytes = fs.readFileSync(target);
const floorOnce = () => {
  const tmp = floorTarget + '.floor-tmp';
  const fd = fs.openSync(tmp, 'wx');
  fs.writeSync(fd, bytes);
  fs.fsyncSync(fd);
  fs.closeSync(fd);
  fs.renameSync(tmp, floorTarget);
  const dir = fs.openSync(path.dirname(floorTarget), 'r');
  fs.fsyncSync(dir);
  fs.closeSync(dir);
};
const writes = [];
const floors = [];
for (let i = 0; i < Number(rounds); i++) {
  let r;
  writes.push(await timed(async () => {
    r = await call('doc_write', { id: chapter.id, body: bodies[i], baseHash: hash });
  }));
  if (r.kind !== 'written') throw new Error(`doc_write answered ${r.kind}`);
  hash = r.hash;
  floors.push(await timed(floorOnce));
}
stats('doc_write', writes);
stats('floor_write', floors);
await stop();
fs.rmSync(home, { recursive: true, force: true });
