// The model commands through zazuv-ipc against a fake provider on loopback
// (HTTPS with a CA made for the run) speaking every wire format, with the
// API keys in a keyring on a private session bus: ai_test for each provider
// kind, model lists, OpenRouter hosts, the error statuses, streams that
// break off, and no key text in the profile or on stderr.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';
import { makeCa } from './fakes.mjs';
import {
  startProvider, providerSettings, startKeyring, writeAiJson, sse, ndjson, json,
  anthropicEvents, responsesEvents, chatEvents, geminiEvents, ollamaLines,
} from './ai_fakes.mjs';

const KEYS = { anthropic: 'sk-ant-SECRET1', openai: 'sk-oai-SECRET2', gemini: 'gm-SECRET3', openrouter: 'sk-or-SECRET4' };
const CUSTOM_KEY = 'cu-SECRET5';

let dir, ca, fake, ring, ipc, aiJson;

function baseAiJson(extra = {}) {
  return {
    v: 1, host_id: '0123456789abcdef0123456789abcdef', model: null,
    ollama_endpoint: fake.url('').replace(/\/$/, ''),
    keep_fresh: false, custom: [{ provider: 'openai', id: 'my-tuned', context: 64000 }], consents: {}, chatgpt: null,
    endpoints: [{ id: 'c0ffee00', name: 'Mine', base_url: fake.url('/custom'), format: 'openai_chat' }],
    ...extra,
  };
}

function bodyOf(p) {
  const all = fake.to(p);
  return JSON.parse(all[all.length - 1].body);
}

before(async () => {
  dir = scratch('zazuv-ai-models-');
  ca = makeCa(dir);
  fake = await startProvider({ ca });
  ring = await startKeyring(dir);
  for (const [p, k] of Object.entries(KEYS)) ring.store('zazuv-ai', p, k);
  ring.store('zazuv-ai', 'custom:c0ffee00', CUSTOM_KEY);
  const home = scratch('zazuv-ai-home-');
  aiJson = writeAiJson(home, baseAiJson());
  ipc = Ipc.start({ home, env: { ZAZUV_TEST_SETTINGS: providerSettings(dir, fake, ca), ...ring.env } });
});

after(async () => {
  await fake.close();
  await ring.stop();
});

