// A fake AI provider on loopback for the end-to-end tests of the AI
// commands: one server speaks every wire format (Anthropic messages, OpenAI
// Responses, chat completions, Gemini, Ollama NDJSON) and the model-list and
// host-list paths. Tests script answers per route and read the captured
// requests (method, url, headers, body). A keyring on a private session bus
// holds the API keys.
//
//   const ca = makeCa(dir);
//   const fake = await startProvider({ ca });               // HTTPS; without ca plain HTTP
//   fake.route('POST /v1/messages', (req, res, body) => sse(res, anthropicEvents('Hi')));
//   const settings = providerSettings(dir, fake, ca);        // the ZAZUV_TEST_SETTINGS file
//   const ring = await startKeyring(dir);                    // ring.env for zazuv-ipc
//   await ring.store('zazuv-ai', 'anthropic', 'sk-test');
//   ...
//   fake.requests.filter((r) => r.url === '/v1/messages')
//   await fake.close(); await ring.stop();
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startServer, writeTestSettings } from './fakes.mjs';
import { appDirs } from './ipc.mjs';

// The standard answers of each format for one text.
export function anthropicEvents(text, { stop = 'end_turn', usage = { input_tokens: 5, output_tokens: 2 } } = {}) {
  return [
    { event: 'message_start', data: { type: 'message_start', message: { usage } } },
    { event: 'content_block_start', data: { type: 'content_block_start', content_block: { type: 'text' } } },
    { event: 'content_block_delta', data: { type: 'content_block_delta', delta: { type: 'text_delta', text } } },
    { event: 'message_delta', data: { type: 'message_delta', delta: { stop_reason: stop }, usage: { output_tokens: 2 } } },
    { event: 'message_stop', data: { type: 'message_stop' } },
  ];
}

export function responsesEvents(text, { complete = true } = {}) {
  const out = [
    { data: { type: 'response.created' } },
    { data: { type: 'response.output_text.delta', delta: text } },
  ];
  if (complete) out.push({ data: { type: 'response.completed', response: { usage: { input_tokens: 5, output_tokens: 2 } } } });
  return out;
}

export function chatEvents(text, { done = true } = {}) {
  const out = [
    { comment: 'OPENROUTER PROCESSING' },
    { data: { choices: [{ delta: { content: text } }] } },
    { data: { choices: [{ delta: {}, finish_reason: 'stop' }], usage: { prompt_tokens: 5, completion_tokens: 2 } } },
  ];
  if (done) out.push({ raw: 'data: [DONE]\n\n' });
  return out;
}

export function geminiEvents(text) {
  return [
    { data: { candidates: [{ content: { parts: [{ text }] }, finishReason: 'STOP' }], usageMetadata: { promptTokenCount: 5, candidatesTokenCount: 2 } } },
  ];
}

