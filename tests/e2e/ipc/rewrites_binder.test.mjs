// The binder, family, codex-kind and template commands of one program (A)
// run round after round beside another program (B) on the same book. Each
// of them rewrites a file it read (a document's front matter, a folder's
// order, zazuv.yaml) or replaces a file at a name it picked; what B was told
// is saved must survive every round: B's body, under A's change applied on
// top of it, B's documents in the folder's order, B's kinds and templates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { addDoc, bodyOf } from './ipc.mjs';
import { fileOfNode, raceWrites, twoPrograms } from './two_programs.mjs';

const gitEnv = { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' };
const git = (dir, ...args) => execFileSync('git', ['-C', dir, ...args], { encoding: 'utf8', env: gitEnv });

const part = (kind, text) => ({ kind, text, native: null, culture: 'en' });
const person = (given, family) => ({
  display: `${given} ${family}`,
  culture: 'en',
  order: 'given-family',
  gender: 'f',
  parts: [part('given', given), part('family', family)],
});

async function character(ipc, title) {
  return (await ipc.ok('codex_create', { kind: 'character', title, aliases: [], template: '' })).id;
}

// Waits until `ipc` knows the node (its folder watcher has seen the file).
async function untilKnown(ipc, id, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const read = await ipc.call('doc_read', { id });
    if ('ok' in read || read.err.kind !== 'not_found') return;
    assert.ok(Date.now() < end, `${id} never reached the other program`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The file of a live codex entry as `ipc` has it now.
async function fileOfEntry(book, ipc, id) {
  const entry = (await ipc.ok('codex_list')).find((e) => e.id === id);
  assert.ok(entry, `entry ${id} is not listed`);
  return path.join(book, entry.path);
}

// The ids a folder's `_folder.yaml` lists in its order.
function orderOf(file) {
  const text = fs.readFileSync(file, 'utf8');
  const flow = text.match(/^order:\s*\[([^\]]*)\]/m);
  if (flow) return flow[1].split(',').map((s) => s.trim()).filter(Boolean);
  const block = text.match(/^order:\s*\n((?:[ \t]*-.*\n)*)/m);
  return block ? block[1].split('\n').map((l) => l.replace(/^\s*-\s*/, '').trim()).filter(Boolean) : [];
}

function assertOk(reply, what) {
  assert.ok('ok' in reply, `${what}: ${JSON.stringify(reply.err)}`);
  return reply.ok;
}

// A rewrites the document B writes; B's body stays on disk.
async function raceOnDocument(ctx, row) {
  const { a, b, book } = ctx;
  const doc = await row.doc(ctx);
  await untilKnown(b, doc);
  await raceWrites({
    a,
    b,
    doc,
    rounds: row.rounds,
    mayMove: row.mayMove ?? false,
    run: async (round) => assertOk(await row.run(ctx, doc, round), `A's round ${round}`),
    locate: () => (row.entry ? fileOfEntry : fileOfNode)(book, a, doc),
  });
}

// B makes a document in a folder, then A, which has not seen it yet,
// changes that folder's order; every document B made stays in the order.
async function raceOnFolderOrder(ctx, row) {
  const { a, b, book, root } = ctx;
  const folder = (await a.ok('node_create', { parent: root, kind: 'folder', title: 'Part' })).id;
  const moved = (await a.ok('node_create', { parent: folder, kind: 'doc', title: 'Moved' })).id;
  await untilKnown(b, folder);
  const made = [];
  for (let round = 0; round < row.rounds; round++) {
    made.push(assertOk(await b.call('node_create', { parent: folder, kind: 'doc', title: `B ${round}` }), `B's round ${round}`).id);
    assertOk(await row.run(ctx, { folder, moved }, round), `A's round ${round}`);
    const order = orderOf(path.join(await fileOfNode(book, a, folder), '_folder.yaml'));
    for (const id of made) assert.ok(order.includes(id), `round ${round}: ${id} of B is not in the order ${order}`);
  }
}

// A and B both add to zazuv.yaml's codex kinds: every kind either was told
// is made stays listed.
async function raceOnKinds(ctx, row) {
  const { a, b, book } = ctx;
  const first = (await a.ok('codex_kind_create', { name: 'First', color: 'ai' })).id;
  const made = [first];
  const colors = ['shu', 'fuji', 'ai'];
  for (let round = 0; round < row.rounds; round++) {
    const fromA =
      round % 2 === 0
        ? a.call('codex_kind_create', { name: `A ${round}`, color: 'ai' })
        : a.call('codex_kind_set', { id: first, patch: { color: colors[round % 3] } });
    const [ra, rb] = await Promise.all([fromA, b.call('codex_kind_create', { name: `B ${round}`, color: 'shu' })]);
    const okA = assertOk(ra, `A's round ${round}`);
    if (round % 2 === 0) made.push(okA.id);
    made.push(assertOk(rb, `B's round ${round}`).id);
    const yaml = fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8');
    for (const id of made) assert.match(yaml, new RegExp(`id: ${id}\\b`), `round ${round}: kind ${id} lost`);
  }
}

// A and B save a template of one title at once: both files stay.
async function raceOnTemplates(ctx, row) {
  const { a, b, book, root } = ctx;
  const doc = await addDoc(a, root, 'Sheet source', 'A sheet.\n');
  await untilKnown(b, doc);
  let saved = 0;
  for (let round = 0; round < row.rounds; round++) {
    const replies = await Promise.all([a, b].map((p) => p.call('template_save', { from: doc, title: 'Sheet' })));
    replies.forEach((r, i) => assertOk(r, `${i ? 'B' : 'A'}'s round ${round}`));
    saved += 2;
    const sheets = fs.readdirSync(path.join(book, 'templates')).filter((n) => /^Sheet(-\d+)?\.md$/.test(n));
    assert.equal(sheets.length, saved, `round ${round}: ${sheets}`);
  }
}

// A deletes a trashed document for good while B writes it: a body B was
// told is written is kept, in the checkpoint made before the deletion or in
// a kept copy.
async function raceOnPurge(ctx, row) {
  const { a, b, book, root } = ctx;
  let written = 0;
  for (let round = 0; round < row.rounds; round++) {
    // A's body has the length of B's: the checkpoint's read of a file whose
    // size changes under it is another matter.
    const id = await addDoc(a, root, `Gone ${round}`, `The lantern of A, version ${round}.\n`);
    const tree = await a.ok('node_trash', { id });
    const trashed = tree.trash.find((t) => t.id === id).path;
    await untilKnown(b, id);
    const { hash } = await b.ok('doc_read', { id });
    const body = `The lantern of B, version ${round}.\n`;
    const [fromA, fromB] = await Promise.all([
      round % 2 === 0 ? a.call('trash_delete', { id }) : a.call('trash_empty'),
      b.call('doc_write', { id, body, baseHash: hash }),
    ]);
    const purged = assertOk(fromA, `A's round ${round}`);
    if ('err' in fromB) {
      assert.equal(fromB.err.kind, 'not_found', `round ${round}: ${JSON.stringify(fromB.err)}`);
      continue;
    }
    assert.equal(fromB.ok.kind, 'written', `round ${round}`);
    written++;
    const kept = purged.kept.map((k) => bodyOf(path.join(book, k)));
    const text = git(book, 'show', `${purged.checkpoint.id}:${trashed}`);
    const checkpointed = text.slice(text.indexOf('\n---\n', 3) + 5);
    assert.ok(kept.includes(body) || checkpointed === body, `round ${round}: B's ${JSON.stringify(body)} is gone`);
  }
  assert.ok(written > 0, 'B wrote at least once');
}

const rows = [
  {
    name: 'node_rename writes the title into the front matter on disk',
    race: raceOnDocument,
    rounds: 30,
    doc: ({ a, root }) => addDoc(a, root, 'Shared', 'Start.\n'),
    run: ({ a }, doc, round) => a.call('node_rename', { id: doc, title: `Title ${round}` }),
  },
  {
    name: 'codex_family_link and codex_family_unlink edit the entry on disk',
    race: raceOnDocument,
    rounds: 30,
    entry: true,
    doc: async (ctx) => {
      ctx.other = await character(ctx.a, 'Mara Holt');
      return character(ctx.a, 'Ines Holt');
    },
    run: ({ a, other }, doc, round) =>
      round % 2 === 0
        ? a.call('codex_family_link', { fromId: doc, relation: 'mother', ofId: other })
        : a.call('codex_family_unlink', { aId: doc, bId: other, relation: null }),
  },
  {
    name: 'family_create links the existing person on disk',
    race: raceOnDocument,
    rounds: 12,
    entry: true,
    doc: ({ a }) => character(a, 'Ines Holt'),
    run: ({ a }, doc, round) =>
      a.call('family_create', {
        plan: { person: { name: person('Ines', 'Holt'), entry: doc }, members: [{ role: 'sibling', side: null, name: person(`Sib${round}`, 'Holt') }] },
      }),
  },
  {
    name: 'node_trash and node_restore move the document and write where it came from',
    race: raceOnDocument,
    rounds: 12,
    mayMove: true,
    doc: ({ a, root }) => addDoc(a, root, 'Shared', 'Start.\n'),
    run: ({ a }, doc, round) => a.call(round % 2 === 0 ? 'node_trash' : 'node_restore', { id: doc }),
  },
  {
    name: 'node_rename_file renames the document file',
    race: raceOnDocument,
    rounds: 12,
    mayMove: true,
    // The file goes back and forth between two names.
    doc: async ({ a, root }) => {
      const doc = await addDoc(a, root, 'Shared', 'Start.\n');
      await a.ok('node_rename', { id: doc, title: 'Name B' });
      await a.ok('node_rename_file', { id: doc });
      return doc;
    },
    run: async ({ a }, doc, round) => {
      await a.ok('node_rename', { id: doc, title: round % 2 === 0 ? 'Name A' : 'Name B' });
      return a.call('node_rename_file', { id: doc });
    },
  },
  {
    name: 'node_move moves the document between folders',
    race: raceOnDocument,
    rounds: 12,
    mayMove: true,
    doc: async (ctx) => {
      ctx.folder = (await ctx.a.ok('node_create', { parent: ctx.root, kind: 'folder', title: 'Part' })).id;
      return addDoc(ctx.a, ctx.root, 'Shared', 'Start.\n');
    },
    run: ({ a, root, folder }, doc, round) => a.call('node_move', { id: doc, parent: round % 2 === 0 ? folder : root, index: 0 }),
  },
  {
    name: 'codex_kind_delete moves the entries to another kind',
    race: raceOnDocument,
    rounds: 12,
    mayMove: true,
    entry: true,
    // The entry goes back and forth between two kinds, each made again
    // once deleted; its front matter is large, so that rewriting it takes a
    // while.
    doc: async (ctx) => {
      ctx.kinds = [];
      for (const name of ['Kind A', 'Kind B']) ctx.kinds.push((await ctx.a.ok('codex_kind_create', { name, color: 'ai' })).id);
      const entry = (await ctx.a.ok('codex_create', { kind: 'custom', customKind: ctx.kinds[0], title: 'Guild', aliases: [], template: '' })).id;
      await ctx.a.ok('doc_set_meta', { id: entry, patch: { synopsis: 'x'.repeat(100000) } });
      return entry;
    },
    run: async ({ a, kinds }, doc, round) => {
      const [from, to] = round % 2 === 0 ? kinds : [kinds[1], kinds[0]];
      const reply = await a.call('codex_kind_delete', { id: from, moveTo: { kind: 'custom', custom_kind: to } });
      const again = await a.ok('codex_kind_create', { name: round % 2 === 0 ? 'Kind A' : 'Kind B', color: 'ai' });
      assert.equal(again.id, from);
      return reply;
    },
  },
  {
    name: 'node_move reorders a folder the other program added to',
    race: raceOnFolderOrder,
    rounds: 4,
    run: ({ a }, { folder, moved }, round) => a.call('node_move', { id: moved, parent: folder, index: round % 2 === 0 ? 99 : 0 }),
  },
  { name: 'codex_kind_create and codex_kind_set while the other program adds a kind', race: raceOnKinds, rounds: 10 },
  { name: 'template_save of one title in both programs', race: raceOnTemplates, rounds: 6 },
  { name: 'trash_delete and trash_empty while the other program writes the document', race: raceOnPurge, rounds: 8 },
];

for (const row of rows) {
  test(row.name, async () => {
    const ctx = await twoPrograms();
    await row.race(ctx, row);
    assert.equal(await ctx.b.close(), 0);
    assert.equal(await ctx.a.close(), 0);
  });
}
