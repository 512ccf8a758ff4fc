// Two zazuv-ipc processes on one project: A runs a command that rewrites a
// file while B writes a document from the hash of its last write, round
// after round. Whatever A's command does, nothing B was told is written may
// be put back to an older text.
//
//   const { a, b, book, made: doc } =
//     await twoPrograms('Book', { before: ({ a, root }) => addDoc(a, root, 'Shared', 'Start.\n') });
//   await raceWrites({
//     a, b, doc, rounds: 20,
//     locate: async () => fileOfNode(book, a, doc), // the document's file now
//     run: (round) => a.call('node_rename', { id: doc, title: `T${round}` }),
//     keeps: (body, acked) => body === acked,        // the default
//   });
import assert from 'node:assert/strict';
import path from 'node:path';
import { Ipc, bodyOf, scratch } from './ipc.mjs';

// A new project opened by A, then by B, each under a HOME of its own.
// `before({ a, book, root })` runs in A before B opens the project, so that
// B reads what it made when it opens instead of waiting for its folder
// watcher; what it answers comes back as `made`, and `created` is A's reply
// to its project_create.
export async function twoPrograms(title = 'Book', { before } = {}) {
  const work = scratch();
  const book = path.join(work, 'book');
  const a = Ipc.start({ home: path.join(work, 'home-a') });
  const created = await a.ok('project_create', { path: book, title });
  const root = created.tree.manuscript.id;
  const made = before ? await before({ a, book, root }) : undefined;
  const b = Ipc.start({ home: path.join(work, 'home-b') });
  await b.ok('project_open', { path: book });
  return { a, b, book, root, made, created };
}

function findNode(node, id) {
  if (!node) return null;
  if (node.id === id) return node;
  for (const c of node.children ?? []) {
    const f = findNode(c, id);
    if (f) return f;
  }
  return null;
}

// The file of a node as `ipc`'s binder has it now, in any of its trees.
export async function fileOfNode(book, ipc, id) {
  const tree = await ipc.ok('binder_tree');
  for (const top of Object.values(tree)) {
    const node = Array.isArray(top) ? top.map((t) => findNode(t, id)).find(Boolean) : findNode(top, id);
    if (node) return path.join(book, node.path);
  }
  assert.fail(`node ${id} is in no tree`);
}

// An answer that is an error caused by a file being replaced under a read.
function refusedRead(reply) {
  return 'err' in reply && /not a regular file/.test(JSON.stringify(reply.err));
}

// B's read of a document, repeated while B's binder still has it where it
// was before another program moved it; answers its hash.
async function hashOnceFound(b, doc, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const read = await b.call('doc_read', { id: doc });
    if ('ok' in read) return read.ok.hash;
    assert.equal(read.err.kind, 'not_found', JSON.stringify(read.err));
    assert.ok(Date.now() < end, `B does not find ${doc} again`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Runs `rounds` rounds. In each, B writes "The lantern of B, version N." to
// `doc` from the hash of its last write (or of its last read, after a
// conflict) while A runs `run(round, prepared)`, where `prepared` is what
// `prepare(round)` answered when given (A's set-up for the round, run before
// either request is sent). After each round the body of the file `locate()`
// names must keep B's latest acknowledged body: `keeps(body, acked)`
// (equality unless given). No answer of either may be a refused read.
// B's write can be timed to land inside A's command:
// - `gateB(round, prepared)`, called before A's command is sent: B's write
//   waits until the promise it answers settles (or A has answered), a moment
//   inside A's command that the caller can see, such as a file A writes on
//   its way; answering nothing lets B write at once;
// - `startB(round, fromA)`, called once A's command is sent (`fromA`: the
//   promise of A's answer): B's write waits for what it answers.
// With `mayMove` A's command may move the document: a write of B that no
// longer finds it where B's binder has it answers not found and writes
// nothing. B's binder follows when its folder watcher has seen the move; a
// command that moves the document back and forth lets B's writes find it
// every other round meanwhile, and after two misses in a row B waits until
// it finds the document again.
// Answers A's replies, one per round, for the caller to check.
export async function raceWrites({
  a, b, doc, rounds, run, locate, keeps = (body, acked) => body === acked, prepare, gateB, startB, mayMove = false,
}) {
  let hash = (await b.ok('doc_read', { id: doc })).hash;
  let acked = null;
  let written = 0;
  let misses = 0;
  const answers = [];
  for (let round = 0; round < rounds; round++) {
    const body = `The lantern of B, version ${round}.\n`;
    const prepared = prepare ? await prepare(round) : undefined;
    const gate = gateB ? gateB(round, prepared) : null;
    const answerOfA = Promise.resolve(run(round, prepared));
    const started = startB ? startB(round, answerOfA) : null;
    const writeB = async () => {
      if (gate) await Promise.race([gate, answerOfA]);
      if (started) await started;
      return b.call('doc_write', { id: doc, body, baseHash: hash });
    };
    const [fromA, fromB] = await Promise.all([answerOfA, writeB()]);
    answers.push(fromA);
    if (fromA && typeof fromA === 'object') assert.ok(!refusedRead(fromA), `round ${round}: A ${JSON.stringify(fromA)}`);
    assert.ok(!refusedRead(fromB), `round ${round}: B ${JSON.stringify(fromB)}`);
    const missed = mayMove && 'err' in fromB && fromB.err.kind === 'not_found';
    misses = missed ? misses + 1 : 0;
    if (misses === 2) {
      hash = await hashOnceFound(b, doc);
      misses = 0;
    }
    if (!missed) {
      assert.ok('ok' in fromB, `round ${round}: B's write failed: ${JSON.stringify(fromB.err)}`);
      if (fromB.ok.kind === 'written') {
        acked = body;
        hash = fromB.ok.hash;
        written++;
      } else {
        assert.equal(fromB.ok.kind, 'conflict', `round ${round}`);
        const read = await b.call('doc_read', { id: doc });
        if ('ok' in read) hash = read.ok.hash;
        else assert.ok(mayMove && read.err.kind === 'not_found', `round ${round}: B's read failed: ${JSON.stringify(read.err)}`);
      }
    }
    if (acked !== null) {
      const file = await locate();
      const now = bodyOf(file);
      assert.ok(keeps(now, acked), `round ${round}: ${file} holds ${JSON.stringify(now)}, B was told ${JSON.stringify(acked)} is written`);
    }
  }
  assert.ok(written > 0, 'B wrote at least once');
  return answers;
}
