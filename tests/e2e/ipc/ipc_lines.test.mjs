// zazuv-ipc's tagged request lines and wait lines: a tagged request runs
// while later lines are read and answered, waits hold the input until an
// event or a tagged reply, their time-outs, a wait for an event pushed out
// of the kept events, the end of input waiting for tagged replies, and the
// refusals of malformed tags and waits.
//
// A slow command on demand: a PDF compile whose typesetting engine is a
// stand-in `node` first on PATH that waits until the test creates a gate
// file, then fails. The compile's reply (its layout failure) therefore comes
// exactly when the test lets it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

const preset = (format) => ({
  format,
  scope: { kind: 'manuscript' },
  front_matter: true,
  paragraphs: 'book',
  page: 'a5',
  font: 'Libertinus Serif',
  running_heads: false,
  page_numbers: false,
  comments: 'keep',
  suggestions: 'marked',
});

// A `node` that waits for the gate (at most 30 s), then fails.
function gatedEngine(work) {
  const bin = path.join(work, 'bin');
  fs.mkdirSync(bin);
  const gate = path.join(work, 'gate');
  fs.writeFileSync(
    path.join(bin, 'node'),
    `#!/bin/sh\ni=0\nwhile [ ! -e '${gate}' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\necho 'stand-in engine' >&2\nexit 3\n`,
    { mode: 0o755 },
  );
  return { env: { PATH: `${bin}:${process.env.PATH}` }, open: () => fs.writeFileSync(gate, '') };
}

async function bookWithScene(ipc, work) {
  const book = path.join(work, 'book');
  const made = await ipc.ok('project_create', { path: book, title: 'The Book' });
  const node = await ipc.ok('node_create', { parent: made.tree.manuscript.id, kind: 'doc', title: 'One' });
  const read = await ipc.ok('doc_read', { id: node.id });
  await ipc.ok('doc_write', { id: node.id, body: 'It began.\n', baseHash: read.hash });
  return book;
}

const timeout = (message) => ({ err: { kind: 'timeout', message } });
// An answer line without the events that came before it.
const bare = ({ events, ...line }) => line;