export function ollamaLines(text) {
  return [
    { message: { role: 'assistant', content: text } },
    { message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop', prompt_eval_count: 5, eval_count: 2 },
  ];
}

// Writes server-sent events ({ event?, data } objects, { comment }, or { raw }
// text), `gap` ms apart; the response ends after the last unless `hold`.
export function sse(res, events, { gap = 0, status = 200, hold = false } = {}) {
  res.writeHead(status, { 'Content-Type': 'text/event-stream' });
  let i = 0;
  const next = () => {
    if (i >= events.length) {
      if (!hold) res.end();
      return;
    }
    const e = events[i++];
    let chunk;
    if (e.raw !== undefined) chunk = e.raw;
    else if (e.comment !== undefined) chunk = `: ${e.comment}\n\n`;
    else chunk = (e.event ? `event: ${e.event}\n` : '') + `data: ${typeof e.data === 'string' ? e.data : JSON.stringify(e.data)}\n\n`;
    res.write(chunk);
    if (gap) setTimeout(next, gap);
    else next();
  };
  next();
}

export function ndjson(res, lines, { status = 200 } = {}) {
  res.writeHead(status, { 'Content-Type': 'application/x-ndjson' });
  for (const l of lines) res.write(JSON.stringify(l) + '\n');
  res.end();
}

export function json(res, status, value, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
  res.end(typeof value === 'string' ? value : JSON.stringify(value));
}

// One server for every provider. Routes are "METHOD /path" (the path
// without its query); an unscripted route answers 404.
export async function startProvider({ ca = null } = {}) {
  const routes = new Map();
  const srv = await startServer({
    ca,
    handler: (req, res, body) => {
      const p = new URL(req.url, 'http://x').pathname;
      const handler = routes.get(`${req.method} ${p}`);
      if (!handler) return json(res, 404, { error: { message: `no route ${req.method} ${p}` } });
      handler(req, res, body);
    },
  });
  return {
    ...srv,
    route(key, handler) { routes.set(key, handler); },
    unroute(key) { routes.delete(key); },
    // The captured requests of one path (query left out).
    to(p) { return srv.requests.filter((r) => new URL(r.url, 'http://x').pathname === p); },
  };
}

// The ZAZUV_TEST_SETTINGS file pointing every cloud provider at `fake`.
export function providerSettings(dir, fake, ca) {
  const base = fake.url('');
  return writeTestSettings(path.join(dir, 'test-settings.json'), {
    anthropic: base, openai: base, gemini: base, openrouter: base,
    openai_signin: base, openai_issuer: base, ...(ca ? { ca_file: ca.caFile } : {}),
  });
}

// Writes ai.json into the profile of `home` before zazuv-ipc starts.
export function writeAiJson(home, value) {
  const dir = appDirs(home).config;
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'ai.json'), JSON.stringify(value, null, 2) + '\n');
  return path.join(dir, 'ai.json');
}

// A private session bus with an unlocked gnome-keyring; `env` carries the
// bus address for zazuv-ipc.
export async function startKeyring(dir) {
  const home = path.join(dir, 'keyring-home');
  fs.mkdirSync(home, { recursive: true });
  const conf = new URL('./session-bus.conf', import.meta.url).pathname;
  const bus = spawn('dbus-daemon', [`--config-file=${conf}`, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    bus.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    bus.on('exit', () => reject(new Error('dbus-daemon ended')));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: home };
  const ring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'],
    { env, stdio: ['pipe', 'pipe', 'ignore'] });
  ring.stdin.end('pw');
  // It prints its control address once it serves; a secret-tool call before
  // that would make the bus start a second, locked keyring, so there is no
  // short time limit here, however slow a loaded machine makes the start.
  await new Promise((resolve, reject) => {
    let out = '';
    ring.stdout.on('data', (d) => {
      out += d;
      if (out.includes('GNOME_KEYRING_CONTROL')) resolve();
    });
    ring.on('exit', (code) => reject(new Error(`gnome-keyring-daemon ended (${code})`)));
  });
  const storeOnce = (service, account, secret) =>
    execFileSync('secret-tool', ['store', '--label=zazuv test', 'service', service, 'account', account],
      { env, input: secret, stdio: ['pipe', 'ignore', 'pipe'] });
  const lookup = (service, account) => {
    try {
      return execFileSync('secret-tool', ['lookup', 'service', service, 'account', account], { env }).toString();
    } catch {
      return null;
    }
  };
  // The keyring takes a moment to answer on the bus and to make its login
  // collection: wait until a probe entry reads back.
  let ready = false;
  let last;
  for (let i = 0; i < 200 && !ready; i++) {
    try {
      storeOnce('zazuv-probe', 'probe', 'x');
      ready = lookup('zazuv-probe', 'probe') === 'x';
    } catch (e) {
      last = e;
    }
    if (!ready) await new Promise((r) => setTimeout(r, 50));
  }
  if (!ready) throw new Error(`gnome-keyring did not come up: ${last?.stderr ?? 'no entry read back'}`);
  const store = storeOnce;
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    store,
    lookup,
    stop: async () => {
      ring.kill('SIGTERM');
      bus.kill('SIGTERM');
    },
  };
}
