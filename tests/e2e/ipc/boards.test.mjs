// The board commands through zazuv-ipc: boards created, read, saved against
// their revision, renamed and deleted as JSON Canvas files in codex/boards,
// each file read back with JSON.parse.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

const NO_PROJECT = { kind: 'no_project', message: 'no project is open' };

async function openBook(ipc, work) {
  const book = path.join(work, 'book');
  await ipc.ok('project_create', { path: book, title: 'Boards' });
  return book;
}

const boardFile = (book, id) => path.join(book, 'codex', 'boards', `${id}.canvas`);
const card = (id, x) => ({ id, type: 'text', x, y: 0, width: 200, height: 80, text: `card ${id}` });

describe('boards', () => {
  test('every command needs a project', async () => {
    const ipc = Ipc.start();
    const calls = [
      ['board_list', {}],
      ['board_read', { id: 'a' }],
      ['board_create', { name: 'a' }],
      ['board_save', { id: 'a', nodes: [], edges: [] }],
      ['board_rename', { id: 'a', name: 'b' }],
      ['board_delete', { id: 'a' }],
    ];
    for (const [cmd, args] of calls) assert.deepEqual(await ipc.err(cmd, args), NO_PROJECT, cmd);
    assert.equal(await ipc.close(), 0);
  });

  test('a board is created, saved with its revision, renamed and deleted', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const book = await openBook(ipc, work);
    assert.deepEqual(await ipc.ok('board_list', {}), []);

    const made = await ipc.ok('board_create', { name: ' Plot ', nodes: null });
    assert.deepEqual(made.nodes, []);
    assert.equal(made.info.id, 'Plot');
    const empty = fs.readFileSync(boardFile(book, 'Plot'), 'utf8');
    assert.equal(empty, '{\n  "nodes": [],\n  "edges": []\n}\n');
    // The revision is the BLAKE3 hash of the file, as b3sum gives it.
    const b3 = (f) => execFileSync('b3sum', ['--no-names', f], { encoding: 'utf8' }).trim();
    assert.equal(made.info.rev, b3(boardFile(book, 'Plot')));
    assert.equal((await ipc.ok('board_create', { name: 'Plot' })).info.id, 'Plot-2');

    const nodes = [card('a', 10.5), { ...card('b', -10.5), width: 1e12, color: 'purple', extra: true }];
    const edges = [{ id: 'e', fromNode: 'a', toNode: 'b', zazuvKind: 'tension' }];
    assert.match(await ipc.err('board_save', { id: 'Plot', edges: [] }), /^invalid args `nodes` for command `board_save`/);
    const saved = await ipc.ok('board_save', { id: 'Plot', nodes, edges, expectedRev: made.info.rev });
    assert.notEqual(saved.info.rev, made.info.rev);
    assert.deepEqual(saved.nodes.map((n) => [n.x, n.width]), [[11, 200], [-11, 2147483647]]);
    const file = fs.readFileSync(boardFile(book, 'Plot'), 'utf8');
    const lines = file.split('\n');
    assert.equal(lines[2].startsWith('    {"id":"a"'), true);
    assert.ok(lines[2].endsWith(','));
    const parsed = JSON.parse(file);
    assert.equal(parsed.nodes[1].color, 'purple');
    assert.ok(!('extra' in parsed.nodes[1]));
    assert.deepEqual(parsed.edges, edges);

    const stale = await ipc.err('board_save', { id: 'Plot', nodes: [], edges: [], expectedRev: made.info.rev });
    assert.deepEqual(stale, { kind: 'conflict', message: 'changed on disk since it was read: codex/boards/Plot.canvas' });
    assert.equal(fs.readFileSync(boardFile(book, 'Plot'), 'utf8'), file);

    const read = await ipc.ok('board_read', { id: ' Plot ' });
    assert.equal(read.info.rev, saved.info.rev);
    assert.equal(read.info.node_count, 2);
    assert.equal((await ipc.err('board_read', { id: 'a/b' })).message, 'invalid request: invalid board id: a/b');
    assert.equal((await ipc.err('board_read', { id: 'nope' })).kind, 'not_found');

    assert.equal((await ipc.err('board_rename', { id: 'Plot', name: 'plot-2' })).kind, 'already_exists');
    const renamed = await ipc.ok('board_rename', { id: 'Plot', name: 'Map' });
    assert.equal(renamed.path, 'codex/boards/Map.canvas');
    assert.equal(renamed.rev, saved.info.rev);
    assert.ok(!fs.existsSync(boardFile(book, 'Plot')));
    assert.deepEqual((await ipc.ok('board_list', {})).map((b) => b.id), ['Map', 'Plot-2']);

    assert.equal(await ipc.ok('board_delete', { id: 'Map' }), null);
    assert.equal((await ipc.err('board_delete', { id: 'Map' })).kind, 'not_found');
    assert.equal(await ipc.close(), 0);
  });
});