describe('tagged requests and wait lines', () => {
  test('a tagged request runs while later lines are answered, and the waits hold for it', async () => {
    const work = scratch();
    const engine = gatedEngine(work);
    const ipc = Ipc.start({ env: engine.env });
    await bookWithScene(ipc, work);
    const out = path.join(work, 'b.pdf');

    const pdf = ipc.sendTagged('compile', { preset: preset('pdf'), path: out }, 'pdf');
    const waited = await ipc.waitForEvent('zazuv://compile-progress', { job: 1 });
    assert.deepEqual(waited.waited, 'zazuv://compile-progress');
    assert.ok(waited.events.some((e) => e.event === 'zazuv://compile-progress' && e.payload.job === 1));

    // Plain lines and an integer tag are answered while the compile waits.
    assert.ok(Array.isArray(await ipc.ok('recent_projects')));
    const caps = ipc.sendTagged('app_capabilities', {}, 7);
    assert.deepEqual(bare(await ipc.waitForTag(7)), { waited: 7 });
    assert.deepEqual(await caps, { tag: 7, ok: { sync: false } });
    assert.equal(ipc.lines.filter((l) => l.tag === 'pdf').length, 0, 'the compile has not answered yet');

    // The time-outs answer and the input goes on.
    assert.deepEqual(bare(await ipc.waitForTag('pdf', 150)), timeout('no pdf reply within 150 ms'));
    assert.deepEqual(
      bare(await ipc.waitForEvent('zazuv://compile-progress', { job: 2 }, 100)),
      timeout('no zazuv://compile-progress event within 100 ms'),
    );
    // The events before the last wait line are behind it.
    assert.deepEqual(
      bare(await ipc.waitForEvent('zazuv://compile-progress', { job: 1 }, 100)),
      timeout('no zazuv://compile-progress event within 100 ms'),
    );

    engine.open();
    const done = await ipc.waitForTag('pdf');
    assert.equal(done.waited, 'pdf');
    const reply = await pdf;
    assert.equal(reply.tag, 'pdf');
    assert.equal(reply.err.kind, 'invalid');
    assert.match(reply.err.message, /^invalid request: PDF layout failed/);
    assert.equal(await ipc.reply('pdf'), reply);
    assert.ok(
      ipc.lines.findIndex((l) => l.tag === 'pdf') < ipc.lines.findIndex((l) => l.waited === 'pdf'),
      'the waited line follows the reply line',
    );
    assert.equal(await ipc.close(), 0);
  });

  test('the end of input waits for every tagged request', async () => {
    const work = scratch();
    const engine = gatedEngine(work);
    const ipc = Ipc.start({ env: engine.env });
    await bookWithScene(ipc, work);
    const gated = ipc.sendTagged('compile', { preset: preset('pdf'), path: path.join(work, 'b.pdf') }, 'slow');
    const md = ipc.sendTagged('compile', { preset: preset('md'), path: path.join(work, 'b.md') }, 2);
    const closed = ipc.close();
    const early = await Promise.race([closed.then(() => 'exited'), new Promise((r) => setTimeout(() => r('running'), 300))]);
    assert.equal(early, 'running', 'zazuv-ipc waits for the gated compile');
    engine.open();
    assert.equal(await closed, 0);
    assert.equal((await gated).err.kind, 'invalid');
    assert.equal((await md).ok.format, 'md');
    assert.ok(fs.readFileSync(path.join(work, 'b.md'), 'utf8').includes('It began.'));
  });

  test('a wait for an event pushed out of the kept 16 MiB waits as for one not come', async () => {
    const work = scratch();
    const ipc = Ipc.start();
    const made = await ipc.ok('project_create', { path: path.join(work, 'book'), title: 'The Book' });
    // Both events of a conflict list every conflict so far with its
    // document's title: with a title of 100,000 characters, sixteen stale
    // writes give some 27 MB of events, and no wait line between them.
    const node = await ipc.ok('node_create', { parent: made.tree.manuscript.id, kind: 'doc', title: 'T'.repeat(100000) });
    const read = await ipc.ok('doc_read', { id: node.id });
    await ipc.ok('doc_write', { id: node.id, body: 'It began.\n', baseHash: read.hash });
    const staleWrite = async (i) => {
      const r = await ipc.call('doc_write', { id: node.id, body: `Stale ${i}.\n`, baseHash: read.hash });
      assert.equal(r.ok.kind, 'conflict');
      const arrival = r.events.find((e) => e.event === 'zazuv://conflict-arrival');
      assert.equal(arrival.payload.fresh.length, 1);
      return { fresh: arrival.payload.fresh };
    };
    const first = await staleWrite(0);
    for (let i = 1; i < 16; i++) await staleWrite(i);

    assert.deepEqual(
      bare(await ipc.waitForEvent('zazuv://conflict-arrival', first, 300)),
      timeout('no zazuv://conflict-arrival event within 300 ms'),
    );
    const next = await staleWrite(16);
    assert.deepEqual(bare(await ipc.waitForEvent('zazuv://conflict-arrival', next)), { waited: 'zazuv://conflict-arrival' });
    assert.equal(await ipc.close(), 0);
  });

  test('malformed tags and waits are refused with a text, and the session goes on', async () => {
    const ipc = Ipc.start();
    const bad = [
      '{"cmd":"app_capabilities","tag":1.5}',
      '{"cmd":"app_capabilities","tag":true}',
      '{"cmd":"app_capabilities","tag":null}',
      '{"cmd":"app_capabilities","tag":["a"]}',
      '{"cmd":"app_capabilities","tag":{}}',
      '{"cmd":"app_capabilities","tag":"a","tag":"b"}',
      '{"wait":{}}',
      '{"wait":"x"}',
      '{"wait":{"event":3}}',
      '{"wait":{"event":"x","tag":"y"}}',
      '{"wait":{"tag":"y","match":{}}}',
      '{"wait":{"event":"x","match":[]}}',
      '{"wait":{"event":"x","timeout_ms":-1}}',
      '{"wait":{"event":"x","timeout_ms":1.5}}',
      '{"wait":{"event":"x","timeout_ms":4294967296}}',
      '{"wait":{"event":"x","other":1}}',
      '{"wait":{"tag":false}}',
      '{"wait":{"event":"x"},"cmd":"app_capabilities"}',
      '{"cmd":"app_capabilities","wait":{"event":"x"}}',
    ];
    for (const line of bad) {
      const r = await ipc.send(line);
      assert.equal(typeof r.err, 'string', `${line} is refused with a text: ${JSON.stringify(r)}`);
    }
    assert.equal(ipc.lines.filter((l) => 'tag' in l).length, 0, 'nothing was started');
    // A tag that is not listed answers with the tag; "1" and 1 are two tags.
    assert.deepEqual(await ipc.sendTagged('nope', {}, 'u'), { tag: 'u', err: 'Command nope not found' });
    assert.deepEqual(await ipc.sendTagged('app_capabilities', {}, '1'), { tag: '1', ok: { sync: false } });
    assert.deepEqual(bare(await ipc.waitForTag(1, 50)), timeout('no 1 reply within 50 ms'));
    assert.deepEqual(await ipc.ok('app_capabilities'), { sync: false });
    assert.equal(await ipc.close(), 0);
  });
});
