// The AI settings, key and sign-in commands through zazuv-ipc, with the
// keys in a real Secret Service: this file runs inside dbus-run-session and
// starts an unlocked gnome-keyring on that bus; secret-tool reads the
// entries back. Sign-in uses a fake xdg-open first on PATH and a fake
// OpenRouter on loopback.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Ipc, appDirs, scratch } from './ipc.mjs';
import { startServer, writeTestSettings } from './fakes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const work = scratch('zazuv-ai-keys-');
const keyringHome = path.join(work, 'keyring-home');
let keyring;

function lookup(service, account) {
  try {
    return execFileSync('secret-tool', ['lookup', 'service', service, 'account', account], {
      env: { ...process.env, HOME: keyringHome },
      stdio: ['ignore', 'pipe', 'ignore'],
    }).toString();
  } catch {
    return null;
  }
}

before(async () => {
  assert.ok(process.env.DBUS_SESSION_BUS_ADDRESS, 'runs inside dbus-run-session');
  fs.mkdirSync(keyringHome, { recursive: true });
  keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    env: { ...process.env, HOME: keyringHome },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  // The daemon prints its control variables once the unlocked login
  // keyring exists; an entry stored before that finds no collection.
  const started = new Promise((resolve) => {
    let out = '';
    keyring.stdout.on('data', (d) => {
      out += d;
      if (out.includes('GNOME_KEYRING_CONTROL')) resolve();
    });
    keyring.on('exit', resolve);
  });
  keyring.stdin.end('test-password');
  await started;
  // Ready once an entry can be stored.
  let last;
  for (let i = 0; i < 100; i++) {
    try {
      execFileSync('secret-tool', ['store', '--label=probe', 'service', 'zazuv-probe', 'account', 'probe'], {
        env: { ...process.env, HOME: keyringHome },
        input: 'x',
        stdio: ['pipe', 'ignore', 'pipe'],
      });
      return;
    } catch (e) {
      last = e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error(`gnome-keyring did not come up: ${last?.stderr}`);
});

after(() => keyring?.kill('SIGTERM'));

// Every file below `dir`, with its text.
function filesBelow(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesBelow(p));
    else if (entry.isFile()) out.push([p, fs.readFileSync(p, 'latin1')]);
  }
  return out;
}

function assertNoSecret(ipc, secrets) {
  for (const [file, text] of filesBelow(ipc.home))
    for (const s of secrets) assert.ok(!text.includes(s), `${file} holds a key`);
  for (const s of secrets) assert.ok(!ipc.stderr.includes(s), 'stderr holds a key');
  for (const line of ipc.lines) for (const s of secrets) assert.ok(!JSON.stringify(line).includes(s), 'a reply holds a key');
}

const aiJson = (home, profile) =>
  path.join(appDirs(home).config, ...(profile ? ['profiles', profile] : []), 'ai.json');

