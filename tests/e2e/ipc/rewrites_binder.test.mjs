// The binder, family, codex-kind and template commands of one program (A)
// run round after round beside another program (B) on the same book. Each
// of them rewrites a file it read (a document's front matter, a folder's
// order, zazuv.yaml), moves or deletes a document B writes, or writes a file
// at a name it picked; what B was told is saved must survive every round:
// B's body (under A's change applied on top of it), B's documents in the
// folder's order, B's kinds and templates.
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

// A runs its command on the document B writes; B's body stays on disk.
async function raceOnDocument(ctx, row) {
  const { a, b, book, made } = ctx;
  await raceWrites({
    a,
    b,
    doc: made.doc,
    rounds: row.rounds,
    mayMove: row.mayMove ?? false,
    run: async (round) => assertOk(await row.run(ctx, round), `A's round ${round}`),
    locate: () => (row.entry ? fileOfEntry : fileOfNode)(book, a, made.doc),
  });
}

// B makes a document in a folder, then A, which has not seen it yet,
// changes that folder's order; every document B made stays in the order.
async function raceOnFolderOrder(ctx, row) {
  const { a, b, book, made } = ctx;
  const ids = [];
  for (let round = 0; round < row.rounds; round++) {
    ids.push(assertOk(await b.call('node_create', { parent: made.folder, kind: 'doc', title: `B ${round}` }), `B's round ${round}`).id);
    assertOk(await row.run(ctx, round), `A's round ${round}`);
    const order = orderOf(path.join(await fileOfNode(book, a, made.folder), '_folder.yaml'));
    for (const id of ids) assert.ok(order.includes(id), `round ${round}: ${id} of B is not in the order ${order}`);
  }
}

// A and B both change zazuv.yaml's codex kinds: every kind either was told
// is made stays listed.
async function raceOnKinds(ctx, row) {
  const { a, b, book, made } = ctx;
  const kinds = [made.first];
  const colors = ['shu', 'fuji', 'ai'];
  for (let round = 0; round < row.rounds; round++) {
    const fromA =
      round % 2 === 0
        ? a.call('codex_kind_create', { name: `A ${round}`, color: 'ai' })
        : a.call('codex_kind_set', { id: made.first, patch: { color: colors[round % 3] } });
    const [ra, rb] = await Promise.all([fromA, b.call('codex_kind_create', { name: `B ${round}`, color: 'shu' })]);
    const okA = assertOk(ra, `A's round ${round}`);
    if (round % 2 === 0) kinds.push(okA.id);
    kinds.push(assertOk(rb, `B's round ${round}`).id);
    const yaml = fs.readFileSync(path.join(book, 'zazuv.yaml'), 'utf8');
    for (const id of kinds) assert.match(yaml, new RegExp(`id: ${id}\\b`), `round ${round}: kind ${id} lost`);
  }
}

// A and B save a template of one title at once: both files stay.
async function raceOnTemplates(ctx, row) {
  const { a, b, book, made } = ctx;
  let saved = 0;
  for (let round = 0; round < row.rounds; round++) {
    const replies = await Promise.all([a, b].map((p) => p.call('template_save', { from: made.doc, title: 'Sheet' })));
    replies.forEach((r, i) => assertOk(r, `${i ? 'B' : 'A'}'s round ${round}`));
    saved += 2;
    const sheets = fs.readdirSync(path.join(book, 'templates')).filter((n) => /^Sheet(-\d+)?\.md$/.test(n));
    assert.equal(sheets.length, saved, `round ${round}: ${sheets}`);
  }
}

