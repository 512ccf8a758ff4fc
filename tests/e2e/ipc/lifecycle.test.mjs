// The frame and the project lifecycle through zazuv-ipc: argument errors,
// the no-project answer, unknown names, bad lines, creating, opening and
// closing a project with the recent list and the reopen record on disk.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { EXE, Ipc, appDirs, scratch } from './ipc.mjs';

describe('the command frame', () => {
  test('answers argument errors, no project, unknown names and bad lines, and goes on', async () => {
    const ipc = Ipc.start();
    assert.equal(
      await ipc.err('doc_read', {}),
      'invalid args `id` for command `doc_read`: command doc_read missing required key id',
    );
    // The first failing argument wins, in declaration order.
    assert.equal(
      await ipc.err('doc_write', { id: 'a', body: 7 }),
      'invalid args `body` for command `doc_write`: invalid type: integer `7`, expected a string',
    );
    assert.match(await ipc.err('doc_write', { id: 'a', body: 'x', baseHash: null }), /^invalid args `baseHash` for command `doc_write`: /);
    assert.deepEqual(await ipc.err('doc_read', { id: 'x' }), { kind: 'no_project', message: 'no project is open' });
    assert.deepEqual(await ipc.err('binder_tree'), { kind: 'no_project', message: 'no project is open' });
    assert.deepEqual(await ipc.ok('app_capabilities'), { sync: false });
    assert.equal(await ipc.err('Doc_write', {}), 'Command Doc_write not found');
    assert.equal(await ipc.err('doc_write '), 'Command doc_write  not found');
    assert.equal(await ipc.ok('pointer_show'), null);
    assert.equal(await ipc.ok('regex_check', { pattern: 'a(b' }) !== null, true);
    assert.equal(await ipc.ok('regex_check', { pattern: 'a(b)' }), null);
    for (const bad of ['not json', '[1]', '{"args":{}}', '{"cmd":3}', '{"cmd":"x","args":[]}', '{"cmd":"x","arg":{}}']) {
      const r = await ipc.send(bad);
      assert.equal(typeof r.err, 'string', `${bad} is refused with a text`);
    }
    assert.equal(await ipc.ok('project_close'), null);
    assert.equal(await ipc.ok('project_flush'), null);
    assert.equal(await ipc.close(), 0);
    assert.equal(fs.existsSync(path.join(ipc.home, '.local')), false, 'nothing of a project was written');
  });

  test('--help prints the usage', () => {
    const r = spawnSync(EXE, ['--help'], { encoding: 'utf8' });
    assert.equal(r.status, 0);
    assert.match(r.stdout, /^usage: zazuv-ipc/);
  });
});

describe('project lifecycle', () => {
  test('create, reopen after a restart, close', async () => {
    const work = scratch();
    const book = path.join(work, 'book');
    const home = path.join(work, 'home');
    let ipc = Ipc.start({ home });
    const made = await ipc.ok('project_create', { path: book, title: 'The Book' });
    assert.equal(made.project.title, 'The Book');
    assert.equal(made.project.root, book);
    assert.ok(fs.existsSync(path.join(book, 'zazuv.yaml')));
    const tree = await ipc.ok('binder_tree');
    assert.deepEqual(tree, made.tree);
    assert.equal(await ipc.close(), 0);

    const { config } = appDirs(home);
    const recent = JSON.parse(fs.readFileSync(path.join(config, 'recent.json'), 'utf8'));
    assert.equal(recent.projects.length, 1);
    assert.equal(recent.projects[0].path, book);
    assert.equal(recent.projects[0].title, 'The Book');
    assert.match(recent.projects[0].opened_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.equal(recent.reopen.last, book);
    const device = JSON.parse(fs.readFileSync(path.join(config, 'device.json'), 'utf8'));
    assert.equal(typeof device.id, 'string');

    // A new run: the start-up reopens the last project, confirms it, closes it.
    ipc = Ipc.start({ home });
    const plan = await ipc.ok('project_startup');
    assert.deepEqual(plan, { path: book, title: 'The Book', outcome: 'open' });
    const r = await ipc.call('project_open', { path: book });
    const opened = r.ok;
    assert.equal(opened.project.id, made.project.id);
    // A small project opens faster than the progress start delay.
    assert.deepEqual(r.events.filter((e) => e.event === 'zazuv://open-progress'), []);
    assert.equal(await ipc.ok('project_startup_done', { opened: true }), null);
    const listed = await ipc.ok('recent_projects');
    assert.deepEqual(listed.map((p) => [p.path, p.title]), [[book, 'The Book']]);
    assert.equal(await ipc.ok('project_close'), null);
    assert.deepEqual(await ipc.err('binder_tree'), { kind: 'no_project', message: 'no project is open' });
    assert.equal(await ipc.close(), 0);
    const after = JSON.parse(fs.readFileSync(path.join(config, 'recent.json'), 'utf8'));
    assert.deepEqual(after.reopen, { last: null, trying: null });
  });

  test('a start-up that never confirmed is reported as crashed', async () => {
    const work = scratch();
    const book = path.join(work, 'book');
    const home = path.join(work, 'home');
    let ipc = Ipc.start({ home });
    await ipc.ok('project_create', { path: book, title: 'B' });
    assert.equal(await ipc.close(), 0);
    ipc = Ipc.start({ home });
    assert.equal((await ipc.ok('project_startup')).outcome, 'open');
    assert.equal(await ipc.close(), 0); // never confirmed
    ipc = Ipc.start({ home });
    assert.deepEqual(await ipc.ok('project_startup'), { path: book, title: 'B', outcome: 'crashed' });
    assert.equal(await ipc.ok('project_startup'), null, 'the record was cleared');
    assert.equal(await ipc.close(), 0);
  });

  test('an exit right after an open that replaces a project still makes the first one\'s close checkpoint', async () => {
    const work = scratch();
    const [a, b] = [path.join(work, 'a'), path.join(work, 'b')];
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    await ipc.ok('project_create', { path: b, title: 'B' });
    await ipc.ok('project_create', { path: a, title: 'A' });
    fs.writeFileSync(path.join(a, 'manuscript', 'late.md'), 'Written just before the switch.\n');
    const opened = ipc.sendTagged('project_open', { path: b }, 'b');
    assert.equal(await ipc.close(), 0);
    assert.equal((await opened).ok.project.title, 'B');
    const log = spawnSync('git', ['-C', a, 'log', '--format=%s'], { encoding: 'utf8' }).stdout;
    assert.match(log, /^Checkpoint \(close\)$/m);
    assert.equal(spawnSync('git', ['-C', a, 'status', '--porcelain'], { encoding: 'utf8' }).stdout, '');
  });

  test('opening a missing folder fails and keeps the open project', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    await ipc.ok('project_create', { path: path.join(work, 'a'), title: 'A' });
    const err = await ipc.err('project_open', { path: path.join(work, 'nowhere') });
    assert.equal(typeof err.kind, 'string');
    assert.equal((await ipc.ok('binder_tree')).manuscript.kind, 'folder');
    assert.equal(await ipc.close(), 0);
  });
});
