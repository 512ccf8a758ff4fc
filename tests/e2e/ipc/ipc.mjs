// Drives zazuv-ipc as a separate process for the end-to-end tests.
//
//   const ipc = Ipc.start();                  // a scratch HOME of its own
//   const made = await ipc.ok('project_create', { path, title: 'Book' });
//   const r = await ipc.call('doc_read', {}); // { ok } or { err }, and events
//   assert.equal(r.err, 'invalid args `id` ...');
//   assert.equal(await ipc.close(), 0);
//
// Each call waits for its one answer line; the event lines that arrived
// since the previous answer come back with it in `events` (and all of them
// stay in `ipc.events`).
//
// Tagged requests and wait lines:
//   const pdf = ipc.sendTagged('compile', { preset, path }, 'pdf'); // starts, does not wait
//   await ipc.ok('recent_projects');                                 // answered meanwhile
//   await ipc.waitForEvent('zazuv://compile-progress', { job: 1 });  // { waited } or { err }
//   await ipc.waitForTag('pdf');                                     // { waited: 'pdf' }
//   (await pdf).ok                                                   // or ipc.reply('pdf')
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const EXE = process.env.ZAZUV_IPC;
export const SAMPLE = process.env.ZAZUV_SAMPLE;
assert.ok(EXE && fs.existsSync(EXE), 'ZAZUV_IPC names the built zazuv-ipc');

