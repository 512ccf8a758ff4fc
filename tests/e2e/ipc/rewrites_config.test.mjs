// Two zazuv-ipc processes on one project, each changing its own part of one
// file of the project (zazuv.yaml, timeline.yaml, collections.yaml) at the
// same moment, round after round. Each command reads the whole file, changes
// its part and writes the whole file back: after every round both programs'
// changes are on disk, neither put back the part the other had just saved,
// and at the end each program reads back what the other wrote. Beside them,
// two programs of one installation adding their rows to the one statistics
// file of that installation at the same moment.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, addDoc, scratch } from './ipc.mjs';
import { twoPrograms } from './two_programs.mjs';

// Few rounds: a command that does not hold the write lock from its read to
// its write puts back the other's part in nearly every round.
const ROUNDS = 8;

// The text holds `s`, not followed by another digit ("Tale 1" is not in
// "Tale 12").
function holds(text, s) {
  return new RegExp(`${s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}(?!\\d)`).test(text);
}

// Asks until `probe()` is true, for up to 10 s.
async function eventually(probe, what) {
  const end = Date.now() + 10000;
  while (!(await probe())) {
    assert.ok(Date.now() < end, what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Whether the program's project shows `wanted`: as its latest
// project-reloaded event has it (its watcher took in the other program's
// write), or as its own last edit answered it (made on the file after the
// other's write).
function shows(ipc, lastReply, wanted) {
  const reloaded = ipc.events.filter((e) => e.event === 'zazuv://project-reloaded').at(-1)?.payload.project;
  return [reloaded, lastReply].some((project) => project && wanted(project));
}

const storyEvent = (title) => ({ title, when: '1900' });
const eventIn = (snapshot, title) => snapshot.items.find((i) => i.source === 'event' && i.title === title);

// B's own change to zazuv.yaml in most rows: the logline.
const bLogline = {
  b: (r) => ['book_set', { patch: { logline: `Told by B ${r}` } }],
  bHolds: (text, r) => holds(text, `logline: Told by B ${r}`),
};

// Each row: what A sets in round r, what B sets, and how the file shows
// each; `seen` is how the other program reads A's last change back.
const ROWS = [
  {
    name: 'book_set',
    file: 'zazuv.yaml',
    a: (r) => ['book_set', { patch: { synopsis: `Told by A ${r}` } }],
    aHolds: (text, r) => holds(text, `synopsis: Told by A ${r}`),
    b: (r) => ['targets_set', { targets: { project: 1000 + r, session: null, unit: 'words' } }],
    bHolds: (text, r) => holds(text, `project: ${1000 + r}`),
    seen: async (b, r, lastB) => shows(b, lastB, (p) => p.synopsis === `Told by A ${r}`),
  },
  {
    name: 'targets_set',
    file: 'zazuv.yaml',
    a: (r) => ['targets_set', { targets: { project: 500 + r, session: null, unit: 'words' } }],
    aHolds: (text, r) => holds(text, `project: ${500 + r}`),
    ...bLogline,
    seen: async (b, r, lastB) => shows(b, lastB, (p) => p.targets.project === 500 + r),
  },
  {
    name: 'plot_set',
    file: 'zazuv.yaml',
    a: (r) => ['plot_set', { plot: { structure: { template: r % 2 ? 'seven-point' : 'three-act', beats: [] }, columns: [] } }],
    aHolds: (text, r) => holds(text, `structure: ${r % 2 ? 'seven-point' : 'three-act'}`),
    ...bLogline,
    seen: async (b, r, lastB) => shows(b, lastB, (p) => p.plot.structure?.template === (r % 2 ? 'seven-point' : 'three-act')),
  },
  {
    name: 'plotlines_set',
    file: 'zazuv.yaml',
    a: (r) => ['plotlines_set', { plotlines: [{ id: 'main', name: `Main line ${r}` }] }],
    aHolds: (text, r) => holds(text, `Main line ${r}`),
    ...bLogline,
    seen: async (b, r, lastB) => shows(b, lastB, (p) => p.plotlines[0]?.name === `Main line ${r}`),
  },
  {
    name: 'fields_set',
    file: 'zazuv.yaml',
    setUp: async ({ a }) => ({
      reserved: (await a.ok('targets_set', { targets: { project: null, session: null, unit: 'words' } })).fields.filter((f) => f.reserved),
    }),
    a: (r, { reserved }) => ['fields_set', { fields: [...reserved, { key: 'mood', name: `Mood ${r}`, type: 'text', options: [], reserved: false }] }],
    aHolds: (text, r) => holds(text, `Mood ${r}`),
    ...bLogline,
    seen: async (b, r, lastB) => shows(b, lastB, (p) => p.fields.find((f) => f.key === 'mood')?.name === `Mood ${r}`),
  },
  {
    name: 'compile_config_set',
    file: 'zazuv.yaml',
    setUp: async ({ a }) => ({ config: await a.ok('compile_config') }),
    a: (r, { config }) => ['compile_config_set', { config: { ...config, author: `Ann Lee ${r}` } }],
    aHolds: (text, r) => holds(text, `author: Ann Lee ${r}`),
    ...bLogline,
    seen: async (b, r) => (await b.ok('compile_config')).author === `Ann Lee ${r}`,
  },
  {
    name: 'timeline_calendar_set',
    file: 'zazuv.yaml',
    a: (r) => ['timeline_calendar_set', {
      calendar: { system: 'custom', custom: { name: `Reckoning ${r}`, months: [{ name: 'Frost', days: 30 }], weekdays: ['One'] } },
    }],
    aHolds: (text, r) => holds(text, `name: Reckoning ${r}`),
    ...bLogline,
    seen: async (b, r) => (await b.ok('timeline_snapshot', {})).calendar.custom?.name === `Reckoning ${r}`,
  },
  {
    name: 'timeline_event_update',
    file: 'timeline.yaml',
    setUp: timelineOf('Storm', 'Calm'),
    a: (r, { ea }) => ['timeline_event_update', { id: ea, patch: { title: `Storm ${r}` } }],
    aHolds: (text, r) => holds(text, `title: Storm ${r}`),
    b: (r, { eb }) => ['timeline_event_update', { id: eb, patch: { title: `Calm ${r}` } }],
    bHolds: (text, r) => holds(text, `title: Calm ${r}`),
    seen: async (b, r) => Boolean(eventIn(await b.ok('timeline_snapshot', {}), `Storm ${r}`)),
  },
  {
    name: 'timeline_event_create',
    file: 'timeline.yaml',
    setUp: timelineOf('Rain', 'Wind'),
    a: (r) => ['timeline_event_create', { event: storyEvent(`Flood ${r}`) }],
    // Every event A made so far, not only the latest.
    aHolds: (text, r) => Array.from({ length: r + 1 }, (_, k) => k).every((k) => holds(text, `title: Flood ${k}`)),
    b: (r, { eb }) => ['timeline_event_update', { id: eb, patch: { title: `Wind ${r}` } }],
    bHolds: (text, r) => holds(text, `title: Wind ${r}`),
    seen: async (b, r) => Boolean(eventIn(await b.ok('timeline_snapshot', {}), `Flood ${r}`)),
  },
  {
    name: 'timeline_event_delete, timeline_event_restore',
    file: 'timeline.yaml',
    setUp: timelineOf('Hail', 'Fog'),
    a: (r, { ea }) => [r % 2 ? 'timeline_event_restore' : 'timeline_event_delete', { id: ea }],
    aHolds: (text, r) => holds(text, 'title: Hail\n') === (r % 2 === 1),
    b: (r, { eb }) => ['timeline_event_update', { id: eb, patch: { title: `Fog ${r}` } }],
    bHolds: (text, r) => holds(text, `title: Fog ${r}`),
    seen: async (b, r) => Boolean(eventIn(await b.ok('timeline_snapshot', {}), 'Hail')) === (r % 2 === 1),
  },
  {
    name: 'collection_save',
    file: 'collections.yaml',
    setUp: async ({ a }) => ({ ca: await newCollection(a, 'Alpha'), cb: await newCollection(a, 'Beta') }),
    a: (r, { ca }) => ['collection_save', { collection: picks(ca, `Alpha ${r}`) }],
    aHolds: (text, r) => holds(text, `Alpha ${r}`),
    b: (r, { cb }) => ['collection_save', { collection: picks(cb, `Beta ${r}`) }],
    bHolds: (text, r) => holds(text, `Beta ${r}`),
    seen: async (b, r) => (await b.ok('collections_list')).some((c) => c.name === `Alpha ${r}`),
  },
  {
    name: 'collection_save (new), collection_delete',
    file: 'collections.yaml',
    setUp: async ({ a }) => ({ cb: await newCollection(a, 'Delta') }),
    a: (r, made) => (r % 2 ? ['collection_delete', { id: made.fresh }] : ['collection_save', { collection: picks('', `Gamma ${r}`) }]),
    aHolds: (text, r) => holds(text, 'Gamma') === (r % 2 === 0),
    b: (r, { cb }) => ['collection_save', { collection: picks(cb, `Delta ${r}`) }],
    bHolds: (text, r) => holds(text, `Delta ${r}`),
    // The id of the collection A made, for its delete in the next round.
    took: (r, reply, made) => {
      if (r % 2 === 0) made.fresh = reply.id;
    },
    seen: async (b, r) => (await b.ok('collections_list')).some((c) => c.name.startsWith('Gamma')) === (r % 2 === 0),
  },
];

// Two new events, A's and B's, each row's of its own titles.
function timelineOf(aTitle, bTitle) {
  return async ({ a }) => {
    const first = await a.ok('timeline_event_create', { event: storyEvent(aTitle) });
    const second = await a.ok('timeline_event_create', { event: storyEvent(bTitle) });
    return { ea: eventIn(first, aTitle).id, eb: eventIn(second, bTitle).id };
  };
}

function picks(id, name) {
  return { id, name, kind: 'manual', color: 'ai', items: [], query: null };
}

async function newCollection(ipc, name) {
  return (await ipc.ok('collection_save', { collection: picks('', name) })).id;
}

// The rows share one project and its two programs: each changes parts of
// its own (keys, events, collections), named so that no row finds what
// another left.
describe('two programs each changing a part of one project file', () => {
  let programs;
  before(async () => {
    programs = await twoPrograms();
  });
  after(async () => {
    assert.equal(await programs.a.close(), 0);
    assert.equal(await programs.b.close(), 0);
  });
  for (const row of ROWS) {
    test(row.name, async () => {
      const { a, b, book } = programs;
      const made = row.setUp ? await row.setUp({ a, b, book }) : {};
      const file = path.join(book, row.file);
      let lastB;
      for (let r = 0; r < ROUNDS; r++) {
        const [fromA, fromB] = await Promise.all([a.call(...row.a(r, made)), b.call(...row.b(r, made))]);
        assert.ok('ok' in fromA, `round ${r}: A's ${row.a(r, made)[0]} failed: ${JSON.stringify(fromA.err)}`);
        assert.ok('ok' in fromB, `round ${r}: B's ${row.b(r, made)[0]} failed: ${JSON.stringify(fromB.err)}`);
        row.took?.(r, fromA.ok, made);
        lastB = fromB.ok;
        const text = fs.readFileSync(file, 'utf8');
        assert.ok(row.aHolds(text, r), `round ${r}: A's change is gone from ${row.file}:\n${text}`);
        assert.ok(row.bHolds(text, r), `round ${r}: B's change is gone from ${row.file}:\n${text}`);
      }
      await eventually(() => row.seen(b, ROUNDS - 1, lastB), `B reads back A's last change to ${row.file}`);
    });
  }
});

// Both programs run under one HOME, so both write the statistics of one
// device into one file; each closes the project (which adds its rows) at the
// same moment as the other.
test('two programs of one installation add their statistics rows to one file', async () => {
  const work = scratch();
  const home = path.join(work, 'home');
  const book = path.join(work, 'book');
  const a = Ipc.start({ home });
  const root = (await a.ok('project_create', { path: book, title: 'Book' })).tree.manuscript.id;
  const docs = { a: await addDoc(a, root, 'Mine', 'x\n'), b: await addDoc(a, root, 'Theirs', 'y\n') };
  const b = Ipc.start({ home });
  await b.ok('project_open', { path: book });
  const rowsOf = (id) => {
    const dir = path.join(book, '.zazuv', 'stats');
    const text = fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
    return text.split('\n').filter((line) => line.includes(`,${id},`)).length;
  };
  const counted = { a: 0, b: 0 };
  for (let r = 0; r < 6; r++) {
    for (const [key, ipc] of [['a', a], ['b', b]]) {
      const hash = (await ipc.ok('doc_read', { id: docs[key] })).hash;
      await ipc.ok('doc_write', { id: docs[key], body: `${'word '.repeat(r + 2)}\n`, baseHash: hash });
    }
    await Promise.all([a.ok('project_close'), b.ok('project_close')]);
    // Each close added a row at least (one a minute the document was
    // written in) and none took away another's.
    for (const key of ['a', 'b']) {
      const rows = rowsOf(docs[key]);
      assert.ok(rows > counted[key], `round ${r}: ${rows} rows for ${key}'s document, ${counted[key]} before`);
      counted[key] = rows;
    }
    await Promise.all([a.ok('project_open', { path: book }), b.ok('project_open', { path: book })]);
  }
  assert.equal(await a.close(), 0);
  assert.equal(await b.close(), 0);
});
