// The README's examples, run as a reader would paste them. Every fenced
// block whose info string is `sh runnable` runs in bash from the
// repository's root, with the built programs first on PATH (and in place
// of the release tree's paths to them), a scratch HOME and TMPDIR, and
// loopback fakes behind the addresses the README names. A
// block is a list of steps: a line starting with "$ " is a command (with the
// lines of its here-document, if it has one); the lines after it, up to the
// next command, are what it prints. Each printed line is compared by shape:
//
// - a JSON line matches a line with the same members and kinds, where the
//   values may differ (ids, hashes and times do); "..." stands for members
//   or items left out, and an object or array shown whole must be whole;
// - event lines the README leaves out are skipped, but every reply is shown;
// - a line "..." alone stands for any lines, a plain text line must be
//   printed as it stands ("..." in it stands for any text).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer } from '../ipc/fakes.mjs';

export const ROOT = path.resolve(new URL('../../..', import.meta.url).pathname);

// ---- reading the README -------------------------------------------------

// The runnable blocks: { line, steps: [{ command, expected: [lines] }] }.
export function runnableBlocks(markdown) {
  const lines = markdown.split('\n');
  const blocks = [];
  for (let i = 0; i < lines.length; i++) {
    const open = /^(`{3,})sh runnable\s*$/.exec(lines[i]);
    if (!open) continue;
    const body = [];
    let j = i + 1;
    while (j < lines.length && lines[j] !== open[1]) body.push(lines[j++]);
    assert.ok(j < lines.length, `README line ${i + 1}: the block is not closed`);
    blocks.push({ line: i + 1, steps: stepsOf(body, i + 2) });
    i = j;
  }
  return blocks;
}

function stepsOf(body, firstLine) {
  const steps = [];
  for (let k = 0; k < body.length; k++) {
    const line = body[k];
    if (line.startsWith('$ ')) {
      const command = [line.slice(2)];
      const doc = /<<-?\s*(['"]?)([A-Za-z_]+)\1/.exec(line);
      if (doc) {
        while (++k < body.length && body[k] !== doc[2]) command.push(body[k]);
        assert.ok(k < body.length, `README line ${firstLine + k}: here-document ${doc[2]} is not closed`);
        command.push(doc[2]);
      }
      while (command[command.length - 1].endsWith('\\') && k + 1 < body.length) command.push(body[++k]);
      steps.push({ command: command.join('\n'), line: firstLine + k, expected: [] });
    } else {
      assert.ok(steps.length, `README line ${firstLine + k}: output before any command`);
      if (line !== '') steps[steps.length - 1].expected.push(line);
    }
  }
  return steps;
}

// An answer line as the README shows it, with "..." for what it leaves out,
// as a JSON value whose objects and arrays say whether they are open.
export function parseShown(text) {
  let at = 0;
  const fail = (why) => { throw new Error(`${why} at ${at} in ${text}`); };
  const space = () => { while (/\s/.test(text[at] ?? '')) at++; };
  const value = () => {
    space();
    const c = text[at];
    if (c === '{' || c === '[') {
      const close = c === '{' ? '}' : ']';
      at++;
      const node = c === '{' ? { kind: 'object', members: [], open: false } : { kind: 'array', items: [], open: false };
      for (;;) {
        space();
        if (text[at] === close) { at++; return node; }
        if (text.startsWith('...', at)) { at += 3; node.open = true; }
        else if (node.kind === 'object') {
          const key = value();
          if (key.kind !== 'string') fail('a member name');
          space();
          if (text[at++] !== ':') fail('a colon');
          node.members.push([key.value, value()]);
        } else node.items.push(value());
        space();
        if (text[at] === ',') at++;
        else if (text[at] !== close) fail('a comma');
      }
    }
    const m = /^("(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|true|false|null)/.exec(text.slice(at));
    if (!m) fail('a value');
    at += m[0].length;
    const v = JSON.parse(m[0]);
    return { kind: v === null ? 'null' : typeof v, value: v };
  };
  const v = value();
  space();
  if (at !== text.length) fail('the end of the line');
  return v;
}

// Where `actual` (parsed JSON) differs in shape from `shown`; null if it does not.
export function shapeMismatch(shown, actual, where = '') {
  const kindOf = (v) => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v);
  if (shown.kind !== kindOf(actual)) return `${where || 'the line'}: ${kindOf(actual)} where the README shows ${shown.kind}`;
  if (shown.kind === 'object') {
    const keys = Object.keys(actual);
    for (const [key, value] of shown.members) {
      if (!(key in actual)) return `${where}: no member "${key}"`;
      const inner = shapeMismatch(value, actual[key], `${where}.${key}`);
      if (inner) return inner;
    }
    if (!shown.open && keys.length !== shown.members.length)
      return `${where || 'the line'}: members ${keys.join(', ')} where the README shows ${shown.members.map((m) => m[0]).join(', ')}`;
  } else if (shown.kind === 'array') {
    if (actual.length < shown.items.length || (!shown.open && actual.length !== shown.items.length))
      return `${where || 'the line'}: ${actual.length} items where the README shows ${shown.items.length}${shown.open ? ' or more' : ''}`;
    for (let i = 0; i < shown.items.length; i++) {
      const inner = shapeMismatch(shown.items[i], actual[i], `${where}[${i}]`);
      if (inner) return inner;
    }
  }
  return null;
}

function isEvent(line) {
  try {
    const v = JSON.parse(line);
    return v !== null && typeof v === 'object' && 'event' in v && 'payload' in v;
  } catch {
    return false;
  }
}

function lineMatches(shown, actual) {
  if (shown.startsWith('{') || shown.startsWith('[')) {
    let value;
    try { value = JSON.parse(actual); } catch { return 'not a JSON line'; }
    return shapeMismatch(parseShown(shown), value);
  }
  const pattern = shown.split('...').map((s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.*');
  return new RegExp(`^${pattern}$`).test(actual) ? null : 'a different text';
}

// Compares what a step printed with what the README shows: null or why not.
export function outputMismatch(expected, printed) {
  let p = 0;
  for (let e = 0; e < expected.length; e++) {
    if (expected[e] === '...') {
      if (e + 1 === expected.length) return null;
      const next = expected[e + 1];
      while (p < printed.length && lineMatches(next, printed[p]) !== null) p++;
      if (p === printed.length) return `no printed line like ${next}`;
      continue;
    }
    for (;;) {
      if (p === printed.length) return `nothing printed where the README shows ${expected[e]}`;
      const why = lineMatches(expected[e], printed[p]);
      if (why === null) break;
      if (!isEvent(printed[p]) || isEvent(expected[e]) && expected[e].includes(JSON.parse(printed[p]).event)) {
        return `${why}:\n  README:  ${expected[e]}\n  printed: ${printed[p]}`;
      }
      p++;
    }
    p++;
  }
  const rest = printed.slice(p).filter((l) => !isEvent(l));
  return rest.length ? `printed but not shown: ${rest[0]}` : null;
}

// ---- the fakes behind the README's addresses --------------------------------

const EDIT_HEAD = 'You propose small line edits';

// A stand-in for a local Ollama: it answers the model list, the capability
// query and every chat; an edit task gets one edit of the sample's "Lamp
// Oil" scene, other tasks a sentence.
async function fakeOllama() {
  return startServer({
    handler: (req, res, body) => {
      res.setHeader('content-type', 'application/json');
      if (req.url === '/api/tags') return res.end(JSON.stringify({ models: [{ name: 'llama3', model: 'llama3' }] }));
      if (req.url === '/api/show') return res.end(JSON.stringify({ capabilities: ['completion'] }));
      const request = JSON.parse(body);
      const system = request.messages[0].content;
      const text = system.startsWith(EDIT_HEAD)
        ? JSON.stringify([{ old: 'began to ring', new: 'rang', why: 'Plainer.' }])
        : 'Mara climbs the tower as the storm comes in.';
      res.setHeader('content-type', 'application/x-ndjson');
      res.write(JSON.stringify({ message: { role: 'assistant', content: text } }) + '\n');
      res.end(JSON.stringify({ message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop', prompt_eval_count: 50, eval_count: 20 }) + '\n');
    },
  });
}

const ARTICLE = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Lighthouses of the North Coast</title></head>
<body><article><h1>Lighthouses of the North Coast</h1><p>The keepers lit the lamps at dusk and trimmed the wicks every four hours through the night.</p>
<p>In a storm the keeper stayed in the lantern room until dawn, and the log recorded every ship that passed.</p></article></body></html>`;

async function fakeWeb() {
  return startServer({
    handler: (req, res) => {
      res.setHeader('content-type', 'text/html; charset=utf-8');
      res.end(ARTICLE);
    },
  });
}

// The pack server with an English thesaurus, signed with a key made for
// this run (the settings file names the key).
async function fakePacks(dir) {
  const key = (f) => path.join(dir, f);
  execFileSync('minisign', ['-G', '-W', '-q', '-p', key('key.pub'), '-s', key('key.sec')], { stdio: 'ignore' });
  const work = fs.mkdtempSync(path.join(dir, 'pack-'));
  fs.writeFileSync(path.join(work, 'thesaurus.json'), JSON.stringify({
    v: 1,
    s: [['v', ['run', 'sprint', 'dash'], 'move fast'], ['n', ['run', 'jog'], 'a short trip']],
    i: { run: [0, 1], sprint: [0] },
  }));
  const zip = key('en-thesaurus_2025.2.zip');
  execFileSync('zip', ['-q', '-X', '-j', zip, path.join(work, 'thesaurus.json')]);
  execFileSync('minisign', ['-S', '-s', key('key.sec'), '-t', 'file:en-thesaurus_2025.2.zip\tversion:2025.2',
    '-m', zip, '-x', zip + '.sig'], { stdio: 'ignore' });
  const signature = Buffer.from(fs.readFileSync(zip + '.sig', 'utf8')).toString('base64');
  const server = await startServer({
    handler: (req, res) => {
      if (req.url === '/packs.json') {
        res.setHeader('content-type', 'application/json');
        return res.end(JSON.stringify({ packs: { 'en-thesaurus': {
          version: '2025.2', url: server.url('/en-thesaurus_2025.2.zip'), signature, bytes: fs.statSync(zip).size } } }));
      }
      if (req.url === '/en-thesaurus_2025.2.zip') return res.end(fs.readFileSync(zip));
      res.statusCode = 404;
      res.end();
    },
  });
  server.pubkey = Buffer.from(fs.readFileSync(key('key.pub'), 'utf8')).toString('base64');
  return server;
}


// Runs one block's steps in bash from the repository's root, with the
// fakes up; answers [{ step, rc, lines }] and bash's standard error.
export async function runBlock(block, { ipc, mcp }) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zazuv-readme-'));
  const ollama = await fakeOllama();
  const web = await fakeWeb();
  const packs = await fakePacks(scratch);
  try {
    const home = path.join(scratch, 'home');
    const tmp = path.join(scratch, 'tmp');
    fs.mkdirSync(home);
    fs.mkdirSync(tmp);
    const settings = path.join(scratch, 'settings.json');
    fs.writeFileSync(settings, JSON.stringify({
      ollama: ollama.url(''), packs_manifest: packs.url('/packs.json'), packs_pubkey: packs.pubkey }));
    const bin = [path.dirname(ipc), path.dirname(mcp)].join(':');
    const env = { ...process.env, HOME: home, TMPDIR: tmp, PATH: `${bin}:${process.env.PATH}`, ZAZUV_TEST_SETTINGS: settings };
    for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'ZAZUV_PROFILE']) delete env[k];
    // The README's addresses, as a reader's machine would answer them, and
    // its paths of the release programs as the programs under test.
    const local = (command) => command
      .replaceAll('build/release/src/ipc/zazuv-ipc', ipc)
      .replaceAll('build/release/src/mcp/zazuv-mcp', mcp)
      .replaceAll('http://127.0.0.1:11434', ollama.url('').replace(/\/$/, ''))
      .replaceAll('https://example.com/', web.url('/'));
    const marker = '@@zazuv-readme-step';
    const script = block.steps.map((s, i) => `echo ${marker} ${i}\n${local(s.command)}\necho ${marker} rc $?`).join('\n');
    // Asynchronous, so that the fakes in this process answer meanwhile.
    const run = await new Promise((resolve) => {
      const child = spawn('bash', ['-c', script], { cwd: ROOT, env, stdio: ['ignore', 'pipe', 'pipe'] });
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (d) => { stdout += d; });
      child.stderr.on('data', (d) => { stderr += d; });
      const timer = setTimeout(() => child.kill('SIGKILL'), 240_000);
      child.on('close', (code, signal) => { clearTimeout(timer); resolve({ stdout, stderr, signal }); });
    });
    const steps = block.steps.map((step) => ({ step, rc: null, lines: [], ran: false }));
    let current = null;
    for (const line of run.stdout.split('\n')) {
      const m = new RegExp(`^${marker} (rc )?(\\d+)$`).exec(line);
      if (m && !m[1]) { current = steps[Number(m[2])]; current.ran = true; }
      else if (m) current.rc = Number(m[2]);
      else if (current && line !== '') current.lines.push(line);
    }
    return { steps, stderr: run.stderr, killed: run.signal };
  } finally {
    await ollama.close();
    await web.close();
    await packs.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}