describe('ai_test', () => {
  test('succeeds against each provider kind with its wire format and credential', async () => {
    fake.route('POST /v1/messages', (req, res) => sse(res, [{ event: 'ping', data: { type: 'ping' } }, ...anthropicEvents('OK')]));
    fake.route('POST /v1/responses', (req, res) => sse(res, responsesEvents('OK')));
    fake.route('POST /v1beta/models/gemini-2.5-flash:streamGenerateContent', (req, res) => sse(res, geminiEvents('OK')));
    fake.route('POST /api/v1/chat/completions', (req, res) => sse(res, chatEvents('OK')));
    fake.route('POST /api/chat', (req, res) => ndjson(res, ollamaLines('OK')));
    fake.route('POST /api/show', (req, res) => json(res, 200, { capabilities: ['completion'] }));
    fake.route('POST /custom/chat/completions', (req, res) =>
      json(res, 200, { choices: [{ message: { content: 'Sure, OK' }, finish_reason: 'stop' }] }, { 'Content-Type': 'application/json; charset=utf-8' }));
    const cases = [
      ['anthropic', 'claude-haiku-4-5', '/v1/messages', (h) => h['x-api-key'] === KEYS.anthropic && h['anthropic-version'] === '2023-06-01'],
      ['openai', 'gpt-5-mini', '/v1/responses', (h) => h.authorization === `Bearer ${KEYS.openai}`],
      ['gemini', 'gemini-2.5-flash', '/v1beta/models/gemini-2.5-flash:streamGenerateContent', (h) => h['x-goog-api-key'] === KEYS.gemini],
      ['openrouter', 'openai/gpt-5-mini', '/api/v1/chat/completions', (h) => h.authorization === `Bearer ${KEYS.openrouter}` && h['x-title'] === 'Zazuv'],
      ['ollama', 'llama3.2', '/api/chat', (h) => !('authorization' in h)],
      ['custom', 'local-model', '/custom/chat/completions', (h) => h.authorization === `Bearer ${CUSTOM_KEY}`],
    ];
    for (const [provider, model, p, headersOk] of cases) {
      const r = await ipc.ok('ai_test', { model: { provider, model } });
      assert.equal(r.kind, 'ok', `${provider}: ${JSON.stringify(r)}`);
      assert.equal(r.model, model);
      assert.equal(typeof r.ms, 'number');
      const sent = fake.to(p).at(-1);
      assert.ok(headersOk(sent.headers), `${provider} headers ${JSON.stringify(sent.headers)}`);
      const body = JSON.parse(sent.body);
      if (provider !== 'gemini') assert.equal(body.stream, true, provider);
      assert.ok(JSON.stringify(body).includes('Reply with the single word OK.'), provider);
    }
    // Gemini keeps its key out of the address.
    assert.ok(!fake.to('/v1beta/models/gemini-2.5-flash:streamGenerateContent').at(-1).url.includes(KEYS.gemini));
    // OpenRouter asks for private (zero-retention) routing by default.
    assert.deepEqual(bodyOf('/api/v1/chat/completions').provider, { zdr: true });
  });

  test('a custom Anthropic-compatible endpoint streams its answer', async () => {
    writeAiJson(ipc.home, baseAiJson({ endpoints: [{ id: 'c0ffee00', name: 'Mine', base_url: fake.url('/anth/v1'), format: 'anthropic_messages' }] }));
    fake.route('POST /anth/v1/messages', (req, res) => sse(res, anthropicEvents('OK')));
    const r = await ipc.ok('ai_test', { model: { provider: 'custom', model: 'm' } });
    assert.equal(r.kind, 'ok', JSON.stringify(r));
    const sent = fake.to('/anth/v1/messages').at(-1);
    assert.equal(sent.headers['x-api-key'], CUSTOM_KEY);
    writeAiJson(ipc.home, baseAiJson());
  });

  test('ChatGPT is not available yet, and nothing is sent', async () => {
    const before = fake.requests.length;
    const r = await ipc.ok('ai_test', { model: { provider: 'chatgpt', model: 'gpt-5' } });
    assert.deepEqual(r, { kind: 'failed', failure: 'not_available_yet', detail: null });
    assert.equal(fake.requests.length, before);
  });

  test('error statuses, a retry after a pause, and streams that break off', async () => {
    const failed = async (provider, model) => {
      const r = await ipc.ok('ai_test', { model: { provider, model } });
      assert.equal(r.kind, 'failed', JSON.stringify(r));
      return [r.failure, r.detail];
    };
    fake.route('POST /v1/messages', (req, res) => json(res, 401, { type: 'error', error: { type: 'authentication_error', message: 'bad key' } }));
    assert.deepEqual(await failed('anthropic', 'claude-haiku-4-5'), ['auth_failed', 'HTTP 401 authentication_error']);

    fake.route('POST /v1/messages', (req, res) => { res.writeHead(503); res.end('<html>down</html>'); });
    assert.deepEqual(await failed('anthropic', 'claude-haiku-4-5'), ['unavailable', 'HTTP 503']);

    fake.route('POST /v1/messages', (req, res) => json(res, 400, { error: { type: 'invalid_request_error', message: 'prompt is too long: 9 tokens' } }));
    assert.equal((await failed('anthropic', 'claude-haiku-4-5'))[0], 'context_too_long');

    let calls = 0;
    fake.route('POST /v1/responses', (req, res) => {
      calls += 1;
      if (calls === 1) return json(res, 429, { error: { code: 'rate_limit_exceeded' } }, { 'Retry-After': '1' });
      sse(res, responsesEvents('OK'));
    });
    const r = await ipc.ok('ai_test', { model: { provider: 'openai', model: 'gpt-5' } });
    assert.equal(r.kind, 'ok');
    assert.equal(calls, 2);

    fake.route('POST /v1/responses', (req, res) => sse(res, responsesEvents('half', { complete: false })));
    assert.deepEqual(await failed('openai', 'gpt-5'), ['bad_response', 'the stream ended early']);

    fake.route('POST /v1/responses', (req, res) => sse(res, [{ data: '{"type":"response.output_text.delta",' }]));
    assert.deepEqual(await failed('openai', 'gpt-5'), ['bad_response', 'not JSON']);

    // OpenRouter's stream may end with a finish reason and no [DONE].
    fake.route('POST /api/v1/chat/completions', (req, res) => sse(res, chatEvents('OK', { done: false })));
    assert.equal((await ipc.ok('ai_test', { model: { provider: 'openrouter', model: 'x/y' } })).kind, 'ok');

    for (const blank of ['  ', '\u3000\u2003\n', '\u00a0']) {
      fake.route('POST /api/chat', (req, res) => ndjson(res, [{ message: { content: blank }, done: true }]));
      assert.deepEqual(await failed('ollama', 'llama3.2'), ['bad_response', 'an empty answer'], JSON.stringify(blank));
    }

    fake.route('POST /api/chat', (req, res) => json(res, 404, { error: "model 'nope' not found" }));
    assert.equal((await failed('ollama', 'nope'))[0], 'model_not_found');
  });

  test('a reasoning refusal is retried without the reasoning field', async () => {
    fake.route('POST /v1/responses', (req, res, body) => {
      if (JSON.parse(body).reasoning) return json(res, 400, { error: { param: 'reasoning.effort', message: 'unsupported' } });
      sse(res, responsesEvents('OK'));
    });
    const before = fake.to('/v1/responses').length;
    assert.equal((await ipc.ok('ai_test', { model: { provider: 'openai', model: 'gpt-5-mini' } })).kind, 'ok');
    const sent = fake.to('/v1/responses').slice(before).map((r) => JSON.parse(r.body));
    assert.equal(sent.length, 2);
    assert.equal(sent[0].reasoning.effort, 'low');
    assert.equal(sent[1].reasoning, undefined);
    await ipc.stderrMatches(/ai: Openai: without its reasoning field after HTTP 400/);
  });
});

