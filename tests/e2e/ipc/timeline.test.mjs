// The timeline through zazuv-ipc: the snapshot of a project, the events of
// timeline.yaml created, changed, deleted and put back, the story-time
// fields of a scene and a codex entry, and the calendar settings saved into
// zazuv.yaml, each read back with the files on disk.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

const NO_PROJECT = { kind: 'no_project', message: 'no project is open' };

// A project with one undated scene and one character, opened anew.
async function openBook(ipc, work) {
  const book = path.join(work, 'book');
  await ipc.ok('project_create', { path: book, title: 'Times' });
  await ipc.ok('project_close');
  fs.writeFileSync(path.join(book, 'manuscript', 'Arrival.md'), '---\nid: scene001\ntitle: Arrival\n---\nShe came.\n');
  fs.mkdirSync(path.join(book, 'codex', 'characters'), { recursive: true });
  fs.writeFileSync(
    path.join(book, 'codex', 'characters', 'Anna.md'),
    '---\nid: anna0001\ntitle: Anna\nmeta:\n  born: 1820-06-01\n---\n',
  );
  await ipc.ok('project_open', { path: book });
  return book;
}

const read = (book, name) => fs.readFileSync(path.join(book, name), 'utf8');

describe('timeline', () => {
  test('every command but the presets needs a project', async () => {
    const ipc = Ipc.start();
    const calls = [
      ['timeline_snapshot', {}],
      ['timeline_calendar_set', { calendar: {} }],
      ['timeline_event_create', { event: { title: 'T', when: '1850' } }],
      ['timeline_event_update', { id: 'x', patch: {} }],
      ['timeline_event_delete', { id: 'x' }],
      ['timeline_event_restore', { id: 'x' }],
      ['timeline_scene_set', { id: 'x', patch: {} }],
      ['timeline_codex_set', { id: 'x', patch: {} }],
    ];
    for (const [cmd, args] of calls) assert.deepEqual(await ipc.err(cmd, args), NO_PROJECT, cmd);
    assert.ok((await ipc.ok('timeline_presets')).length > 0);
    assert.equal(await ipc.close(), 0);
  });

  test('events are created, changed, deleted and restored', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const book = await openBook(ipc, work);

    const empty = await ipc.ok('timeline_snapshot', {});
    assert.deepEqual(empty.counts, { scenes: 0, events: 0, codex: 1, unscheduled: 1 });
    assert.equal(empty.unscheduled[0].id, 'scene001');

    const made = await ipc.ok('timeline_event_create', {
      event: { id: 'ignored', title: ' Storm ', when: '5 March 1850', participants: ['Anna', ' Anna'] },
    });
    const storm = made.items.find((i) => i.source === 'event');
    assert.notEqual(storm.id, 'ignored');
    assert.equal(storm.display, '5 Mar 1850');
    assert.deepEqual(storm.cast, [{ entry: 'anna0001', name: 'Anna', age: 29, issue: null }]);
    assert.equal(
      read(book, 'timeline.yaml'),
      `events:\n  - id: ${storm.id}\n    title: Storm\n    when: 1850-03-05\n    participants: [Anna]\n`,
    );

    assert.deepEqual(
      await ipc.err('timeline_event_create', { event: { title: 'Late', when: '1850', when_end: '1849' } }),
      { kind: 'invalid', message: 'invalid request: the end comes before the start' },
    );
    const before = read(book, 'timeline.yaml');
    assert.equal(
      await ipc.err('timeline_event_update', { id: storm.id }),
      'invalid args `patch` for command `timeline_event_update`: command timeline_event_update missing required key patch',
    );
    assert.equal(read(book, 'timeline.yaml'), before);

    const changed = await ipc.ok('timeline_event_update', {
      id: storm.id,
      patch: { when_end: '7 March 1850', notes: 'rain', title: null },
    });
    const after = changed.items.find((i) => i.id === storm.id);
    assert.equal(after.title, 'Storm');
    assert.equal(after.when_end, '1850-03-07');
    assert.equal(after.notes, 'rain');
    assert.deepEqual(await ipc.err('timeline_event_update', { id: 'nope', patch: {} }), {
      kind: 'not_found',
      message: 'not found: timeline event nope',
    });

    const gone = await ipc.ok('timeline_event_delete', { id: storm.id });
    assert.equal(gone.counts.events, 0);
    assert.equal(read(book, 'timeline.yaml'), 'events: []\n');
    const back = await ipc.ok('timeline_event_restore', { id: storm.id });
    assert.equal(back.items.find((i) => i.id === storm.id).notes, 'rain');
    assert.deepEqual(await ipc.err('timeline_event_restore', { id: storm.id }), {
      kind: 'not_found',
      message: `not found: deleted timeline event ${storm.id}`,
    });
    assert.equal(await ipc.close(), 0);
  });

  test('a full or unreadable timeline.yaml is refused and left as it is', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const book = await openBook(ipc, work);
    let full = 'events:\r\n';
    for (let i = 0; i < 5000; i++) full += `  - { id: e${i}, title: T, when: '1900' }\r\n`;
    fs.writeFileSync(path.join(book, 'timeline.yaml'), full);
    assert.deepEqual(await ipc.err('timeline_event_create', { event: { title: 'More', when: '1900' } }), {
      kind: 'invalid',
      message: 'invalid request: timeline.yaml is full',
    });
    // Removing one keeps the file's line endings.
    await ipc.ok('timeline_event_delete', { id: 'e0' });
    const shorter = read(book, 'timeline.yaml');
    assert.equal(shorter, full.replace("  - { id: e0, title: T, when: '1900' }\r\n", ''));

    const broken = 'events:\n  - id: a\n    when: 1900\n';
    fs.writeFileSync(path.join(book, 'timeline.yaml'), broken);
    const refused = await ipc.err('timeline_event_create', { event: { title: 'New', when: '1900' } });
    assert.equal(refused.kind, 'invalid');
    assert.match(refused.message, /^invalid request: timeline\.yaml could not be read \(.*title.*\); fix it by hand/);
    assert.equal(read(book, 'timeline.yaml'), broken);
    const snap = await ipc.ok('timeline_snapshot', {});
    assert.match(snap.warnings.at(-1), /^timeline\.yaml could not be read \(/);
    assert.equal(await ipc.close(), 0);
  });

  test('scene and codex dates, and the language of the snapshot', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const book = await openBook(ipc, work);
    const scene = await ipc.ok('timeline_scene_set', {
      id: 'scene001',
      patch: { when: '1850-03-05T10:00', participants: ['Anna'], synopsis: 'Rain.' },
    });
    const item = scene.items.find((i) => i.id === 'scene001');
    assert.equal(item.notes, 'Rain.');
    assert.equal(item.manuscript.order, 1);
    assert.match(read(book, 'manuscript/Arrival.md'), /when: 1850-03-05T10:00/);
    assert.deepEqual(
      await ipc.err('timeline_scene_set', { id: 'scene001', patch: { when_end: '1850-03-05' } }),
      { kind: 'invalid', message: 'invalid request: the end comes before the start' },
    );
    assert.deepEqual(await ipc.err('timeline_scene_set', { id: 'anna0001', patch: {} }), {
      kind: 'invalid',
      message: 'invalid request: anna0001 is not a scene in the manuscript',
    });

    const died = await ipc.call('timeline_codex_set', { id: 'anna0001', patch: { died: '1850-03-01' } });
    assert.ok('ok' in died);
    assert.ok(died.events.some((e) => e.event === 'zazuv://codex-changed'));
    assert.deepEqual(died.ok.issues, [
      { item: 'scene001', entry: 'anna0001', name: 'Anna', kind: 'after_death', days: 4 },
    ]);
    assert.deepEqual(await ipc.err('timeline_codex_set', { id: 'anna0001', patch: { died: '1800' } }), {
      kind: 'invalid',
      message: 'invalid request: death comes before birth',
    });

    const id = await ipc.ok('timeline_snapshot', { lang: 'id-ID' });
    assert.equal(id.month_names[4], 'Mei');
    const kept = await ipc.ok('timeline_snapshot', { lang: '   ' });
    assert.equal(kept.month_names[4], 'Mei');
    const en = await ipc.ok('timeline_snapshot', { lang: 'en' });
    assert.equal(en.month_names[4], 'May');
    assert.equal(await ipc.close(), 0);
  });

  test('calendar settings are saved into zazuv.yaml and read back', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const book = await openBook(ipc, work);
    const original = read(book, 'zazuv.yaml');
    const custom = {
      system: 'custom',
      custom: {
        name: 'Frost Reckoning',
        months: [
          { name: 'Frost, Early', days: 30 },
          { name: 'Moon]', days: 31 },
        ],
        weekdays: ['One', ' '],
      },
    };
    const set = await ipc.ok('timeline_calendar_set', { calendar: custom, secondary: { system: 'persian' } });
    assert.deepEqual(set.month_names, ['Frost, Early', 'Moon]']);
    assert.deepEqual(set.secondary, { system: 'persian', anchor: null, custom: null });
    const saved = read(book, 'zazuv.yaml');
    assert.ok(saved.startsWith(original), saved);
    assert.match(saved, /\n {6}- \{ name: 'Frost, Early', days: 30 \}\n/);
    assert.match(saved, /\nsecondary_calendar:\n {2}system: persian\n/);

    await ipc.ok('project_close');
    await ipc.ok('project_open', { path: book });
    const reread = await ipc.ok('timeline_snapshot', {});
    assert.deepEqual(reread.calendar.custom.months.map((m) => m.name), ['Frost, Early', 'Moon]']);
    assert.deepEqual(reread.calendar.custom.weekdays, ['One']);

    const bad = await ipc.err('timeline_calendar_set', {
      calendar: { system: 'custom', custom: { months: Array.from({ length: 41 }, () => ({ name: 'M', days: 9 })) } },
    });
    assert.equal(bad.kind, 'invalid');
    assert.match(bad.message, /^invalid request: calendar: /);
    assert.equal(read(book, 'zazuv.yaml'), saved);

    const plain = await ipc.ok('timeline_calendar_set', { calendar: {}, secondary: null });
    assert.equal(plain.secondary, null);
    assert.equal(read(book, 'zazuv.yaml'), original);
    assert.deepEqual(await ipc.ok('timeline_calendar_set', { calendar: {} }), plain);
    assert.equal(await ipc.close(), 0);
  });
});
