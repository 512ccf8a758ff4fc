// A key saved through zazuv-ipc over an entry that another tool (here
// secret-tool, with a schema of its own) stored first: the new key is the
// one read back and sent, and secret-tool finds it too.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Ipc, scratch } from './ipc.mjs';
import {
  startProvider, providerSettings, startKeyring, sse, anthropicEvents, responsesEvents, geminiEvents, chatEvents,
} from './ai_fakes.mjs';

let dir, fake, ring, ipc;
before(async () => {
  dir = scratch('zazuv-ai-key-replace-');
  fake = await startProvider({});
  ring = await startKeyring(dir);
  for (const p of ['anthropic', 'openai', 'gemini', 'openrouter']) ring.store('zazuv-ai', p, `tool-${p}-OLD`);
  ipc = Ipc.start({ home: scratch('zazuv-ai-home-'), env: { ZAZUV_TEST_SETTINGS: providerSettings(dir, fake, null), ...ring.env } });
});
after(async () => {
  await fake.close();
  await ring.stop();
});

test('the key saved last is the key read and sent, whoever stored the entry before', async () => {
  fake.route('POST /v1/messages', (req, res) => sse(res, anthropicEvents('OK')));
  fake.route('POST /v1/responses', (req, res) => sse(res, responsesEvents('OK')));
  fake.route('POST /v1beta/models/gemini-2.5-flash:streamGenerateContent', (req, res) => sse(res, geminiEvents('OK')));
  fake.route('POST /api/v1/chat/completions', (req, res) => sse(res, chatEvents('OK')));
  const cases = [
    ['anthropic', 'claude-haiku-4-5', '/v1/messages', (h) => h['x-api-key']],
    ['openai', 'gpt-5', '/v1/responses', (h) => h.authorization],
    ['gemini', 'gemini-2.5-flash', '/v1beta/models/gemini-2.5-flash:streamGenerateContent', (h) => h['x-goog-api-key']],
    ['openrouter', 'x/y', '/api/v1/chat/completions', (h) => h.authorization],
  ];
  for (const [provider, model, p, keyOf] of cases) {
    for (const key of [`${provider}-NEW-1`, `${provider}-NEW-2`]) {
      await ipc.ok('ai_key_set', { provider, key });
      assert.equal(ring.lookup('zazuv-ai', provider), key, provider);
      assert.equal((await ipc.ok('ai_test', { model: { provider, model } })).kind, 'ok', provider);
      assert.ok(keyOf(fake.to(p).at(-1).headers).endsWith(key), provider);
    }
    await ipc.ok('ai_key_clear', { provider });
    assert.equal(ring.lookup('zazuv-ai', provider), null, provider);
  }
  assert.equal(await ipc.close(), 0);
});