describe('AI settings and keys', () => {
  test('the overview of a fresh profile, and its ai.json', async () => {
    const ipc = Ipc.start();
    const o = await ipc.ok('ai_overview');
    assert.deepEqual(o.providers.map((p) => p.id), ['anthropic', 'openai', 'gemini', 'openrouter', 'chatgpt', 'ollama', 'custom']);
    assert.deepEqual(o.openrouter, { private: true, pin: null });
    assert.equal(o.model, null);
    assert.deepEqual(o.custom, []);
    const ollama = o.providers.find((p) => p.id === 'ollama');
    assert.equal(ollama.endpoint, 'http://127.0.0.1:11434');
    assert.equal(ollama.cloud, false);
    const file = JSON.parse(fs.readFileSync(aiJson(ipc.home), 'utf8'));
    assert.match(file.host_id, /^[0-9a-f]{32}$/);
    assert.deepEqual(Object.keys(file), ['v', 'host_id', 'model', 'ollama_endpoint', 'keep_fresh', 'custom', 'consents', 'chatgpt']);
    assert.equal(await ipc.close(), 0);
  });

  test('a key goes to the keyring and nowhere else', async () => {
    const ipc = Ipc.start();
    const key = 'sk-e2e-Secret-0001';
    const set = await ipc.ok('ai_key_set', { provider: 'openai', key: `  ${key}  ` });
    assert.equal(set.id, 'openai');
    assert.equal(set.connected, true);
    assert.equal(lookup('zazuv-ai', 'openai'), key);
    const o = await ipc.ok('ai_overview');
    assert.equal(o.providers.find((p) => p.id === 'openai').connected, true);

    const cleared = await ipc.ok('ai_key_clear', { provider: 'openai' });
    assert.equal(cleared.connected, false);
    assert.equal(lookup('zazuv-ai', 'openai'), null);
    // Clearing again is no error.
    assert.equal((await ipc.ok('ai_key_clear', { provider: 'openai' })).connected, false);
    assertNoSecret(ipc, [key]);
    assert.equal(await ipc.close(), 0);
  });

  test('keys that are refused', async () => {
    const ipc = Ipc.start();
    const cases = [
      [{ provider: 'openai', key: 'two words' }, 'invalid request: a key is one word of at most 512 characters'],
      [{ provider: 'openai', key: 'x'.repeat(513) }, 'invalid request: a key is one word of at most 512 characters'],
      [{ provider: 'chatgpt', key: 'k' }, 'invalid request: chatgpt takes no key'],
      [{ provider: 'ollama', key: 'k' }, 'invalid request: ollama takes no key'],
      [{ provider: 'custom', key: 'k' }, 'invalid request: save the endpoint before its key'],
    ];
    for (const [args, message] of cases) assert.deepEqual(await ipc.err('ai_key_set', args), { kind: 'invalid', message });
    const bad = await ipc.err('ai_key_set', { provider: 'nobody', key: 'sk-never-echoed' });
    assert.ok(!JSON.stringify(bad).includes('sk-never-echoed'));
    assert.equal(lookup('zazuv-ai', 'openai'), null);
    assert.equal(await ipc.close(), 0);
  });

  test('the custom endpoint, its key entry and a changed port', async () => {
    const ipc = Ipc.start();
    const endpoint = (base_url, name = 'My box') => ({ patch: { set_endpoint: { name, base_url, format: 'openai_chat' } } });
    const o = await ipc.ok('ai_settings_set', endpoint(' HTTP://127.0.0.1:8080/v1/ '));
    const custom = o.providers.find((p) => p.id === 'custom');
    assert.equal(custom.endpoint, 'http://127.0.0.1:8080/v1');
    assert.equal(custom.request_url, 'http://127.0.0.1:8080/v1/chat/completions');
    assert.equal(custom.cloud, false);
    assert.equal(custom.key_saved, false);
    const id = JSON.parse(fs.readFileSync(aiJson(ipc.home), 'utf8')).endpoints[0].id;
    assert.match(id, /^[0-9a-f]{8}$/);

    const long = 'k'.repeat(1280);
    assert.equal((await ipc.ok('ai_key_set', { provider: 'custom', key: long })).key_saved, true);
    assert.equal(lookup('zazuv-ai', `custom:${id}`), long);
    // A new name keeps id and key; a new port makes a new id and drops the old key.
    await ipc.ok('ai_settings_set', endpoint('http://127.0.0.1:8080/v1', 'Renamed'));
    assert.equal(JSON.parse(fs.readFileSync(aiJson(ipc.home), 'utf8')).endpoints[0].id, id);
    await ipc.ok('ai_settings_set', endpoint('http://127.0.0.1:9090/v1', 'Renamed'));
    const moved = JSON.parse(fs.readFileSync(aiJson(ipc.home), 'utf8')).endpoints[0].id;
    assert.notEqual(moved, id);
    assert.equal(lookup('zazuv-ai', `custom:${id}`), null);

    assert.deepEqual(await ipc.err('ai_settings_set', { patch: { ...endpoint('http://x').patch, remove_endpoint: true } }), {
      kind: 'invalid',
      message: "invalid request: set_endpoint and remove_endpoint can't go together",
    });
    assert.deepEqual(await ipc.err('ai_settings_set', endpoint('http://x/?')), {
      kind: 'invalid',
      message: 'invalid request: the base URL must be http(s)://host[:port][/path] with no query, fragment or user name',
    });
    const removed = await ipc.ok('ai_settings_set', { patch: { remove_endpoint: true } });
    assert.equal(removed.providers.find((p) => p.id === 'custom').connected, false);
    assert.equal(fs.readFileSync(aiJson(ipc.home), 'utf8').includes('"endpoints"'), false);
    assertNoSecret(ipc, [long]);
    assert.equal(await ipc.close(), 0);
  });

  test('profiles keep their keys and settings apart', async () => {
    const home = scratch('zazuv-ai-profile-');
    const work = Ipc.start({ home, env: { ZAZUV_PROFILE: 'work' } });
    await work.ok('ai_key_set', { provider: 'anthropic', key: 'sk-ant-work' });
    await work.ok('ai_settings_set', { patch: { keep_fresh: true } });
    assert.equal(await work.close(), 0);
    assert.equal(lookup('zazuv-ai-work', 'anthropic'), 'sk-ant-work');
    assert.equal(lookup('zazuv-ai', 'anthropic'), null);
    assert.equal(JSON.parse(fs.readFileSync(aiJson(home, 'work'), 'utf8')).keep_fresh, true);

    const plain = Ipc.start({ home });
    const o = await plain.ok('ai_overview');
    assert.equal(o.keep_fresh, false);
    assert.equal(o.providers.find((p) => p.id === 'anthropic').connected, false);
    assert.equal(await plain.close(), 0);
  });

  test('a damaged ai.json is moved aside and a fresh one used', async () => {
    const home = scratch('zazuv-ai-bad-');
    const file = aiJson(home);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, '{"custom": 5, "keep_fresh": true}');
    const ipc = Ipc.start({ home });
    const o = await ipc.ok('ai_overview');
    assert.equal(o.keep_fresh, false);
    const aside = fs.readdirSync(path.dirname(file)).filter((n) => n.startsWith('ai.json.bad-'));
    assert.equal(aside.length, 1);
    assert.equal(fs.readFileSync(path.join(path.dirname(file), aside[0]), 'utf8'), '{"custom": 5, "keep_fresh": true}');
    await ipc.stderrMatches(/ai: ai\.json unreadable: moved aside, starting fresh/);
    assert.equal(await ipc.close(), 0);
  });
});

