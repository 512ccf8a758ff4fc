// Many tagged requests at once: zazuv-ipc answers every tag exactly once,
// each line whole and valid JSON, whether the lines come down a pipe in one
// burst or from a file, with or without an open project.
//
// The output is read raw (not through the harness, which would stop at the
// first line that is no JSON) and judged only after the program has ended:
// at the end of input it waits for every tagged request, so nothing here
// waits for time.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { EXE, Ipc, scratch } from './ipc.mjs';

const COUNT = 2000;

// Runs zazuv-ipc on `lines`, through a pipe written at once or from a file
// as standard input; gives its exit code and every output line as written.
function runRaw(home, lines, { fromFile = false } = {}) {
  const text = lines.join('\n') + '\n';
  let input = 'pipe';
  if (fromFile) {
    const file = path.join(home, 'input.jsonl');
    fs.writeFileSync(file, text);
    input = fs.openSync(file, 'r');
  }
  const child = spawn(EXE, [], { stdio: [input, 'pipe', 'pipe'], env: { ...process.env, HOME: home } });
  if (fromFile) fs.closeSync(input);
  else child.stdin.end(text);
  const out = [];
  let stderr = '';
  child.stdout.on('data', (chunk) => out.push(chunk));
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (stderr += d));
  return new Promise((resolve) =>
    child.on('close', (code) => {
      const all = Buffer.concat(out).toString('utf8');
      assert.ok(all.endsWith('\n'), 'the output ends with a whole line');
      resolve({ code, stderr, lines: all.slice(0, -1).split('\n') });
    }),
  );
}

// Every line decodes as JSON; every tag sent has exactly one reply line.
function repliesByTag(lines) {
  const byTag = new Map();
  const other = [];
  for (const [i, line] of lines.entries()) {
    let value;
    assert.doesNotThrow(() => (value = JSON.parse(line)), `line ${i} is JSON: ${line.slice(0, 200)}`);
    if ('tag' in value) {
      assert.ok(!byTag.has(value.tag), `tag ${value.tag} is answered once, not again in line ${i}`);
      byTag.set(value.tag, value);
    } else {
      other.push(value);
    }
  }
  return { byTag, other };
}

const tagged = (id, tag) => JSON.stringify({ cmd: 'doc_read', args: { id }, tag });

describe('a burst of tagged requests', () => {
  test('through a pipe, no project open: every tag answered once', async () => {
    const home = scratch();
    const lines = [];
    for (let i = 0; i < COUNT; i++) lines.push(tagged(`d${i}`, i));
    const run = await runRaw(home, lines);
    assert.equal(run.code, 0, run.stderr);
    const { byTag, other } = repliesByTag(run.lines);
    assert.deepEqual(other, []);
    assert.equal(byTag.size, COUNT);
    for (let i = 0; i < COUNT; i++) {
      assert.deepEqual(byTag.get(i), { tag: i, err: { kind: 'no_project', message: 'no project is open' } });
    }
  });

  test('from a file, a project open: every tag answered once, right for its id', async () => {
    const home = scratch();
    const book = path.join(home, 'book');
    const ipc = Ipc.start({ home });
    const made = await ipc.ok('project_create', { path: book, title: 'Burst' });
    const node = await ipc.ok('node_create', { parent: made.tree.manuscript.id, kind: 'doc', title: 'One' });
    const read = await ipc.ok('doc_read', { id: node.id });
    assert.equal(await ipc.close(), 0);

    // Half the tags read the document, half ask for an id that is not there;
    // string tags beside integer ones.
    const lines = [JSON.stringify({ cmd: 'project_open', args: { path: book } })];
    for (let i = 0; i < COUNT; i++) lines.push(tagged(i % 2 ? `missing${i}` : node.id, i % 3 ? i : `t${i}`));
    const run = await runRaw(home, lines, { fromFile: true });
    assert.equal(run.code, 0, run.stderr);
    const { byTag, other } = repliesByTag(run.lines);
    assert.equal(other.filter((l) => !('event' in l)).length, 1, 'one plain reply, to project_open');
    assert.ok('ok' in other.find((l) => !('event' in l)));
    assert.equal(byTag.size, COUNT);
    for (let i = 0; i < COUNT; i++) {
      const reply = byTag.get(i % 3 ? i : `t${i}`);
      assert.ok(reply, `tag ${i} is answered`);
      if (i % 2) assert.deepEqual(reply.err, { kind: 'not_found', message: `not found: missing${i}` });
      else assert.equal(reply.ok.hash, read.hash);
    }
  });
});

describe('an output nobody reads any more', () => {
  test('ends the run with 1 and a warning, not with a signal', async () => {
    const home = scratch();
    const child = spawn(EXE, [], { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, HOME: home } });
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (d) => (stderr += d));
    const ended = new Promise((resolve) => child.on('close', (code, signal) => resolve({ code, signal })));
    child.stdin.on('error', () => {});
    // The reader goes away first; the first answer then has nowhere to go,
    // and the lines after it are not run.
    const gone = new Promise((resolve) => child.stdout.on('close', resolve));
    child.stdout.destroy();
    await gone;
    child.stdin.write(JSON.stringify({ cmd: 'app_capabilities' }) + '\n');
    child.stdin.write(JSON.stringify({ cmd: 'recent_projects' }) + '\n');
    const { code, signal } = await ended;
    assert.deepEqual({ code, signal }, { code: 1, signal: null });
    assert.match(stderr, /^\[zazuv\] standard output could not be written: Broken pipe$/m);
  });
});
