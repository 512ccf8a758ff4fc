// Codex suggestions from the story memory on disk, the dismissed list, and
// the MCP set-up texts read by their own readers: JSON, a POSIX shell and
// python's tomllib.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch, addDoc } from './ipc.mjs';

function toml(text) {
  const code = 'import json,sys,tomllib; print(json.dumps(tomllib.loads(sys.stdin.read())))';
  return JSON.parse(execFileSync('python3', ['-c', code], { input: text, encoding: 'utf8' }));
}

function memory(id, who, where = []) {
  return JSON.stringify({
    v: 1, id, hash: '0'.repeat(64), provider: 'anthropic', model: 'm', built: '2026-01-01T00:00:00+00:00',
    summary: 's', who, where, when: null, changes: [], entries: [], tokens: { input: 1, output: 1, cached: 0 },
  }, null, 2) + '\n';
}

describe('MCP set-up information', () => {
  test('without a project: the placeholder, and each text reads back', async () => {
    const ipc = Ipc.start({ home: scratch() });
    const info = await ipc.ok('ai_mcp_info');
    assert.deepEqual(Object.keys(info), ['exe', 'exists', 'project', 'claude_desktop', 'claude_code', 'codex']);
    assert.equal(path.basename(info.exe), 'zazuv-mcp');
    assert.equal(path.dirname(info.exe), path.dirname(fs.realpathSync(process.env.ZAZUV_IPC)));
    assert.equal(info.exists, fs.existsSync(info.exe));
    assert.equal(info.project, null);
    assert.equal(info.claude_desktop.split('\n').length, 8);
    assert.deepEqual(JSON.parse(info.claude_desktop),
      { mcpServers: { zazuv: { command: info.exe, args: ['<project folder>'] } } });
    assert.deepEqual(toml(info.codex), { mcp_servers: { zazuv: { command: info.exe, args: ['<project folder>'] } } });
    assert.equal(info.claude_code, `claude mcp add zazuv -- '${info.exe}' '<project folder>'`);
    assert.equal(await ipc.close(), 0);
  });

  test('a folder name with quotes and shell syntax runs nothing when pasted', async () => {
    const work = scratch();
    const book = path.join(work, "a'b$(touch x)`touch y`$HOME \"q\"");
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    await ipc.ok('project_create', { path: book, title: 'Odd' });
    const info = await ipc.ok('ai_mcp_info');
    assert.equal(info.project, book);

    // A stand-in for the client's program that records the words it got.
    const bin = path.join(work, 'bin');
    fs.mkdirSync(bin);
    const got = path.join(work, 'got');
    fs.writeFileSync(path.join(bin, 'claude'), `#!/bin/sh\nprintf '%s\\0' "$@" > '${got}'\n`, { mode: 0o755 });
    execFileSync('sh', ['-c', info.claude_code], { cwd: work, env: { ...process.env, PATH: `${bin}:${process.env.PATH}` } });
    assert.deepEqual(fs.readFileSync(got, 'utf8').split('\0').slice(0, -1), ['mcp', 'add', 'zazuv', '--', info.exe, book]);
    assert.equal(fs.existsSync(path.join(work, 'x')), false);
    assert.equal(fs.existsSync(path.join(work, 'y')), false);

    assert.deepEqual(JSON.parse(info.claude_desktop).mcpServers.zazuv.args, [book]);
    assert.deepEqual(toml(info.codex).mcp_servers.zazuv, { command: info.exe, args: [book] });
    assert.equal(await ipc.close(), 0);
  });
});

describe('codex suggestions', () => {
  test('names of two scenes not in the codex, until dismissed', async () => {
    const work = scratch();
    const book = path.join(work, 'book');
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const made = await ipc.ok('project_create', { path: book, title: 'Book' });
    const root = made.tree.manuscript.id;
    const one = await addDoc(ipc, root, 'One', 'At dawn they reached Edgewater{>>hidden<<} and slept.\n');
    const two = await addDoc(ipc, root, 'Two', 'Tobin left Edgewater.\n');
    const three = await addDoc(ipc, root, 'Three', 'Nobody.\n');
    await ipc.ok('codex_create', {
      kind: 'character', title: 'Mara Quill', aliases: [{ text: 'The Captain', case: 'sensitive', disabled: false }], template: '',
    });

    const scenes = path.join(book, '.zazuv', 'ai', 'scenes');
    fs.mkdirSync(scenes, { recursive: true });
    fs.writeFileSync(path.join(scenes, `${one}.json`), memory(one, [{ name: 'Tobin' }, { name: 'mara quill' }, { name: 'THE CAPTAIN' }], [{ name: 'Edgewater' }]));
    fs.writeFileSync(path.join(scenes, `${two}.json`), memory(two, [{ name: 'TOBIN' }, { name: 'Tobin' }, { name: 'the captain' }, { name: ' Mara Quill' }], [{ name: 'edgewater ' }]));
    fs.writeFileSync(path.join(scenes, `${three}.json`), '{ damaged');

    const found = await ipc.ok('ai_codex_candidates');
    assert.deepEqual(found, [
      { name: 'Edgewater', scenes: 2, snippet: 'At dawn they reached Edgewater and slept.' },
      { name: 'Tobin', scenes: 2, snippet: 'At dawn they reached Edgewater and slept.' },
    ]);

    assert.equal(await ipc.ok('ai_codex_dismiss', { names: ['  EDGEWATER ', 'edgewater', ' '] }), null);
    const file = path.join(book, '.zazuv', 'ai', 'codex-dismissed.json');
    assert.equal(fs.readFileSync(file, 'utf8'), '{\n  "v": 1,\n  "names": [\n    "edgewater"\n  ]\n}\n');
    assert.deepEqual((await ipc.ok('ai_codex_candidates')).map((c) => c.name), ['Tobin']);

    fs.writeFileSync(file, 'not json');
    assert.equal((await ipc.ok('ai_codex_candidates')).length, 2, 'a damaged list dismisses nothing');
    assert.match(await ipc.err('ai_codex_dismiss', { names: 'Tobin' }), /^invalid args `names` for command `ai_codex_dismiss`/);
    assert.equal(await ipc.close(), 0);
  });

  test('no project', async () => {
    const ipc = Ipc.start({ home: scratch() });
    const none = { kind: 'no_project', message: 'no project is open' };
    assert.deepEqual(await ipc.err('ai_codex_candidates'), none);
    assert.deepEqual(await ipc.err('ai_codex_dismiss', { names: [] }), none);
    assert.equal(await ipc.close(), 0);
  });
});