describe('ai_models', () => {
  test('reads each provider list, caches it, and refreshes on request', async () => {
    fake.route('GET /v1/models', (req, res) => {
      if (req.headers['x-api-key']) {
        return json(res, 200, { data: [{ id: 'claude-new', display_name: 'Claude New', max_input_tokens: 500000 }, { display_name: 'no id' }] });
      }
      json(res, 200, { data: [{ id: 'gpt-5' }, { id: 'text-embedding-3' }, { id: 'gpt-4o-realtime' }, { id: 'a-model' }] });
    });
    const a = await ipc.ok('ai_models', { provider: 'anthropic', refresh: false });
    assert.deepEqual(a, { provider: 'anthropic', models: [{ id: 'claude-new', label: 'Claude New', context: 500000, source: 'provider' }], failure: null });
    const count = fake.to('/v1/models').length;
    await ipc.ok('ai_models', { provider: 'anthropic', refresh: false });
    assert.equal(fake.to('/v1/models').length, count);
    await ipc.ok('ai_models', { provider: 'anthropic', refresh: true });
    assert.equal(fake.to('/v1/models').length, count + 1);

    const o = await ipc.ok('ai_models', { provider: 'openai', refresh: true });
    assert.deepEqual(o.models.map((m) => [m.id, m.context, m.source]),
      [['a-model', null, 'provider'], ['gpt-5', 400000, 'provider'], ['my-tuned', 64000, 'custom']]);

    fake.route('GET /v1beta/models', (req, res) => json(res, 200, { models: [
      { name: 'models/gemini-2.5-pro', displayName: 'Gemini 2.5 Pro', inputTokenLimit: 1048576, supportedGenerationMethods: ['generateContent'] },
      { name: 'models/embedding-001', supportedGenerationMethods: ['embedContent'] }] }));
    const g = await ipc.ok('ai_models', { provider: 'gemini', refresh: true });
    assert.deepEqual(g.models, [{ id: 'gemini-2.5-pro', label: 'Gemini 2.5 Pro', context: 1048576, source: 'provider' }]);
    assert.equal(new URL(fake.to('/v1beta/models').at(-1).url, 'http://x').searchParams.get('pageSize'), '1000');

    fake.route('GET /api/tags', (req, res) => json(res, 200, { models: [{ name: 'qwen3:8b' }, { name: 'llama3.2:latest' }] }));
    const l = await ipc.ok('ai_models', { provider: 'ollama', refresh: true });
    assert.deepEqual(l.models.map((m) => [m.id, m.context]), [['qwen3:8b', 32768], ['llama3.2:latest', 131072]]);
  });

  test('a failed fetch falls back to the catalogue; a custom endpoint without a list gives none', async () => {
    fake.route('GET /v1/models', (req, res) => json(res, 401, { error: { code: 'invalid_api_key' } }));
    const o = await ipc.ok('ai_models', { provider: 'openai', refresh: true });
    assert.equal(o.failure, 'auth_failed');
    assert.deepEqual(o.models.map((m) => [m.id, m.source]), [['gpt-5-mini', 'catalogue'], ['gpt-5', 'catalogue'], ['my-tuned', 'custom']]);

    fake.route('GET /api/v1/models', (req, res) => { res.writeHead(200); res.end('not json'); });
    const r = await ipc.ok('ai_models', { provider: 'openrouter', refresh: true });
    assert.equal(r.failure, 'bad_response');
    assert.equal(r.models[0].source, 'catalogue');

    const c = await ipc.ok('ai_models', { provider: 'custom', refresh: true });  // /custom/models is not routed: 404
    assert.deepEqual(c, { provider: 'custom', models: [], failure: null });
    assert.equal(fake.to('/custom/models').at(-1).headers.authorization, `Bearer ${CUSTOM_KEY}`);
    // That empty list is kept: asking again without refresh sends nothing.
    const asked = fake.to('/custom/models').length;
    assert.deepEqual(await ipc.ok('ai_models', { provider: 'custom', refresh: false }), c);
    assert.equal(fake.to('/custom/models').length, asked);

    const cg = await ipc.ok('ai_models', { provider: 'chatgpt', refresh: true });
    assert.equal(cg.failure, 'not_available_yet');
  });
});

