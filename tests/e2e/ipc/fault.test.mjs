// A zazuv-ipc killed with SIGKILL in the middle of a stream of doc_write
// calls leaves every document at its old or its new text, never torn, and
// the project opens again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, bodyOf, scratch } from './ipc.mjs';

const DOCS = 4;
// Large bodies make a write take long enough to be cut in the middle.
const bodyFor = (doc, n) => `${'word '.repeat(60000)}doc ${doc} version ${n}\n`;

test('SIGKILL during doc_write leaves whole documents', async () => {
  const work = scratch();
  const book = path.join(work, 'book');
  const home = path.join(work, 'home');
  let ipc = Ipc.start({ home });
  const made = await ipc.ok('project_create', { path: book, title: 'Fault' });
  const docs = [];
  for (let d = 0; d < DOCS; d++) {
    const c = await ipc.ok('node_create', { parent: made.tree.manuscript.id, kind: 'doc', title: `Doc ${d}` });
    docs.push({ id: c.id, allowed: new Set(['']) });
  }
  assert.equal(await ipc.close(), 0);

  let n = 0;
  for (const delay of [150, 400, 900, 1500]) {
    ipc = Ipc.start({ home });
    await ipc.ok('project_open', { path: book });
    const hashes = [];
    for (const d of docs) hashes.push((await ipc.ok('doc_read', { id: d.id })).hash);
    let killed = false;
    let failure = null;
    const stream = (async () => {
      try {
        while (!killed) {
          const i = n % DOCS;
          const body = bodyFor(i, n++);
          docs[i].allowed.add(body);
          const r = await ipc.call('doc_write', { id: docs[i].id, body, baseHash: hashes[i] });
          assert.equal(r.ok.kind, 'written');
          hashes[i] = r.ok.hash;
        }
      } catch (e) {
        // After the kill the answer never comes; before it, nothing may fail.
        if (!killed) failure = e;
      }
    })();
    await new Promise((r) => setTimeout(r, delay));
    killed = true;
    const { signal } = await ipc.kill();
    assert.equal(signal, 'SIGKILL');
    await stream;
    assert.equal(failure, null, `the stream failed before the kill: ${failure}`);

    // Every file holds one whole version; the project opens and reads it.
    ipc = Ipc.start({ home });
    const opened = await ipc.ok('project_open', { path: book });
    for (const d of docs) {
      const node = opened.tree.manuscript.children.find((c) => c.id === d.id);
      assert.ok(node, `${d.id} is still in the binder`);
      const onDisk = bodyOf(path.join(book, node.path));
      assert.ok(d.allowed.has(onDisk), `${d.id} holds a torn text (${onDisk.length} bytes)`);
      assert.equal((await ipc.ok('doc_read', { id: d.id })).body, onDisk);
    }
    assert.equal(await ipc.close(), 0);
  }
  assert.ok(n > DOCS, 'writes were under way when the process was killed');
  // Temporary siblings of cut writes are left to the next write, never read.
  const names = fs.readdirSync(path.join(book, 'manuscript'));
  assert.ok(names.filter((x) => x.endsWith('.md')).length >= DOCS);
});