// A deletes trashed documents for good, one a round, while B writes the one
// being deleted: a body B was told is written is kept, in the checkpoint
// made before the deletion or in a kept copy.
async function raceOnPurge(ctx, row) {
  const { a, b, book, made } = ctx;
  let written = 0;
  for (const [round, { id, trashed }] of made.docs.entries()) {
    const { hash } = await b.ok('doc_read', { id });
    const body = `The lantern of B, version ${round}.\n`;
    // The last one goes with the whole trash.
    const last = round === made.docs.length - 1;
    const [fromA, fromB] = await Promise.all([
      last ? a.call('trash_empty') : a.call('trash_delete', { id }),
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

// Each row: what A makes before B opens the book (`setup`), the race, and
// its rounds: as few as fail every time on a program that rewrites what it
// read before, or moves a file another program is writing.
const rows = [
  {
    name: 'node_rename writes the title into the front matter on disk',
    race: raceOnDocument,
    rounds: 24,
    setup: async ({ a, root }) => ({ doc: await addDoc(a, root, 'Shared', 'Start.\n') }),
    run: ({ a, made }, round) => a.call('node_rename', { id: made.doc, title: `Title ${round}` }),
  },
  {
    name: 'codex_family_link and codex_family_unlink edit the entry on disk',
    race: raceOnDocument,
    rounds: 24,
    entry: true,
    setup: async ({ a }) => ({ other: await character(a, 'Mara Holt'), doc: await character(a, 'Ines Holt') }),
    run: ({ a, made }, round) =>
      round % 2 === 0
        ? a.call('codex_family_link', { fromId: made.doc, relation: 'mother', ofId: made.other })
        : a.call('codex_family_unlink', { aId: made.doc, bId: made.other, relation: null }),
  },
  {
    name: 'family_create links the existing person on disk',
    race: raceOnDocument,
    rounds: 16,
    entry: true,
    setup: async ({ a }) => ({ doc: await character(a, 'Ines Holt') }),
    run: ({ a, made }, round) =>
      a.call('family_create', {
        plan: {
          person: { name: person('Ines', 'Holt'), entry: made.doc },
          members: [{ role: 'sibling', side: null, name: person(`Sib${round}`, 'Holt') }],
        },
      }),
  },
  {
    name: 'node_trash and node_restore move the document and write where it came from',
    race: raceOnDocument,
    rounds: 16,
    mayMove: true,
    setup: async ({ a, root }) => ({ doc: await addDoc(a, root, 'Shared', 'Start.\n') }),
    run: ({ a, made }, round) => a.call(round % 2 === 0 ? 'node_trash' : 'node_restore', { id: made.doc }),
  },
  {
    name: 'node_rename_file renames the document file',
    race: raceOnDocument,
    rounds: 28,
    mayMove: true,
    // The file goes back and forth between two names.
    setup: async ({ a, root }) => {
      const doc = await addDoc(a, root, 'Shared', 'Start.\n');
      await a.ok('node_rename', { id: doc, title: 'Name B' });
      await a.ok('node_rename_file', { id: doc });
      return { doc };
    },
    run: async ({ a, made }, round) => {
      await a.ok('node_rename', { id: made.doc, title: round % 2 === 0 ? 'Name A' : 'Name B' });
      return a.call('node_rename_file', { id: made.doc });
    },
  },
  {
    name: 'node_move moves the document between folders',
    race: raceOnDocument,
    rounds: 20,
    mayMove: true,
    setup: async ({ a, root }) => ({
      folder: (await a.ok('node_create', { parent: root, kind: 'folder', title: 'Part' })).id,
      doc: await addDoc(a, root, 'Shared', 'Start.\n'),
    }),
    run: ({ a, root, made }, round) => a.call('node_move', { id: made.doc, parent: round % 2 === 0 ? made.folder : root, index: 0 }),
  },
  {
    name: 'codex_kind_delete moves the entries to another kind',
    race: raceOnDocument,
    rounds: 24,
    mayMove: true,
    entry: true,
    // The entry goes back and forth between two kinds, each made again
    // once deleted.
    setup: async ({ a }) => {
      const kinds = [];
      for (const name of ['Kind A', 'Kind B']) kinds.push((await a.ok('codex_kind_create', { name, color: 'ai' })).id);
      const entry = await a.ok('codex_create', { kind: 'custom', customKind: kinds[0], title: 'Guild', aliases: [], template: '' });
      return { kinds, doc: entry.id };
    },
    run: async ({ a, made }, round) => {
      const [from, to] = round % 2 === 0 ? made.kinds : [made.kinds[1], made.kinds[0]];
      const reply = await a.call('codex_kind_delete', { id: from, moveTo: { kind: 'custom', custom_kind: to } });
      const again = await a.ok('codex_kind_create', { name: round % 2 === 0 ? 'Kind A' : 'Kind B', color: 'ai' });
      // Its name is free again unless a file was left in its folder.
      assert.equal(again.id, from, `round ${round}: a file is left in the folder of the deleted kind ${from}`);
      return reply;
    },
  },
  {
    name: 'node_move reorders a folder the other program added to',
    race: raceOnFolderOrder,
    rounds: 3,
    setup: async ({ a, root }) => {
      const folder = (await a.ok('node_create', { parent: root, kind: 'folder', title: 'Part' })).id;
      return { folder, moved: (await a.ok('node_create', { parent: folder, kind: 'doc', title: 'Moved' })).id };
    },
    run: ({ a, made }, round) => a.call('node_move', { id: made.moved, parent: made.folder, index: round % 2 === 0 ? 99 : 0 }),
  },
  {
    name: 'codex_kind_create and codex_kind_set while the other program adds a kind',
    race: raceOnKinds,
    rounds: 2,
    setup: async ({ a }) => ({ first: (await a.ok('codex_kind_create', { name: 'First', color: 'ai' })).id }),
  },
  {
    name: 'template_save of one title in both programs',
    race: raceOnTemplates,
    rounds: 4,
    setup: async ({ a, root }) => ({ doc: await addDoc(a, root, 'Sheet source', 'A sheet.\n') }),
  },
  {
    name: 'trash_delete and trash_empty while the other program writes the document',
    race: raceOnPurge,
    setup: async ({ a, root }) => {
      const docs = [];
      for (let round = 0; round < 3; round++) {
        // A's body has the length of B's: the checkpoint's read of a file
        // whose size changes under it is another matter.
        const id = await addDoc(a, root, `Gone ${round}`, `The lantern of A, version ${round}.\n`);
        const tree = await a.ok('node_trash', { id });
        docs.push({ id, trashed: tree.trash.find((t) => t.id === id).path });
      }
      return { docs };
    },
  },
];

for (const row of rows) {
  test(row.name, async () => {
    const ctx = await twoPrograms('Book', { before: row.setup });
    await row.race(ctx, row);
    assert.equal(await ctx.b.close(), 0);
    assert.equal(await ctx.a.close(), 0);
  });
}