// A fresh folder under the system's temporary folder, removed at exit.
export function scratch(prefix = 'zazuv-ipc-e2e-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The application's folders below a HOME, as zazuv-ipc finds them.
export function appDirs(home) {
  return {
    config: path.join(home, '.config', 'org.zazuv.desktop'),
    data: path.join(home, '.local', 'share', 'org.zazuv.desktop'),
  };
}

// The body of a Markdown file after its front matter.
export function bodyOf(file) {
  const text = fs.readFileSync(file, 'utf8');
  if (!text.startsWith('---\n')) return text;
  const end = text.indexOf('\n---\n', 3);
  return text.slice(end + 5);
}

// Every process still running when a test file ends is killed, so that a
// failed test never leaves the runner waiting.
const running = new Set();
after(() => {
  for (const child of running) child.kill('SIGKILL');
});

// A new document under `parent` holding `body`; answers its id.
export async function addDoc(ipc, parent, title, body) {
  const node = await ipc.ok('node_create', { parent, kind: 'doc', title });
  const read = await ipc.ok('doc_read', { id: node.id });
  await ipc.ok('doc_write', { id: node.id, body, baseHash: read.hash });
  return node.id;
}

export class Ipc {
  // options.home: the HOME to run under (a scratch one by default);
  // options.env: more environment variables; options.args: program arguments;
  // options.wrap: a command line that runs the program (its path appended).
  static start(options = {}) {
    return new Ipc(options);
  }

  constructor({ home = scratch('zazuv-ipc-home-'), env = {}, args = [], wrap = [] } = {}) {
    this.home = home;
    const childEnv = { ...process.env, HOME: home, ...env };
    delete childEnv.XDG_CONFIG_HOME;
    delete childEnv.XDG_DATA_HOME;
    delete childEnv.ZAZUV_PROFILE;
    Object.assign(childEnv, env);
    const [program, ...before] = [...wrap, EXE];
    this.child = spawn(program, [...before, ...args], { stdio: ['pipe', 'pipe', 'pipe'], env: childEnv });
    this.events = [];
    this.pending = [];
    this.answers = [];
    this.stderr = '';
    this.sinceLast = [];
    this.lines = [];
    this.tagged = new Map();
    let buffer = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      buffer += chunk;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        this.#line(buffer.slice(0, nl));
        buffer = buffer.slice(nl + 1);
      }
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => (this.stderr += chunk));
    this.stderrEnded = new Promise((resolve) => this.child.stderr.on('close', resolve));
    running.add(this.child);
    // A killed process closes its input: writes after that are dropped, and
    // the calls still waiting fail at once.
    this.child.stdin.on('error', () => {});
    this.exited = new Promise((resolve) =>
      this.child.on('exit', (code, signal) => {
        running.delete(this.child);
        for (const p of this.pending.splice(0)) p.fail(new Error(`zazuv-ipc ended (${signal ?? code})`));
        resolve({ code, signal });
      }),
    );
  }

  #line(text) {
    const value = JSON.parse(text);
    this.lines.push(value);
    if ('tag' in value) {
      this.#tagSlot(value.tag).replies.push(value);
      this.#settleTagged();
      return;
    }
    if ('event' in value) {
      this.events.push(value);
      this.sinceLast.push(value);
      return;
    }
    const answer = { ...value, events: this.sinceLast };
    this.sinceLast = [];
    if (this.pending.length) this.pending.shift().done(answer);
    else this.answers.push(answer);
  }

  // Sends one raw line and waits for its answer.
  send(line, ms = 60000) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer to ${line}\n${this.stderr}`)), ms);
      const done = (a) => {
        clearTimeout(timer);
        resolve(a);
      };
      const fail = (e) => {
        clearTimeout(timer);
        reject(e);
      };
      if (this.answers.length) done(this.answers.shift());
      else if (this.child.exitCode !== null || this.child.signalCode !== null) fail(new Error('zazuv-ipc has ended'));
      else this.pending.push({ done, fail });
      this.child.stdin.write(line + '\n');
    });
  }

  call(cmd, args) {
    return this.send(JSON.stringify(args === undefined ? { cmd } : { cmd, args }));
  }

  // The reply of a command that must succeed.
  async ok(cmd, args) {
    const r = await this.call(cmd, args);
    assert.ok('ok' in r, `${cmd} failed: ${JSON.stringify(r.err)}`);
    return r.ok;
  }

  // The error of a command that must fail.
  async err(cmd, args) {
    const r = await this.call(cmd, args);
    assert.ok('err' in r, `${cmd} should fail, answered ${JSON.stringify(r.ok)}`);
    return r.err;
  }

  // Waits until an event of that name has arrived (or the time is up).
  async waitEvent(name, ms = 10000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const e = this.events.find((x) => x.event === name);
      if (e) return e;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`no ${name} event`);
  }

  #tagSlot(tag) {
    const key = JSON.stringify(tag);
    if (!this.tagged.has(key)) this.tagged.set(key, { sent: 0, replies: [], waiting: [] });
    return this.tagged.get(key);
  }

  #settleTagged() {
    for (const slot of this.tagged.values()) {
      slot.waiting = slot.waiting.filter((w) => {
        if (w.index >= slot.replies.length) return true;
        w.done(slot.replies[w.index]);
        return false;
      });
    }
  }

  #tagReply(slot, index, tag, ms) {
    return new Promise((resolve, reject) => {
      if (index < slot.replies.length) return resolve(slot.replies[index]);
      const timer = setTimeout(() => reject(new Error(`no reply for tag ${JSON.stringify(tag)}\n${this.stderr}`)), ms);
      slot.waiting.push({ index, done: (a) => (clearTimeout(timer), resolve(a)) });
    });
  }

  // Sends a request with a tag (a string or an integer): zazuv-ipc starts it
  // and reads on. Gives the promise of its reply line, { tag, ok } or
  // { tag, err }.
  sendTagged(cmd, args, tag, ms = 60000) {
    const slot = this.#tagSlot(tag);
    const index = slot.sent++;
    this.child.stdin.write(JSON.stringify({ cmd, args: args ?? {}, tag }) + '\n');
    return this.#tagReply(slot, index, tag, ms);
  }

  // The reply line of the latest request sent with this tag (at once when it
  // has come already).
  reply(tag, ms = 60000) {
    const slot = this.#tagSlot(tag);
    return this.#tagReply(slot, Math.max(0, slot.sent - 1), tag, ms);
  }

  // Sends a wait line for an event (its payload holding every member of
  // `match`) and gives its answer: { waited: name } or the timeout { err }.
  waitForEvent(name, match, timeoutMs) {
    const wait = { event: name };
    if (match !== undefined) wait.match = match;
    if (timeoutMs !== undefined) wait.timeout_ms = timeoutMs;
    return this.send(JSON.stringify({ wait }), (timeoutMs ?? 30000) + 30000);
  }

  // Sends a wait line for a tagged request's reply: { waited: tag } or the
  // timeout { err }.
  waitForTag(tag, timeoutMs) {
    const wait = { tag };
    if (timeoutMs !== undefined) wait.timeout_ms = timeoutMs;
    return this.send(JSON.stringify({ wait }), (timeoutMs ?? 30000) + 30000);
  }

  // Sends without waiting for the answer (it is kept for a later call).
  post(cmd, args) {
    this.child.stdin.write(JSON.stringify(args === undefined ? { cmd } : { cmd, args }) + '\n');
  }

  // Kills the process at once (SIGKILL) and waits until it is gone.
  async kill() {
    this.child.kill('SIGKILL');
    return this.exited;
  }

  // Ends the input and waits for the exit code. Standard error comes on a
  // pipe of its own that may still deliver after the exit: what it held is
  // in `stderr` then, unless a process the program started holds it open.
  async close() {
    this.child.stdin.end();
    const { code } = await this.exited;
    await Promise.race([this.stderrEnded, new Promise((r) => setTimeout(r, 300))]);
    return code;
  }

  // Standard error may arrive after the reply that followed it, and work
  // the program does on a thread of its own may warn later still: waits up
  // to 10 s for `re` to match before asserting it (a busy two-core machine
  // can leave a thread unscheduled for a good part of a second).
  async stderrMatches(re) {
    for (let i = 0; i < 500 && !re.test(this.stderr); i++) await new Promise((r) => setTimeout(r, 20));
    assert.match(this.stderr, re);
  }
}
