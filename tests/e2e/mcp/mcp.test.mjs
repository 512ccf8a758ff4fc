// End-to-end tests of zazuv-mcp: the real program, started as a separate
// process, spoken to through the reference MCP client and through raw
// JSON-RPC lines.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const EXE = process.env.ZAZUV_MCP;
const SAMPLE = process.env.ZAZUV_SAMPLE;
assert.ok(EXE && fs.existsSync(EXE), 'ZAZUV_MCP names the built program');
assert.ok(SAMPLE && fs.existsSync(path.join(SAMPLE, 'zazuv.yaml')), 'ZAZUV_SAMPLE names the sample project');

const USAGE =
  'usage: zazuv-mcp <project folder>\n' +
  "A read-only MCP server (stdio) for one Zazuv project. Add it to your AI app's MCP settings " +
  "(Zazuv's Settings > AI shows the exact snippet).\n";

const TOOL_NAMES = ['list_scenes', 'read_scene', 'search', 'list_codex', 'read_codex', 'read_memory', 'outline', 'stats'];

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zazuv-mcp-e2e-'));
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

function copySample(name) {
  const dir = path.join(scratch, name);
  fs.cpSync(SAMPLE, dir, { recursive: true });
  return dir;
}

// Every entry below the root, links not followed: names, kinds, bytes.
function snapshot(root) {
  const out = {};
  const walk = (rel) => {
    const abs = path.join(root, rel);
    const st = fs.lstatSync(abs);
    if (st.isSymbolicLink()) out[rel] = 'link:' + fs.readlinkSync(abs);
    else if (st.isDirectory()) {
      out[rel] = 'dir';
      for (const name of fs.readdirSync(abs).sort()) walk(path.join(rel, name));
    } else out[rel] = crypto.createHash('sha256').update(fs.readFileSync(abs)).digest('hex');
  };
  walk('.');
  return out;
}

// Compact JSON with object keys in ascending order at every level.
function canonical(value) {
  if (Array.isArray(value)) return '[' + value.map(canonical).join(',') + ']';
  if (value && typeof value === 'object') {
    const keys = Object.keys(value).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return '{' + keys.map((k) => JSON.stringify(k) + ':' + canonical(value[k])).join(',') + '}';
  }
  return JSON.stringify(value);
}

function bodyOf(file) {
  const text = fs.readFileSync(file, 'utf8');
  if (!text.startsWith('---\n')) return text;
  const end = text.indexOf('\n---\n', 3);
  return text.slice(end + 5);
}

