// Starts the real zazuv under the display and session bus the test runs
// in, with the test build's smoke switch: once the page has reported over
// the command channel, the program writes report.json and window.png into
// its smoke folder and keeps running until a file "quit" appears there.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const EXE = process.env.ZAZUV_DESKTOP;
export const SAMPLE = process.env.ZAZUV_SAMPLE;
assert.ok(EXE && fs.existsSync(EXE), 'ZAZUV_DESKTOP names the built zazuv');

export function scratch(prefix = 'zazuv-desktop-e2e-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

export function configDir(home, profile) {
  const base = path.join(home, '.config', 'org.zazuv.desktop');
  return profile ? path.join(base, 'profiles', profile) : base;
}

const running = new Set();
after(() => {
  for (const child of running) child.kill('SIGKILL');
});

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(test, what, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = test();
    if (v) return v;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export class Desktop {
  // home: the HOME to run under; profile: ZAZUV_PROFILE, when set; args:
  // program arguments (which the program ignores); smoke: false for a
  // start that is expected to hand over at once.
  // calls: the test hook's list of {name, args}, sent by the page in turn.
  // probes: when given, the page runs its self-test (refused and unknown
  // calls, the security policy, a timed round trip) and also fetches each
  // address of probes.fetch.
  // env: more environment variables.
  constructor({ home, profile, args = [], smoke = true, calls, probes, env: extra = {} }) {
    this.dir = smoke ? scratch('zazuv-smoke-') : null;
    if (calls) fs.writeFileSync(path.join(this.dir, 'calls.json'), JSON.stringify(calls));
    if (probes) fs.writeFileSync(path.join(this.dir, 'probes.json'), JSON.stringify(probes));
    const env = { ...process.env, HOME: home };
    delete env.XDG_CONFIG_HOME;
    delete env.XDG_DATA_HOME;
    delete env.ZAZUV_PROFILE;
    if (profile !== undefined) env.ZAZUV_PROFILE = profile;
    if (this.dir) env.ZAZUV_TEST_SMOKE = this.dir;
    Object.assign(env, extra);
    this.child = spawn(EXE, args, { stdio: ['ignore', 'pipe', 'pipe'], env });
    running.add(this.child);
    this.stderr = '';
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.child.stdout.resume();
    const ended = new Promise((resolve) => this.child.on('exit', (code, signal) => {
      running.delete(this.child);
      resolve(code ?? signal);
    }));
    this.exited = false;
    ended.then(() => { this.exited = true; });
    // Standard error is a pipe of its own that may still deliver after the
    // exit: `exit` gives the status once it has closed too, so that what the
    // program printed is all in `stderr`, unless a web process it started
    // holds the pipe open a while.
    const stderrEnded = new Promise((resolve) => this.child.stderr.on('close', resolve));
    this.exit = ended.then(async (status) => {
      await Promise.race([stderrEnded, sleep(300)]);
      return status;
    });
  }

  file(name) { return path.join(this.dir, name); }

  async report() {
    await waitFor(() => fs.existsSync(this.file('report.json')) || this.exited, 'the page report');
    assert.ok(!this.exited, `zazuv ended before the page reported:\n${this.stderr}`);
    return JSON.parse(fs.readFileSync(this.file('report.json'), 'utf8'));
  }

  // The answers of the calls, one {ok} or {err} each, in their order.
  async answers() {
    await waitFor(() => fs.existsSync(this.file('answers.json')) || this.exited, 'the answers of the calls');
    assert.ok(!this.exited, `zazuv ended before the calls were answered:\n${this.stderr}`);
    return JSON.parse(fs.readFileSync(this.file('answers.json'), 'utf8'));
  }

  async quit() {
    fs.writeFileSync(this.file('quit'), '');
    return this.exit;
  }
}

// The lines of a JSON-lines file the program writes into its smoke folder
// whole so far (none while it does not exist).
export function jsonLines(d, name) {
  const file = d.file(name);
  if (!fs.existsSync(file)) return [];
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  lines.pop(); // empty, or a line still being written
  return lines.map((l) => JSON.parse(l));
}

// The colour of one pixel and the size of a PNG, read by ImageMagick.
export function pixelAndSize(png, x, y) {
  return execFileSync('identify', ['-format', `%[pixel:p{${x},${y}}] %wx%h`, png], { encoding: 'utf8' }).trim();
}

// Runs the calls in a fresh start under HOME, then quits; the answers.
export async function callsIn(home, calls, { profile, env, whileRunning } = {}) {
  const d = new Desktop({ home, profile, calls, env });
  let answers;
  try {
    answers = await d.answers();
    if (whileRunning) await whileRunning(d, answers);
  } finally {
    // A second start would only hand over to a window left running.
    const code = await d.quit();
    if (answers) assert.equal(code, 0, d.stderr);
  }
  assert.equal(answers.length, calls.length);
  return answers;
}