describe('ai_openrouter_hosts', () => {
  test('lists hosts marked by the zero-retention list; a bad id sends nothing', async () => {
    fake.route('GET /api/v1/endpoints/zdr', (req, res) => json(res, 200, { data: [{ model_id: 'vendor/model', tag: 'alpha/fp8' }] }));
    fake.route('GET /api/v1/models/vendor/model/endpoints', (req, res) => json(res, 200, { data: { endpoints: [
      { tag: 'alpha/fp8', provider_name: 'Alpha' }, { tag: 'beta' }, { tag: 'alpha/int4', provider_name: 'Alpha again' }] } }));
    const r = await ipc.ok('ai_openrouter_hosts', { model: 'vendor/model' });
    assert.deepEqual(r, { hosts: [{ host: 'alpha', label: 'Alpha', zdr: true }, { host: 'beta', label: 'beta', zdr: false }], zdr_known: true, failure: null });
    assert.equal(fake.to('/api/v1/models/vendor/model/endpoints').at(-1).headers['x-title'], 'Zazuv');

    fake.unroute('GET /api/v1/endpoints/zdr');
    const noZdr = await ipc.ok('ai_openrouter_hosts', { model: 'vendor/model' });
    assert.equal(noZdr.zdr_known, false);
    assert.equal(noZdr.hosts.length, 2);

    const before = fake.requests.length;
    for (const model of ['a//b', 'a/../b']) {
      assert.deepEqual(await ipc.ok('ai_openrouter_hosts', { model }), { hosts: [], zdr_known: false, failure: 'model_not_found' });
    }
    assert.equal(fake.requests.length, before);
  });
});

test('a profile reads its own ai.json and its own keys', async () => {
  ring.store('zazuv-ai-work', 'openai', 'sk-work-SECRET6');
  const home = scratch('zazuv-ai-profile-');
  const profileDir = path.join(home, '.config', 'org.zazuv.desktop', 'profiles', 'work');
  fs.mkdirSync(profileDir, { recursive: true });
  fs.writeFileSync(path.join(profileDir, 'ai.json'), JSON.stringify(baseAiJson({ custom: [{ provider: 'openai', id: 'work-only', context: null }] })));
  fake.route('GET /v1/models', (req, res) => json(res, 200, { data: [{ id: 'gpt-5' }] }));
  const work = Ipc.start({ home, env: { ZAZUV_TEST_SETTINGS: providerSettings(dir, fake, ca), ZAZUV_PROFILE: 'work', ...ring.env } });
  const r = await work.ok('ai_models', { provider: 'openai', refresh: true });
  assert.deepEqual(r.models.map((m) => m.id), ['gpt-5', 'work-only']);
  assert.equal(r.failure, null);
  assert.equal(fake.to('/v1/models').at(-1).headers.authorization, 'Bearer sk-work-SECRET6');
  assert.equal(await work.close(), 0, work.stderr);
  assert.ok(!work.stderr.includes('sk-work-SECRET6'));
});

test('without an app data folder the AI commands fail with its reason', async () => {
  const bare = Ipc.start({ env: { HOME: '', XDG_CONFIG_HOME: '' } });
  const err = await bare.err('ai_models', { provider: 'openai', refresh: false });
  assert.equal(err.kind, 'io');
  assert.match(err.message, /app data: no app data folder: HOME is not set$/);
  assert.equal(await bare.close(), 0);
});

test('bad arguments are refused', async () => {
  const e = await ipc.err('ai_models', { provider: 'nobody', refresh: false });
  assert.match(String(e), /invalid args `provider`/);
  const m = await ipc.err('ai_test', {});
  assert.match(String(e) + String(m), /`model`/);
});

test('the session ends cleanly and no key is in the profile or on stderr', async () => {
  const code = await ipc.close();
  const stderr = ipc.stderr;
  assert.equal(code, 0, stderr.slice(-3000));
  const secrets = [...Object.values(KEYS), CUSTOM_KEY];
  for (const s of secrets) assert.ok(!stderr.includes(s), `stderr holds ${s}`);
  const walk = (d) => fs.readdirSync(d, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? walk(path.join(d, e.name)) : [path.join(d, e.name)]);
  const files = walk(ipc.home);
  assert.ok(files.some((f) => f.endsWith('ai.json')));
  for (const f of files) {
    const text = fs.readFileSync(f, 'latin1');
    for (const s of secrets) assert.ok(!text.includes(s), `${f} holds ${s}`);
  }
});