async function connect(dir) {
  const transport = new StdioClientTransport({ command: EXE, args: [dir], stderr: 'pipe' });
  const client = new Client({ name: 'zazuv-e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

function toolText(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  assert.equal(typeof result.isError, 'boolean');
  assert.equal(result.structuredContent, undefined);
  return result.content[0].text;
}

async function call(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  const text = toolText(result);
  assert.equal(result.isError, false, `${name} failed: ${text}`);
  const value = JSON.parse(text);
  assert.equal(text, canonical(value), `${name} answers compact JSON with sorted keys`);
  return value;
}

async function callError(client, name, args) {
  const result = await client.callTool({ name, arguments: args });
  const text = toolText(result);
  assert.equal(result.isError, true, `${name} should fail, answered ${text}`);
  return text;
}

// A raw JSON-RPC session: one line out, one line back.
function rawSession(dir) {
  const child = spawn(EXE, [dir], { stdio: ['pipe', 'pipe', 'pipe'] });
  let buffer = '';
  const lines = [];
  const waiters = [];
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      if (waiters.length) waiters.shift()(line);
      else lines.push(line);
    }
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  const next = (ms = 60000) =>
    new Promise((resolve, reject) => {
      if (lines.length) return resolve(JSON.parse(lines.shift()));
      const timer = setTimeout(() => reject(new Error('no answer')), ms);
      waiters.push((line) => {
        clearTimeout(timer);
        resolve(JSON.parse(line));
      });
    });
  const send = (obj) => child.stdin.write((typeof obj === 'string' ? obj : JSON.stringify(obj)) + '\n');
  const pending = () => lines.length + (buffer.length ? 1 : 0);
  return { child, send, next, exited, pending };
}

describe('command line', () => {
  const run = (args, input = '') => spawnSync(EXE, args, { input, encoding: 'utf8', timeout: 20000 });

  test('usage and exit code 2', () => {
    for (const args of [[], ['--help'], ['-h'], ['--help', 'extra'], [SAMPLE, SAMPLE]]) {
      const r = run(args);
      assert.equal(r.status, 2, `args ${JSON.stringify(args)}`);
      assert.equal(r.stderr, USAGE);
      assert.equal(r.stdout, '');
    }
  });

  test('not a project: exit 2 before reading standard input', () => {
    const empty = path.join(scratch, 'no-project');
    fs.mkdirSync(empty, { recursive: true });
    const broken = path.join(scratch, 'broken-yaml');
    fs.mkdirSync(broken, { recursive: true });
    fs.writeFileSync(path.join(broken, 'zazuv.yaml'), 'id: [unclosed\n');
    const missing = path.join(scratch, 'does-not-exist');
    for (const dir of [empty, broken, missing]) {
      const r = run([dir], '{"jsonrpc":"2.0","id":1,"method":"ping"}\n');
      assert.equal(r.status, 2);
      assert.equal(r.stderr, `zazuv-mcp: not a Zazuv project: ${dir}\n`);
      assert.equal(r.stdout, '');
    }
  });

  test('named pipes in the place of project files are left out, never waited for', async () => {
    const piped = path.join(scratch, 'piped');
    fs.mkdirSync(path.join(piped, 'manuscript', 'Part'), { recursive: true });
    fs.writeFileSync(path.join(piped, 'zazuv.yaml'), 'id: pipe0001\ntitle: Pipes\n');
    fs.writeFileSync(path.join(piped, 'manuscript', 'Kept.md'), '---\nid: kept0001\ntitle: Kept\n---\nHere.\n');
    fs.writeFileSync(path.join(piped, 'manuscript', 'Part', 'Inside.md'), 'Inside.\n');
    for (const file of ['manuscript/Piped.md', 'manuscript/Part/_folder.yaml']) {
      assert.equal(spawnSync('mkfifo', [path.join(piped, file)]).status, 0);
    }
    const { client } = await connect(piped);
    try {
      const rows = await call(client, 'list_scenes', {});
      assert.deepEqual(rows.map((r) => r.path), ['manuscript/Kept.md', 'manuscript/Part/Inside.md']);
      assert.equal(rows[1].chapter, 'Part', 'the folder keeps its name without its folder file');
    } finally {
      await client.close();
    }
    const project = path.join(scratch, 'piped-project');
    fs.mkdirSync(project, { recursive: true });
    assert.equal(spawnSync('mkfifo', [path.join(project, 'zazuv.yaml')]).status, 0);
    const r = run([project], '');
    assert.equal(r.status, 2);
    assert.equal(r.stderr, `zazuv-mcp: not a Zazuv project: ${project}\n`);
  });

  test('closing standard input ends with 0 and prints nothing', () => {
    const r = run([SAMPLE], '');
    assert.equal(r.status, 0);
    assert.equal(r.stdout, '');
  });

  test('a project without manuscript, codex or trash answers empty lists', async () => {
    const bare = path.join(scratch, 'bare');
    fs.mkdirSync(bare, { recursive: true });
    fs.writeFileSync(path.join(bare, 'zazuv.yaml'), 'id: bare0001\ntitle: "  "\n');
    const { client } = await connect(bare);
    try {
      assert.deepEqual(await call(client, 'list_scenes', {}), []);
      assert.deepEqual(await call(client, 'list_codex', {}), []);
      assert.deepEqual(await call(client, 'read_memory', {}), []);
      const stats = await call(client, 'stats', {});
      assert.deepEqual(stats, {
        chars: 0, folders: [], scenes: 0, words: 0,
        targets: { project: null, session: null, unit: 'words' },
      });
      const outline = await call(client, 'outline', {});
      assert.equal(outline.title, 'bare', 'a blank title falls back to the folder name');
      assert.deepEqual(outline.scenes, []);
      assert.deepEqual(await call(client, 'search', { query: 'anything' }), []);
    } finally {
      await client.close();
    }
  });
});

describe('MCP session on the sample project', () => {
  let dir;
  let before_;
  let client;
  let transport;
  let stderr = '';

  before(async () => {
    dir = copySample('session');
    before_ = snapshot(dir);
    ({ client, transport } = await connect(dir));
    transport.stderr.on('data', (d) => (stderr += d));
  });
  after(async () => {
    await client.close();
  });

  test('initialize: identity, instructions and capabilities', () => {
    assert.deepEqual(client.getServerVersion(), { name: 'zazuv', version: '0.1.0-beta.1' });
    assert.equal(
      client.getInstructions(),
      'Read-only access to one Zazuv writing project: its scenes, Codex and Lore entries, outline, stats and story memory.',
    );
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  });

  test('tools/list: eight tools, their schemas and annotations', async () => {
    const { tools, nextCursor } = await client.listTools({ cursor: 'ignored' });
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools.map((t) => t.name), TOOL_NAMES);
    for (const t of tools) {
      assert.deepEqual(t.annotations, {
        readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false,
      });
      assert.equal(t.outputSchema, undefined);
      assert.equal(t.title, undefined);
      assert.equal(t.inputSchema.type, 'object');
      assert.equal(t.inputSchema.additionalProperties, false);
    }
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    const none = { type: 'object', properties: {}, additionalProperties: false };
    assert.deepEqual(byName.list_scenes.inputSchema, none);
    assert.deepEqual(byName.outline.inputSchema, none);
    assert.deepEqual(byName.stats.inputSchema, none);
    assert.deepEqual(byName.read_scene.inputSchema, {
      type: 'object', properties: { id: { type: 'string', description: 'The scene id' } },
      required: ['id'], additionalProperties: false,
    });
    assert.deepEqual(byName.read_codex.inputSchema, {
      type: 'object', properties: { id: { type: 'string', description: 'The entry id' } },
      required: ['id'], additionalProperties: false,
    });
    assert.deepEqual(byName.search.inputSchema, {
      type: 'object',
      properties: {
        query: { type: 'string' },
        kinds: { type: 'array', items: { type: 'string', enum: ['scene', 'codex', 'lore', 'memory'] } },
        limit: { type: 'integer', minimum: 1, maximum: 50, default: 10 },
      },
      required: ['query'], additionalProperties: false,
    });
    assert.deepEqual(byName.list_codex.inputSchema, {
      type: 'object',
      properties: {
        kind: {
          type: 'string',
          description: 'character, place, item, lore, or one of the writer\'s own kinds as list_codex prints it',
        },
      },
      additionalProperties: false,
    });
    assert.deepEqual(byName.read_memory.inputSchema, {
      type: 'object', properties: { scene_id: { type: 'string' } }, additionalProperties: false,
    });
    assert.equal(
      byName.list_scenes.description,
      "The manuscript's scenes in binder order: id, title, path, chapter, status, words, synopsis, plotlines, beat.",
    );
    assert.equal(byName.search.description,
      'Full-text search (BM25) over scenes, Codex and Lore entries and the story memory.');
    assert.match(byName.read_memory.description, /^The story memory: one scene's summary and facts/);
  });

  test('list_scenes: binder order and rows', async () => {
    const rows = await call(client, 'list_scenes', {});
    assert.deepEqual(rows.map((r) => r.id), ['sd2k8m4q', 'sh6n3p7w', 'sm4t9v2x', 'sq7w1z5c', 'sv8x2c6d', null]);
    const first = rows[0];
    assert.deepEqual(Object.keys(first), ['beat', 'chapter', 'id', 'path', 'plotlines', 'status', 'synopsis', 'title', 'words']);
    assert.deepEqual({ ...first, words: 0 }, {
      beat: 'setup', chapter: 'Arrival', id: 'sd2k8m4q', path: 'manuscript/01 Arrival/The Last Ferry.md',
      plotlines: ['lamp'], status: 'revised', synopsis: 'Tobin Vale crosses to Greyhaven and meets Mara at the quay.',
      title: 'The Last Ferry', words: 0,
    });
    assert.ok(first.words > 90 && first.words < 130, `words ${first.words}`);
    assert.deepEqual(rows[4], {
      beat: null, chapter: '03 Low Tide', id: 'sv8x2c6d', path: 'manuscript/03 Low Tide/Aftermath.md',
      plotlines: [], status: null, synopsis: 'What the tide leaves on the beach.', title: 'Aftermath', words: 28,
    });
    assert.deepEqual(rows[5], {
      beat: null, chapter: null, id: null, path: 'manuscript/Notes to Self.md', plotlines: [],
      status: null, synopsis: null, title: 'Notes to Self', words: 12,
    });
    assert.deepEqual(rows[1].plotlines, ['lamp', 'bells']);
  });

  test('read_scene: front matter and body; failures', async () => {
    const scene = await call(client, 'read_scene', { id: 'sd2k8m4q' });
    assert.equal(scene.title, 'The Last Ferry');
    assert.equal(scene.path, 'manuscript/01 Arrival/The Last Ferry.md');
    assert.equal(scene.body, bodyOf(path.join(dir, scene.path)));
    assert.deepEqual(scene.meta, {
      id: 'sd2k8m4q', title: 'The Last Ferry', label: 'scene', status: 'revised',
      synopsis: 'Tobin Vale crosses to Greyhaven and meets Mara at the quay.',
      meta: { beat: 'setup', plotlines: ['lamp'] },
    });
    assert.equal(await callError(client, 'read_scene', { id: 'nope' }), 'not found: nope');
    assert.equal(await callError(client, 'read_scene', { id: 7 }), '`id` is required');
    assert.equal(await callError(client, 'read_scene', {}), '`id` is required');
    // The trashed scene is known but not readable.
    assert.equal(await callError(client, 'read_scene', { id: 'st5b9g3h' }), 'not found: st5b9g3h');
  });

  test('list_codex and read_codex', async () => {
    const all = await call(client, 'list_codex', {});
    assert.deepEqual(all.map((e) => [e.kind, e.title]), [
      ['character', 'Jonas Quell'], ['character', 'Mara Quell'], ['character', 'Tobin Vale'],
      ['place', 'Greyhaven Light'], ['place', 'The Anchor'], ['item', 'The Brass Lens'],
      ['lore', 'The Drowned Bells'], ['factions', 'The Wreckers'],
    ]);
    assert.deepEqual(all[1], {
      aliases: ['Mara', 'Quell'], id: 'cm3q8x1a', kind: 'character', summary: 'The keeper\'s daughter, who climbs the tower every night.',
      title: 'Mara Quell',
    });
    assert.equal(all[4].aliases.length, 0);
    assert.deepEqual((await call(client, 'list_codex', { kind: 'lore' })).map((e) => e.id), ['cd8s4p2g']);
    assert.deepEqual((await call(client, 'list_codex', { kind: 'factions' })).map((e) => e.id), ['cw6x9y3h']);
    assert.deepEqual(await call(client, 'list_codex', { kind: 'monsters' }), []);
    assert.equal(await callError(client, 'list_codex', { kind: 'characters' }), 'unknown kind: characters');
    assert.equal(await callError(client, 'list_codex', { kind: 'Bad Kind' }), 'unknown kind: Bad Kind');

    const mara = await call(client, 'read_codex', { id: 'cm3q8x1a' });
    assert.deepEqual(mara, {
      aliases: ['Mara', 'Quell'],
      body: bodyOf(path.join(dir, 'codex/characters/Mara Quell.md')),
      family: [{ of: 'cj7h2k5b', relation: 'child' }],
      fields: { age: '19' },
      id: 'cm3q8x1a', kind: 'character', link: true,
      summary: 'The keeper\'s daughter, who climbs the tower every night.',
      title: 'Mara Quell',
    });
    const jonas = await call(client, 'read_codex', { id: 'cj7h2k5b' });
    assert.equal(jonas.link, false);
    assert.equal((await call(client, 'read_codex', { id: 'cw6x9y3h' })).kind, 'factions');
    assert.equal(await callError(client, 'read_codex', { id: 'nope' }), 'not found: nope');
    assert.equal(await callError(client, 'read_codex', { id: null }), '`id` is required');
  });

  test('read_memory: fresh, changed and stale memories', async () => {
    const fresh = await call(client, 'read_memory', { scene_id: 'sd2k8m4q' });
    assert.equal(fresh.id, 'sd2k8m4q');
    assert.equal(fresh.stale, false);
    assert.equal(fresh.changed, false);
    assert.equal(fresh.shape, undefined);
    assert.equal(fresh.v, 1);
    assert.deepEqual(fresh.who, [{ id: 'ct4v9z2c' }, { id: 'cm3q8x1a' }]);
    assert.deepEqual(fresh.tokens, { cached: 0, input: 812, output: 164 });

    const changed = await call(client, 'read_memory', { scene_id: 'sh6n3p7w' });
    assert.equal(changed.changed, true);
    assert.equal(changed.stale, false);
    const stale = await call(client, 'read_memory', { scene_id: 'sq7w1z5c' });
    assert.equal(stale.stale, true);
    assert.equal(stale.changed, false);

    const all = await call(client, 'read_memory', {});
    assert.deepEqual(all.map((r) => [r.id, r.stale, r.changed]), [
      ['sd2k8m4q', false, false], ['sh6n3p7w', false, true], ['sq7w1z5c', true, false],
    ]);
    assert.deepEqual(Object.keys(all[0]), ['changed', 'id', 'stale', 'summary', 'title']);
    assert.equal(all[0].title, 'The Last Ferry');

    assert.equal(await callError(client, 'read_memory', { scene_id: 'sm4t9v2x' }), 'not found: sm4t9v2x');
    assert.equal(await callError(client, 'read_memory', { scene_id: 'zzzz' }), 'not found: zzzz');
  });

  test('outline', async () => {
    const o = await call(client, 'outline', {});
    assert.equal(o.title, 'Salt and Lamplight');
    assert.match(o.logline, /^A lighthouse keeper's daughter/);
    assert.match(o.synopsis, /^On the island of Greyhaven/);
    assert.deepEqual(o.folders, [
      { depth: 0, id: 'fa7k2m9d', synopsis: 'Tobin comes to Greyhaven on the last ferry of the season.', title: 'Arrival' },
      { depth: 0, id: 'fb3n8q4e', synopsis: 'The storm of the century, and a ship that should not be there.', title: 'The Storm' },
      { depth: 0, id: null, synopsis: null, title: '03 Low Tide' },
    ]);
    assert.deepEqual(o.scenes.map((s) => s.folder), ['fa7k2m9d', 'fa7k2m9d', 'fb3n8q4e', 'fb3n8q4e', null, null]);
    assert.deepEqual(Object.keys(o.scenes[0]), ['beat', 'folder', 'id', 'plotlines', 'status', 'synopsis', 'title']);
    assert.deepEqual(o.plotlines, [
      { color: 'kaki', id: 'lamp', name: 'The lamp' },
      { color: 'ai', id: 'bells', name: 'The drowned bells' },
    ]);
    assert.equal(o.structure.structure.template, 'three-act');
    assert.equal(o.structure.structure.beats.length, 7);
    assert.deepEqual(o.structure.structure.beats[0], { at: 0, end: 25, id: 'setup', name: null });
    assert.deepEqual(o.structure.columns, [
      { after: null, id: 'cq3v8m2a', parent: 'fa7k2m9d', title: 'Arrival' },
      { after: null, id: 'cz5r1n7b', parent: 'fb3n8q4e', title: 'The Storm' },
    ]);
    assert.equal(o.structure.custom_beats, null);
  });

  test('stats', async () => {
    const scenes = await call(client, 'list_scenes', {});
    const s = await call(client, 'stats', {});
    const words = scenes.reduce((n, r) => n + r.words, 0);
    assert.equal(s.words, words);
    assert.equal(s.scenes, 6);
    assert.ok(s.chars > words * 3);
    assert.deepEqual(s.targets, { project: 80000, session: 1000, unit: 'words' });
    assert.deepEqual(s.folders, [
      { id: 'fa7k2m9d', title: 'Arrival', words: scenes[0].words + scenes[1].words },
      { id: 'fb3n8q4e', title: 'The Storm', words: scenes[2].words + scenes[3].words },
      { id: null, title: '03 Low Tide', words: 28 },
    ]);
  });

  test('search: ranking, kinds, limits, snippets', async () => {
    const hits = await call(client, 'search', { query: 'drowned bells' });
    assert.ok(hits.length >= 3);
    assert.equal(hits[0].kind, 'lore');
    assert.equal(hits[0].id, 'cd8s4p2g');
    for (let i = 0; i < hits.length; i++) {
      const h = hits[i];
      assert.deepEqual(Object.keys(h), ['id', 'kind', 'score', 'snippet', 'title']);
      assert.equal(Math.round(h.score * 10000) / 10000, h.score);
      assert.ok([...h.snippet].length <= 200);
      if (i) assert.ok(hits[i - 1].score >= h.score);
    }
    assert.ok(hits.some((h) => h.kind === 'memory' && h.id === 'sh6n3p7w'), 'stale and changed memories are searched');
    assert.ok(!hits.some((h) => h.id === null), 'scenes without an id are never hits');

    assert.deepEqual(new Set((await call(client, 'search', { query: 'bells', kinds: ['lore'] })).map((h) => h.kind)), new Set(['lore']));
    assert.deepEqual(await call(client, 'search', { query: 'bells', kinds: [] }), []);
    assert.deepEqual(await call(client, 'search', { query: 'zeppelin' }), []);
    assert.equal((await call(client, 'search', { query: 'the', limit: 0 })).length, 1);
    assert.equal((await call(client, 'search', { query: 'the', limit: 3 })).length, 3);
    assert.equal((await call(client, 'search', { query: 'the', limit: '5' })).length, 10);
    assert.equal((await call(client, 'search', { query: 'the', limit: -3 })).length, 10);
    assert.equal((await call(client, 'search', { query: 'the', limit: 500 })).length, 16);
    assert.equal(await callError(client, 'search', { query: 'x', kinds: ['chapter'] }), 'unknown kind: "chapter"');
    assert.equal(await callError(client, 'search', { query: 'x', kinds: [3] }), 'unknown kind: 3');
    assert.equal(await callError(client, 'search', {}), '`query` is required');

    const anchor = await call(client, 'search', { query: 'peat', kinds: ['codex'] });
    assert.deepEqual(anchor.map((h) => h.id), ['ca9r3w7e']);
    assert.equal(anchor[0].snippet, 'The village inn, where the wreckers meet. Low beams, a peat fire, and a back room nobody talks about.');
  });

  test('unknown tools and missing arguments', async () => {
    assert.equal(await callError(client, 'write_scene', {}), 'unknown tool: write_scene');
    const result = await client.callTool({ name: 'list_scenes' });
    assert.equal(result.isError, false);
  });

  test('names, ids and kinds of a call are quoted bounded in its error', async () => {
    // 300 characters of what was given, then "…"; the texts of normal
    // inputs are the exact ones tested with each tool.
    const long = 'x'.repeat(200_000);
    const cut = (s) => s.slice(0, 300) + '\u2026';
    const cases = [
      ['write_scene' + long, {}, 'unknown tool: ' + cut('write_scene' + long)],
      ['read_scene', { id: long }, 'not found: ' + cut(long)],
      ['read_codex', { id: long }, 'not found: ' + cut(long)],
      ['read_memory', { scene_id: long }, 'not found: ' + cut(long)],
      ['list_codex', { kind: 'Bad ' + long }, 'unknown kind: ' + cut('Bad ' + long)],
      ['search', { query: 'x', kinds: [long] }, 'unknown kind: ' + cut('"' + long)],
    ];
    for (const [name, args, text] of cases) assert.equal(await callError(client, name, args), text, name.slice(0, 20));
  });

  test('the project folder is byte-identical after every tool', () => {
    assert.deepEqual(snapshot(dir), before_);
    assert.equal(stderr, '', 'nothing was warned about the sample project');
  });

  test('an edit between two calls shows in the second', async () => {
    const file = path.join(dir, 'manuscript/03 Low Tide/Aftermath.md');
    assert.deepEqual(await call(client, 'search', { query: 'zeppelin' }), []);
    fs.appendFileSync(file, '\nA zeppelin hung over the harbour.\n');
    const hits = await call(client, 'search', { query: 'zeppelin' });
    assert.deepEqual(hits.map((h) => [h.kind, h.id]), [['scene', 'sv8x2c6d']]);
    assert.match(hits[0].snippet, /zeppelin/);
    const scene = await call(client, 'read_scene', { id: 'sv8x2c6d' });
    assert.match(scene.body, /A zeppelin hung over the harbour\.\n$/);
    const rows = await call(client, 'list_scenes', {});
    assert.equal(rows[4].words, 28 + 6);

    // A slight edit of a remembered scene makes its memory changed, a rewrite stale.
    const ferry = path.join(dir, 'manuscript/01 Arrival/The Last Ferry.md');
    const text = fs.readFileSync(ferry, 'utf8');
    fs.writeFileSync(ferry, text.replace('she almost smiled', 'she nearly smiled'));
    let m = await call(client, 'read_memory', { scene_id: 'sd2k8m4q' });
    assert.deepEqual([m.changed, m.stale], [true, false]);
    fs.writeFileSync(ferry, text.slice(0, text.indexOf('---\n', 4) + 4) + 'Something else entirely happens here now.\n');
    m = await call(client, 'read_memory', { scene_id: 'sd2k8m4q' });
    assert.deepEqual([m.changed, m.stale], [false, true]);
  });

  test('a rewrite of the same size within the same second shows in the next call', async () => {
    const file = path.join(dir, 'manuscript/02 The Storm/Dark Water.md');
    // Old enough that the server keeps the file as read by the first call.
    const age = Date.now() - fs.statSync(file).ctimeMs;
    if (age < 1100) await new Promise((resolve) => setTimeout(resolve, 1100 - age));
    const text = fs.readFileSync(file, 'utf8');
    assert.deepEqual(await call(client, 'search', { query: 'lighter' }), []);
    const kept = fs.statSync(file);
    // The same bytes but one word, written in place, the old modification
    // time put back: only the change time and the content tell.
    const rewritten = text.replace('with the matches in her hand', 'with the lighter in her hand');
    assert.equal(Buffer.byteLength(rewritten), Buffer.byteLength(text));
    fs.writeFileSync(file, rewritten);
    fs.utimesSync(file, kept.atime, kept.mtime);
    assert.equal(fs.statSync(file).size, kept.size);
    assert.ok(Math.abs(fs.statSync(file).mtimeMs - kept.mtimeMs) < 2, 'the modification time is back');
    const hits = await call(client, 'search', { query: 'lighter' });
    assert.deepEqual(hits.map((h) => [h.kind, h.id]), [['scene', 'sq7w1z5c']]);
    assert.match((await call(client, 'read_scene', { id: 'sq7w1z5c' })).body, /with the lighter in her hand/);
    // And straight back, by a replacement this time.
    fs.writeFileSync(file + '.tmp', text);
    fs.renameSync(file + '.tmp', file);
    fs.utimesSync(file, kept.atime, kept.mtime);
    assert.deepEqual(await call(client, 'search', { query: 'lighter' }), []);
    assert.match((await call(client, 'read_scene', { id: 'sq7w1z5c' })).body, /with the matches in her hand/);
  });

  test('links are never followed out of the project', async (t) => {
    const outside = path.join(scratch, 'outside');
    fs.mkdirSync(path.join(outside, 'deep'), { recursive: true });
    fs.writeFileSync(path.join(outside, 'secret.md'), '---\nid: secret01\ntitle: Secret\n---\nleaked words\n');
    fs.writeFileSync(path.join(outside, 'deep', 'secret2.md'), '---\nid: secret02\n---\nleaked words\n');
    try {
      fs.symlinkSync(path.join(outside, 'secret.md'), path.join(dir, 'manuscript', 'Linked.md'));
      fs.symlinkSync(outside, path.join(dir, 'manuscript', 'Linked folder'));
      fs.symlinkSync(path.join(dir, 'manuscript'), path.join(dir, 'manuscript', '01 Arrival', 'loop'));
      fs.symlinkSync(outside, path.join(dir, 'codex', 'custom', 'linked'));
      fs.rmSync(path.join(dir, '.zazuv/ai/scenes/sh6n3p7w.json'));
      fs.symlinkSync(path.join(outside, 'secret.md'), path.join(dir, '.zazuv/ai/scenes/sh6n3p7w.json'));
    } catch (e) {
      t.skip(`no symbolic links here: ${e.message}`);
      return;
    }
    const rows = await call(client, 'list_scenes', {});
    assert.equal(rows.length, 6);
    assert.ok(!rows.some((r) => r.path.includes('Linked') || r.path.includes('loop')));
    assert.deepEqual(await call(client, 'search', { query: 'leaked' }), []);
    assert.equal((await call(client, 'list_codex', {})).length, 8);
    assert.equal(await callError(client, 'read_memory', { scene_id: 'sh6n3p7w' }), 'not found: sh6n3p7w');
  });

  test('a removed folder makes every call an is-error result; serving goes on', async () => {
    fs.rmSync(dir, { recursive: true, force: true });
    for (const name of TOOL_NAMES) {
      assert.equal(await callError(client, name, { id: 'x', query: 'x' }), "the project folder can't be read");
    }
    await client.ping();
    fs.cpSync(SAMPLE, dir, { recursive: true });
    assert.equal((await call(client, 'list_scenes', {})).length, 6);
  });
});

describe('JSON-RPC layer', () => {
  let session;
  before(() => {
    session = rawSession(SAMPLE);
  });
  after(async () => {
    session.child.stdin.end();
    assert.equal(await session.exited, 0);
  });

  test('protocol version negotiation', async () => {
    const init = (id, version) => ({
      jsonrpc: '2.0', id, method: 'initialize',
      params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '0' } },
    });
    for (const v of ['2026-07-28', '2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05']) {
      session.send(init(v, v));
      const r = await session.next();
      assert.equal(r.id, v);
      assert.equal(r.result.protocolVersion, v);
    }
    session.send(init(9, '1999-01-01'));
    const r = await session.next();
    assert.equal(r.result.protocolVersion, '2026-07-28');
    assert.deepEqual(r.result.capabilities, { tools: {} });
    assert.deepEqual(r.result.serverInfo, { name: 'zazuv', version: '0.1.0-beta.1' });
  });

  test('notifications get no answer; ping answers an empty object', async () => {
    session.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    session.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 1 } });
    session.send({ jsonrpc: '2.0', method: 'no/such/notification' });
    session.send({ jsonrpc: '2.0', id: 'p', method: 'ping' });
    assert.deepEqual(await session.next(), { jsonrpc: '2.0', id: 'p', result: {} });
  });

  test('standard error codes', async () => {
    session.send('{"jsonrpc":"2.0","id":1,"method":');
    let r = await session.next();
    assert.equal(r.error.code, -32700);
    assert.equal(r.id, null);

    session.send('[1,2]');
    r = await session.next();
    assert.equal(r.error.code, -32600);
    assert.equal(r.id, null);

    session.send({ jsonrpc: '1.0', id: 2, method: 'ping' });
    r = await session.next();
    assert.equal(r.error.code, -32600);
    assert.equal(r.id, 2);

    session.send({ jsonrpc: '2.0', id: 3, method: 42 });
    r = await session.next();
    assert.equal(r.error.code, -32600);

    session.send({ jsonrpc: '2.0', id: 4, method: 'resources/list' });
    r = await session.next();
    assert.equal(r.error.code, -32601);
    assert.equal(r.id, 4);

    session.send({ jsonrpc: '2.0', id: 5, method: 'tools/call', params: { arguments: {} } });
    r = await session.next();
    assert.equal(r.error.code, -32602);

    session.send({ jsonrpc: '2.0', id: 6, method: 'tools/call', params: { name: 'stats', arguments: [1] } });
    r = await session.next();
    assert.equal(r.error.code, -32602);

    session.send('');
    session.send({ jsonrpc: '2.0', id: 7, method: 'tools/call', params: { name: 'nope' } });
    r = await session.next();
    assert.equal(r.id, 7);
    assert.deepEqual(r.result, { content: [{ type: 'text', text: 'unknown tool: nope' }], isError: true });
    assert.equal(session.pending(), 0, 'nothing but answers on standard output');
  });

  test('a CRLF-ended request and non-ASCII text', async () => {
    session.send('{"jsonrpc":"2.0","id":"\u00e9","method":"tools/call","params":{"name":"search","arguments":{"query":"\u00e9t\u00e9"}}}\r');
    const r = await session.next();
    assert.equal(r.id, '\u00e9');
    assert.equal(r.result.isError, false);
    assert.equal(r.result.content[0].text, '[]');
  });
});