describe('without a Secret Service', () => {
  test('a key store failure is the keychain error and shows no key', async () => {
    const ipc = Ipc.start({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/zazuv-bus', DISPLAY: '' } });
    const err = await ipc.err('ai_key_set', { provider: 'gemini', key: 'AIza-never-shown' });
    assert.equal(err.kind, 'io');
    assert.match(err.message, /^i\/o error at keychain: the system keychain write failed: /);
    const o = await ipc.ok('ai_overview');
    assert.equal(o.providers.find((p) => p.id === 'gemini').connected, false);
    assertNoSecret(ipc, ['AIza-never-shown']);
    assert.equal(await ipc.close(), 0);
  });
});

describe('OpenRouter sign-in', () => {
  let fake;
  let settings;
  let keyReply = { key: 'sk-or-v1-from-signin' };
  before(async () => {
    fake = await startServer({
      handler: (req, res) => {
        if (req.method === 'POST' && req.url === '/api/v1/auth/keys') {
          res.writeHead(200, { 'Content-Type': 'application/json' });
          res.end(JSON.stringify(keyReply));
        } else {
          res.writeHead(404);
          res.end();
        }
      },
    });
    settings = writeTestSettings(path.join(work, 'settings.json'), { openrouter: fake.url(''), openai_signin: fake.url('') });
  });
  after(() => fake.close());

  const browserEnv = (mode, log) => ({
    PATH: `${path.join(here, 'fake-browser')}:${process.env.PATH}`,
    FAKE_BROWSER_MODE: mode,
    FAKE_BROWSER_LOG: log,
    FAKE_BROWSER_CODE: 'one-time-code',
    ZAZUV_TEST_SETTINGS: settings,
  });

  test('the browser comes back, the code becomes a stored key', async () => {
    const log = path.join(scratch('zazuv-browser-'), 'log');
    const ipc = Ipc.start({ env: browserEnv('wrong-state', log) });
    const r = await ipc.ok('ai_signin', { provider: 'openrouter', job: 5 });
    assert.equal(r.kind, 'ok');
    assert.equal(r.status.id, 'openrouter');
    assert.equal(r.status.connected, true);
    assert.equal(lookup('zazuv-ai', 'openrouter'), 'sk-or-v1-from-signin');
    const lines = fs.readFileSync(log, 'utf8').trim().split('\n');
    assert.match(lines[0], new RegExp(`^open ${fake.url('/auth')}\\?callback_url=http%3A%2F%2Flocalhost%3A\\d+%2Fauth%2Fcallback&code_challenge=[A-Za-z0-9_-]{43}&code_challenge_method=S256&state=[A-Za-z0-9_-]{43}$`));
    assert.deepEqual(lines.slice(1), ['status 404', 'status 400', 'status 200']);
    const exchange = fake.requests.find((q) => q.url === '/api/v1/auth/keys');
    const body = JSON.parse(exchange.body);
    assert.deepEqual(Object.keys(body), ['code', 'code_challenge_method', 'code_verifier']);
    assert.equal(body.code, 'one-time-code');
    assertNoSecret(ipc, ['sk-or-v1-from-signin']);
    assert.equal(await ipc.close(), 0);
  });

  test('an opener that runs the browser in the foreground does not hold up the sign-in', async () => {
    keyReply = { key: 'sk-or-v1-foreground' };
    const log = path.join(scratch('zazuv-browser-'), 'log');
    const ipc = Ipc.start({ env: browserEnv('foreground', log) });
    const r = await ipc.ok('ai_signin', { provider: 'openrouter', job: 6 });
    assert.equal(r.kind, 'ok');
    assert.equal(lookup('zazuv-ai', 'openrouter'), 'sk-or-v1-foreground');
    assert.deepEqual(fs.readFileSync(log, 'utf8').trim().split('\n').slice(1), ['status 404', 'status 200']);
    assert.equal(await ipc.close(), 0);
  });

  test('cancel through a tagged request, a browser that fails, a provider without sign-in', async () => {
    const log = path.join(scratch('zazuv-browser-'), 'log');
    const ipc = Ipc.start({ env: browserEnv('ignore', log) });
    const started = Date.now();
    const running = ipc.sendTagged('ai_signin', { provider: 'openrouter', job: 11 }, 'signin');
    // The browser was opened, then the cancel arrives.
    for (let i = 0; i < 200 && !fs.existsSync(log); i++) await new Promise((r) => setTimeout(r, 25));
    assert.equal(await ipc.ok('ai_signin_cancel', { job: 11 }), null);
    const done = await running;
    assert.deepEqual(done.ok, { kind: 'failed', failure: 'cancelled', detail: null });
    assert.ok(Date.now() - started < 20000);
    await ipc.stderrMatches(/ai: sign-in to openrouter failed: Cancelled/);
    assert.deepEqual(await ipc.err('ai_signin', { provider: 'anthropic', job: 12 }), {
      kind: 'invalid',
      message: 'invalid request: anthropic has no browser sign-in',
    });
    assert.equal(await ipc.close(), 0);

    const failing = Ipc.start({ env: browserEnv('fail', log) });
    assert.deepEqual(await failing.ok('ai_signin', { provider: 'openrouter', job: 1 }), {
      kind: 'failed',
      failure: 'unavailable',
      detail: 'no browser',
    });
    // ChatGPT is not offered in this build of the service.
    assert.deepEqual(await failing.ok('ai_signin', { provider: 'chatgpt', job: 2 }), {
      kind: 'failed',
      failure: 'not_available_yet',
      detail: null,
    });
    assert.equal(await failing.close(), 0);
  });

  test('a key the key rules refuse is not stored', async () => {
    keyReply = { key: 'has a blank' };
    const ipc = Ipc.start({ env: browserEnv('follow', path.join(scratch('zazuv-browser-'), 'log')) });
    await ipc.ok('ai_key_clear', { provider: 'openrouter' });
    assert.deepEqual(await ipc.ok('ai_signin', { provider: 'openrouter', job: 3 }), {
      kind: 'failed',
      failure: 'bad_response',
      detail: 'unusable key',
    });
    assert.equal(lookup('zazuv-ai', 'openrouter'), null);
    const out = await ipc.ok('ai_signout', { provider: 'openrouter' });
    assert.equal(out.revoked, null);
    assert.equal(out.status.connected, false);
    // ChatGPT, never signed in: nothing to withdraw, no request made.
    const before = fake.requests.length;
    const chat = await ipc.ok('ai_signout', { provider: 'chatgpt' });
    assert.equal(chat.revoked, false);
    assert.equal(chat.status.connected, false);
    assert.equal(chat.status.available, false);
    assert.equal(fake.requests.length, before);
    assert.equal(await ipc.close(), 0);
  });
});

// Last in the file: the keyring stays locked afterwards.
describe('a locked keyring', () => {
  test('reads, writes and deletions answer the keychain error, never a missing key', async () => {
    const ipc = Ipc.start();
    await ipc.ok('ai_key_set', { provider: 'gemini', key: 'AIza-locked-away' });
    // secret-tool may crash after it has locked the collection; the lock holds.
    try {
      execFileSync('secret-tool', ['lock', '--collection=login'], { env: { ...process.env, HOME: keyringHome }, stdio: 'ignore' });
    } catch {}
    assert.equal(lookup('zazuv-ai', 'gemini'), null);
    const set = await ipc.err('ai_key_set', { provider: 'gemini', key: 'AIza-second' });
    assert.equal(set.kind, 'io');
    assert.match(set.message, /^i\/o error at keychain: the system keychain write failed: /);
    assert.deepEqual(await ipc.err('ai_key_clear', { provider: 'gemini' }), {
      kind: 'io',
      message: 'i/o error at keychain: the system keychain delete failed: the keyring is locked',
    });
    const o = await ipc.ok('ai_overview');
    assert.equal(o.providers.find((p) => p.id === 'gemini').connected, false);
    await ipc.stderrMatches(/ai: keychain read failed for gemini: io/);
    assertNoSecret(ipc, ['AIza-locked-away', 'AIza-second']);
    assert.equal(await ipc.close(), 0);
  });
});
