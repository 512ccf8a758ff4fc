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

  test('texts of the request quoted in an error are bounded; normal ones stay exact', async () => {
    const work = scratch();
    const ipc = Ipc.start();
    const made = await ipc.ok('project_create', { path: path.join(work, 'book'), title: 'Book' });
    const parent = made.tree.manuscript.id;
    // 300 characters of what was given, then "…"; cut between characters.
    const long = (c) => c.repeat(200_000);
    const cut = (c) => c.repeat(300) + '\u2026';
    const kinds = 'expected `folder` or `doc`';
    // A path is shown whole, up to the longest path the system takes.
    const deep = path.join(work, 'c'.repeat(200));
    const folder = path.join(deep, 'c'.repeat(376 - deep.length - 1));
    fs.mkdirSync(folder, { recursive: true });
    assert.equal(folder.length, 376);
    const from = ipc.lines.length;
    const cases = [
      { cmd: 'Doc_read', args: {}, err: 'Command Doc_read not found' },
      { cmd: long('C'), args: {}, err: `Command ${cut('C')} not found` },
      { cmd: 'doc_read', args: { id: 'nope' }, err: { kind: 'not_found', message: 'not found: nope' } },
      { cmd: 'doc_read', args: { id: long('i') }, err: { kind: 'not_found', message: `not found: ${cut('i')}` } },
      { cmd: 'doc_read', args: { id: long('\u00e9') }, err: { kind: 'not_found', message: `not found: ${cut('\u00e9')}` } },
      { cmd: 'project_open', args: { path: folder }, err: { kind: 'not_a_project', message: `not a Zazuv project: ${folder}` } },
      {
        cmd: 'node_create',
        args: { parent, kind: 'bogus', title: 't' },
        err: `invalid args \`kind\` for command \`node_create\`: unknown variant \`bogus\`, ${kinds}`,
      },
      {
        cmd: 'node_create',
        args: { parent, kind: long('k'), title: 't' },
        err: `invalid args \`kind\` for command \`node_create\`: unknown variant \`${cut('k')}\`, ${kinds}`,
      },
    ];
    for (const c of cases) {
      const r = await ipc.call(c.cmd, c.args);
      assert.deepEqual(r.err, c.err, `${c.cmd.slice(0, 20)} ${JSON.stringify(c.args).slice(0, 40)}`);
    }
    // A request line's own unknown key, and a tagged request's name.
    const key = await ipc.send(JSON.stringify({ cmd: 'x', [long('z')]: 1 }));
    assert.equal(key.err, `unknown key "${cut('z')}": a request has only "cmd", "args" and "tag"`);
    assert.deepEqual(await ipc.sendTagged(long('T'), {}, 'big'), { tag: 'big', err: `Command ${cut('T')} not found` });
    const answers = ipc.lines.slice(from).filter((l) => !('event' in l));
    assert.equal(answers.length, cases.length + 2);
    assert.ok(answers.every((l) => JSON.stringify(l).length < 2000), 'no answer line carries the long texts');
    // One longer than any the system takes is cut after 4,096 bytes.
    const beyond = path.join(work, ...Array(20).fill('p'.repeat(250)));
    const err = await ipc.err('project_open', { path: beyond });
    assert.equal(err.kind, 'io');
    assert.ok(err.message.startsWith(`i/o error at ${beyond.slice(0, 4096)}\u2026: `), err.message.slice(-80));
    assert.equal((await ipc.ok('binder_tree')).manuscript.kind, 'folder', 'the open project stays');
    assert.equal(await ipc.close(), 0);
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

// A named pipe where a project file belongs: every reader refuses it at once
// as not a regular file (an open of a pipe would wait for a writer forever).
describe('a pipe in the place of a project file', () => {
  const pipeAt = (file) => {
    fs.rmSync(file, { force: true });
    fs.mkdirSync(path.dirname(file), { recursive: true });
    assert.equal(spawnSync('mkfifo', [file]).status, 0, `mkfifo ${file}`);
  };

  test('is refused by the open and by each reader of a project file', async () => {
    const work = scratch();
    const book = path.join(work, 'book');
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    pipeAt(path.join(work, 'piped', 'zazuv.yaml'));
    const err = await ipc.err('project_open', { path: path.join(work, 'piped') });
    assert.match(err.message, /zazuv\.yaml: not a regular file$/);

    await ipc.ok('project_create', { path: book, title: 'Pipes' });
    // Each reader answers with the error, or leaves the file out with a warning.
    const targets = { targets: { project: 1000, session: null, unit: 'words' } };
    for (const [file, cmd, args, warned] of [
      ['timeline.yaml', 'timeline_snapshot', {}, null],
      ['collections.yaml', 'collections_list', {}, null],
      ['codex/boards/Map.canvas', 'board_list', {}, /Map\.canvas: could not read board: .*not a regular file/],
      ['zazuv.yaml', 'targets_set', targets, null],
    ]) {
      pipeAt(path.join(book, file));
      const r = await ipc.call(cmd, args);
      if (warned) {
        assert.ok('ok' in r, `${cmd}: ${JSON.stringify(r.err)}`);
        await ipc.stderrMatches(warned);
      } else {
        assert.ok('err' in r, `${cmd} should fail, answered ${JSON.stringify(r.ok)}`);
        assert.match(r.err.message, /not a regular file/, `${file}: ${JSON.stringify(r.err)}`);
      }
    }
    assert.equal(await ipc.close(), 0);
  });

  test('in a folder file or a document leaves that one out of the open', async () => {
    const work = scratch();
    const book = path.join(work, 'book');
    let ipc = Ipc.start({ home: path.join(work, 'home') });
    const made = await ipc.ok('project_create', { path: book, title: 'Pipes' });
    await ipc.ok('node_create', { parent: made.tree.manuscript.id, kind: 'folder', title: 'Part' });
    await ipc.ok('node_create', { parent: made.tree.manuscript.id, kind: 'doc', title: 'Scene' });
    assert.equal(await ipc.close(), 0);
    const manuscript = path.join(book, 'manuscript');
    const entries = fs.readdirSync(manuscript, { withFileTypes: true });
    pipeAt(path.join(manuscript, entries.find((e) => e.isDirectory()).name, '_folder.yaml'));
    pipeAt(path.join(manuscript, entries.find((e) => e.name.endsWith('.md')).name));

    ipc = Ipc.start({ home: path.join(work, 'home') });
    const opened = await ipc.ok('project_open', { path: book });
    const kinds = opened.tree.manuscript.children.map((c) => c.kind);
    assert.deepEqual(kinds, ['folder'], 'the piped document is left out');
    assert.equal(await ipc.close(), 0);
    assert.match(ipc.stderr, /manuscript\/Part: .*_folder\.yaml: not a regular file; using the folder name for now/);
    assert.match(ipc.stderr, /manuscript\/Scene\.md: not a regular file, not read/);
  });
});

// A chain of folders one in another. The open answers however deep it is;
// what is deeper than the walks go is left out with one warning.
describe('a deep chain of folders', () => {
  // Made and removed by python3 one level at a time, as paths this long
  // cannot be named whole.
  const chain = (book, depth) => {
    const made = spawnSync('python3', ['-c', `
import os, sys
os.makedirs(sys.argv[1] + '/manuscript')
open(sys.argv[1] + '/zazuv.yaml', 'w').write('id: p1234567\\ntitle: Deep\\n')
os.chdir(sys.argv[1] + '/manuscript')
for _ in range(int(sys.argv[2])):
    os.mkdir('d')
    os.chdir('d')
open('bottom.md', 'w').write('---\\nid: bottom01\\ntitle: Bottom\\n---\\nThe end.\\n')
`, book, String(depth)]);
    assert.equal(made.status, 0, String(made.stderr));
  };
  const deepest = (node) => {
    let depth = 0;
    while (node.children?.length) {
      node = node.children[0];
      depth++;
    }
    return { node, depth };
  };

  for (const [levels, kept] of [
    [1000, true],
    [10000, false],
  ]) {
    test(`of ${levels} levels opens`, async () => {
      const work = scratch();
      const book = path.join(work, 'book');
      chain(book, levels);
      const ipc = Ipc.start({ home: path.join(work, 'home') });
      const opened = await ipc.ok('project_open', { path: book });
      const { node, depth } = deepest(opened.tree.manuscript);
      if (kept) {
        assert.equal(depth, levels + 1);
        assert.equal(node.id, 'bottom01');
        assert.equal((await ipc.ok('doc_read', { id: 'bottom01' })).body, 'The end.\n');
      } else {
        assert.equal(node.kind, 'folder');
        assert.ok(depth < levels, `${depth} levels in the binder`);
      }
      assert.equal(await ipc.close(), 0);
      const warnings = ipc.stderr.match(/nested too deeply, not read/g) ?? [];
      assert.equal(warnings.length, kept ? 0 : 1, ipc.stderr.slice(0, 2000));
      spawnSync('rm', ['-rf', book]);
    });
  }
});

// Under a limit on the user's threads (RLIMIT_NPROC) a thread that cannot
// start costs a smaller pool or a warning: the open answers, and the
// program ends at the end of its input.
describe('a limit on threads', () => {
  // Root is exempt from the limit: the program then runs as nobody.
  const asNobody = process.getuid?.() === 0;
  const wrapFor = (n) => [
    ...(asNobody ? ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'] : []),
    'prlimit',
    `--nproc=${n}:${n}`,
    '--',
  ];
  const missing = ['prlimit', ...(asNobody ? ['setpriv'] : [])].find(
    (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0,
  );
  // A build below a folder closed to other users (mktemp -d makes one) is
  // out of nobody's reach.
  const unreachable = !missing && asNobody &&
    spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'test', '-x', EXE]).status !== 0;
  const skip = missing ? `${missing} not found`
    : unreachable ? `nobody (uid 65534) cannot run ${EXE}: a folder above it is closed to other users` : false;

  test('costs no abort and no hang while a 300-document book opens', { skip }, async () => {
    const work = scratch();
    fs.chmodSync(work, 0o755);
    const book = path.join(work, 'book');
    fs.mkdirSync(path.join(book, 'manuscript'), { recursive: true });
    fs.writeFileSync(path.join(book, 'zazuv.yaml'), 'id: p1234567\ntitle: Threads\n');
    for (let i = 0; i < 300; i++) {
      const id = `d${String(i).padStart(7, '0')}`;
      fs.writeFileSync(path.join(book, 'manuscript', `${id}.md`), `---\nid: ${id}\ntitle: Doc ${i}\n---\nText ${i}.\n`);
    }
    for (const n of [8, 16, 24, 28, 30]) {
      const home = path.join(work, `home-${n}`);
      fs.mkdirSync(home);
      if (asNobody) spawnSync('chown', ['-R', '65534:65534', book, home]);
      const ipc = Ipc.start({ home, wrap: wrapFor(n) });
      const r = await ipc.call('project_open', { path: book });
      // A failure is an answer too, as long as it is one.
      if ('ok' in r) assert.equal(r.ok.tree.manuscript.children.length, 300, `nproc ${n}`);
      else assert.equal(typeof r.err.message, 'string', `nproc ${n}`);
      let timer;
      const { code, signal } = await Promise.race([
        ipc.close().then((c) => ({ code: c, signal: ipc.child.signalCode })),
        new Promise((resolve) => (timer = setTimeout(() => resolve({ code: 'no exit' }), 60000))),
      ]);
      clearTimeout(timer);
      assert.deepEqual({ code, signal }, { code: 0, signal: null }, `nproc ${n}: ${ipc.stderr.slice(0, 2000)}`);
      assert.doesNotMatch(ipc.stderr, /terminate called/);
    }
  });
});
