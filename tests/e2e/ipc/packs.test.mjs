// Language packs, the personal dictionary, the thesaurus and colour themes
// through zazuv-ipc, against a fake pack server on 127.0.0.1 whose archives
// are signed with the minisign command line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, appDirs, scratch } from './ipc.mjs';
import { startServer, writeTestSettings } from './fakes.mjs';

const dir = scratch('zazuv-packs-e2e-');
execFileSync('minisign', ['-G', '-W', '-q', '-p', path.join(dir, 'key.pub'), '-s', path.join(dir, 'key.sec')],
  { stdio: 'ignore' });
const pubkeyB64 = Buffer.from(fs.readFileSync(path.join(dir, 'key.pub'), 'utf8')).toString('base64');

// A ZIP archive holding `member` with `content`.
function makeZip(name, member, content) {
  const work = fs.mkdtempSync(path.join(dir, 'zip-'));
  fs.writeFileSync(path.join(work, member), content);
  const out = path.join(dir, name);
  fs.rmSync(out, { force: true });
  execFileSync('zip', ['-q', '-X', '-j', out, path.join(work, member)]);
  return out;
}

// Signs `file` (prehashed unless `legacy`), writing `sig`; gives its text.
function sign(file, trusted, { legacy = false, sig = file + '.sig' } = {}) {
  execFileSync('minisign', ['-S', ...(legacy ? ['-l'] : []), '-s', path.join(dir, 'key.sec'), '-t', trusted,
    '-m', file, '-x', sig], { stdio: 'ignore' });
  return fs.readFileSync(sig, 'utf8');
}

const thesaurusJson = JSON.stringify({
  v: 1,
  s: [['v', ['run', 'sprint', 'dash'], 'move fast'], ['n', ['run', 'jog'], 'a short trip', [], [], 'percakapan']],
  i: { run: [0, 1], sprint: [0] },
});
const thesaurusZip = makeZip('en-thesaurus_2025.2.zip', 'thesaurus.json', thesaurusJson);
const thesaurusSig = sign(thesaurusZip, 'timestamp:1\tfile:en-thesaurus_2025.2.zip\tversion:2025.2');

const wasm = Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]);
const grammarOld = makeZip('en-grammar_3.2.0.zip', 'radav_idorov.wasm', wasm);
sign(grammarOld, 'file:en-grammar_3.2.0.zip\tversion:3.2.0');
const grammarNew = makeZip('en-grammar_3.3.0.zip', 'radav_idorov.wasm', Buffer.concat([wasm, Buffer.alloc(200000)]));
const grammarNewSig = sign(grammarNew, 'file:en-grammar_3.3.0.zip\tversion:3.3.0');

// The pack server: the manifest, the thesaurus archive, and a grammar archive
// that stops after its first half until the client goes away.
const srv = await startServer({
  handler: (req, res) => {
    if (req.url === '/packs.json') {
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify({
        packs: {
          'en-thesaurus': { version: '2025.2', url: srv.url('/files/en-thesaurus_2025.2.zip'),
            signature: Buffer.from(thesaurusSig).toString('base64'), bytes: fs.statSync(thesaurusZip).size },
          'en-grammar': { version: '3.3.0', url: srv.url('/files/en-grammar_3.3.0.zip'), signature: grammarNewSig },
          'id-thesaurus': { version: '2026.1', url: 'https://elsewhere.example/id-thesaurus_2026.1.zip',
            signature: 'x' },
          'id-grammar': { version: '1.0.0', url: srv.url('/files/id-grammar_1.0.0.zip'), signature: 'x' },
        },
      }));
    } else if (req.url === '/files/en-thesaurus_2025.2.zip') {
      res.end(fs.readFileSync(thesaurusZip));
    } else if (req.url === '/files/en-grammar_3.3.0.zip') {
      const bytes = fs.readFileSync(grammarNew);
      res.writeHead(200, { 'content-length': bytes.length });
      res.write(bytes.subarray(0, bytes.length >> 1));
    } else if (req.url === '/files/id-grammar_1.0.0.zip') {
      // Announces more than any pack may be, then breaks off.
      res.writeHead(200, { 'content-length': 40000000 });
      res.write('PK');
      setTimeout(() => res.destroy(), 50);
    } else {
      res.statusCode = 404;
      res.end();
    }
  },
});
const settings = writeTestSettings(path.join(dir, 'settings.json'),
  { packs_manifest: srv.url('/packs.json'), packs_pubkey: pubkeyB64 });

function packOf(status, id) {
  return status.packs.find((p) => p.id === id);
}

// Waits for a packs-changed event, from the `from`th event on, whose payload
// satisfies `pred`.
async function packsEvent(ipc, pred, from = 0, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const e = ipc.events.slice(from).find((x) => x.event === 'zazuv://packs-changed' && pred(x.payload));
    if (e) return e.payload;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error('no such packs-changed event');
}

test('packs download, verify, install and serve thesaurus lookups', async () => {
  const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings } });
  const first = await ipc.ok('packs_status');
  assert.deepEqual(first.packs.map((p) => [p.id, p.state]), [
    ['en-thesaurus', 'not_installed'], ['en-grammar', 'not_installed'],
    ['id-thesaurus', 'not_installed'], ['id-grammar', 'not_installed']]);
  assert.deepEqual(Object.keys(first.packs[0]),
    ['id', 'state', 'version', 'available_version', 'installed_bytes', 'download_bytes', 'progress', 'failure']);
  const none = await ipc.ok('thesaurus_lookup', { word: ' run ', lang: 'id' });
  assert.deepEqual(none, { query: 'run', lemma: null, installed: false, lang: 'id', senses: [] });

  const started = ipc.sendTagged('pack_download', { id: 'en-thesaurus' }, 'dl');
  assert.equal((await ipc.waitForTag('dl')).waited, 'dl');
  assert.equal(packOf((await started).ok, 'en-thesaurus').state, 'downloading');
  const done = await packsEvent(ipc, (p) => packOf(p, 'en-thesaurus').state === 'installed');
  const info = packOf(done, 'en-thesaurus');
  assert.equal(info.version, '2025.2');
  assert.equal(info.installed_bytes, fs.statSync(thesaurusZip).size);

  const packsDir = path.join(appDirs(ipc.home).data, 'packs');
  const state = JSON.parse(fs.readFileSync(path.join(packsDir, 'packs.json'), 'utf8'));
  const b3 = execFileSync('b3sum', ['--no-names', path.join(packsDir, 'en-thesaurus.zip')], { encoding: 'utf8' }).trim();
  assert.equal(state.installed['en-thesaurus'].blake3, b3);
  assert.match(state.installed['en-thesaurus'].installed_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00$/);

  const found = await ipc.ok('thesaurus_lookup', { word: 'Running', lang: 'en' });
  assert.equal(found.query, 'Running');
  assert.equal(found.lemma, 'run');
  assert.equal(found.lang, 'en');
  assert.deepEqual(found.senses.map((s) => [s.pos, s.synonyms, s.register]),
    [['n', ['jog'], 'percakapan'], ['v', ['sprint', 'dash'], null]]);

  // An archive address off the manifest's own origin is refused.
  ipc.sendTagged('pack_download', { id: 'id-thesaurus' }, 'id');
  await ipc.waitForTag('id');
  const refused = await packsEvent(ipc, (p) => packOf(p, 'id-thesaurus').state === 'failed');
  assert.equal(packOf(refused, 'id-thesaurus').failure, 'bad_manifest');
  await ipc.ok('pack_download', { id: 'id-grammar' });
  const oversized = await packsEvent(ipc, (p) => packOf(p, 'id-grammar').state === 'failed');
  assert.equal(packOf(oversized, 'id-grammar').failure, 'download');

  assert.equal((await ipc.err('pack_wasm_bytes', { id: 'en-thesaurus' })).message,
    'invalid request: only the grammar pack provides wasm');
  assert.equal((await ipc.err('pack_wasm_bytes', { id: 'en-grammar' })).kind, 'not_found');
  const removed = await ipc.ok('pack_remove', { id: 'en-thesaurus' });
  assert.equal(packOf(removed, 'en-thesaurus').state, 'not_installed');
  assert.equal(fs.existsSync(path.join(packsDir, 'en-thesaurus.zip')), false);
  assert.equal((await ipc.ok('thesaurus_lookup', { word: 'run' })).installed, false);
  assert.equal(await ipc.close(), 0);
});

test('a cancelled update keeps the installed version', async () => {
  const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings } });
  const imported = await ipc.ok('pack_import', { id: 'en-grammar', path: grammarOld });
  assert.equal(packOf(imported, 'en-grammar').version, '3.2.0');
  assert.equal(await ipc.ok('pack_wasm_bytes', { id: 'en-grammar' }), 'AGFzbQEAAAA=');

  const from = ipc.events.length;
  await ipc.ok('pack_download', { id: 'en-grammar' });
  await packsEvent(ipc, (p) => (packOf(p, 'en-grammar').progress?.downloaded ?? 0) > 0, from);
  assert.equal((await ipc.err('pack_remove', { id: 'en-grammar' })).message,
    'invalid request: pack download is in progress');
  const cancelling = await ipc.ok('pack_cancel', { id: 'en-grammar' });
  assert.equal(packOf(cancelling, 'en-grammar').state, 'downloading');
  const ended = await packsEvent(ipc, (p) => packOf(p, 'en-grammar').state === 'installed', from);
  const g = packOf(ended, 'en-grammar');
  assert.equal(g.version, '3.2.0');
  assert.equal(g.failure, null);
  assert.equal(g.available_version, '3.3.0');
  assert.equal(await ipc.ok('pack_wasm_bytes', { id: 'en-grammar' }), 'AGFzbQEAAAA=');

  // Leaving while a transfer hangs stops it instead of waiting for it.
  const again = ipc.events.length;
  await ipc.ok('pack_download', { id: 'en-grammar' });
  await packsEvent(ipc, (p) => (packOf(p, 'en-grammar').progress?.downloaded ?? 0) > 0, again);
  assert.equal(await ipc.close(), 0);
});

// A manifest server that takes the connection and never answers.
test('a manifest fetch that gets no answer ends with pack_cancel and at exit', async () => {
  const silent = await startServer({ handler: () => {} });
  const quiet = writeTestSettings(path.join(dir, 'silent-settings.json'),
    { packs_manifest: silent.url('/packs.json'), packs_pubkey: pubkeyB64 });
  try {
    const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: quiet } });
    const from = ipc.events.length;
    assert.equal(packOf(await ipc.ok('pack_download', { id: 'en-thesaurus' }), 'en-thesaurus').state, 'downloading');
    for (let i = 0; i < 250 && silent.requests.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
    assert.equal(silent.requests.length, 1);
    await ipc.ok('pack_cancel', { id: 'en-thesaurus' });
    const ended = await packsEvent(ipc, (p) => packOf(p, 'en-thesaurus').state !== 'downloading', from, 5000);
    assert.equal(packOf(ended, 'en-thesaurus').state, 'not_installed');
    assert.equal(packOf(ended, 'en-thesaurus').failure, null);

    await ipc.ok('pack_download', { id: 'en-thesaurus' });
    for (let i = 0; i < 250 && silent.requests.length < 2; i++) await new Promise((r) => setTimeout(r, 20));
    assert.equal(silent.requests.length, 2);
    const leaving = Date.now();
    assert.equal(await ipc.close(), 0);
    assert.ok(Date.now() - leaving < 10000, `exit took ${Date.now() - leaving} ms`);
  } finally {
    await silent.close();
  }
});

test('imports refuse what does not verify', async () => {
  const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings } });
  const legacy = sign(thesaurusZip, 'file:en-thesaurus_2025.2.zip\tversion:2025.2',
    { legacy: true, sig: path.join(dir, 'legacy.sig') });
  assert.ok(legacy.length > 0);
  const cases = [
    [{ id: 'en-thesaurus', path: thesaurusZip, signaturePath: path.join(dir, 'legacy.sig') },
      'invalid request: pack signature could not be verified'],
    [{ id: 'id-thesaurus', path: thesaurusZip }, 'invalid request: pack signature could not be verified'],
    [{ id: 'en-thesaurus', path: thesaurusZip, signaturePath: path.join(dir, 'nope.sig') },
      'invalid request: missing signature file (.sig) beside the pack'],
  ];
  for (const [args, message] of cases) assert.equal((await ipc.err('pack_import', args)).message, message);
  assert.match(await ipc.err('pack_import', { id: 'xx', path: thesaurusZip }), /unknown variant/);
  const status = await ipc.ok('packs_status');
  assert.ok(status.packs.every((p) => p.state === 'not_installed'));
  assert.equal(fs.existsSync(path.join(appDirs(ipc.home).data, 'packs', 'packs.json')), false);
  assert.equal(await ipc.close(), 0);
});

test('the Indonesian grammar data comes back checked and in normal form', async () => {
  const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings } });
  const data = {
    stopwords: ['yang'], v: 1, kata_baku: { zat: 'z', apotik: 'apotek' }, kata_baku_phrases: {},
    di_locations: ['rumah'], di_valid_words: ['dia'], di_verbs: ['makan'], pleonasms: [['naik ke atas', 'naik']],
    plural_quantifiers: ['para'], lexical_reduplications: ['kupu-kupu'], dialogue_tags: ['kata'],
    crutch_words: ['sangat'], unknown: 1,
  };
  const zip = makeZip('id-grammar_1.0.0.zip', 'id_grammar.json', JSON.stringify(data));
  sign(zip, 'file:id-grammar_1.0.0.zip\tversion:1.0.0');  // beside it as id-grammar_1.0.0.zip.sig
  assert.equal(packOf(await ipc.ok('pack_import', { id: 'id-grammar', path: zip }), 'id-grammar').state, 'installed');
  const text = await ipc.ok('pack_grammar_json', { id: 'id-grammar' });
  assert.deepEqual(Object.keys(JSON.parse(text)), ['v', 'kata_baku', 'kata_baku_phrases', 'di_locations',
    'di_valid_words', 'di_verbs', 'pleonasms', 'plural_quantifiers', 'lexical_reduplications', 'dialogue_tags',
    'crutch_words', 'stopwords']);
  assert.ok(text.startsWith('{"v":1,"kata_baku":{"apotik":"apotek","zat":"z"},'));
  assert.equal((await ipc.err('pack_grammar_json', { id: 'en-grammar' })).message,
    'invalid request: only the Indonesian grammar pack provides json rules');
  assert.equal(await ipc.close(), 0);
});

test('the personal dictionary and ignored rules', async () => {
  const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings } });
  assert.deepEqual((await ipc.ok('pack_dict_add', { word: '  Paris ' })).custom_words, ['Paris']);
  const again = await ipc.call('pack_dict_add', { word: 'paris' });
  assert.deepEqual(again.ok.custom_words, ['Paris']);
  assert.equal(again.events.length, 0);
  await ipc.ok('pack_dict_add', { word: 'apple' });
  assert.deepEqual((await ipc.ok('pack_dict_remove', { word: 'PARIS' })).custom_words, ['apple']);
  assert.equal((await ipc.err('pack_dict_add', { word: 'x'.repeat(81) })).message,
    'invalid request: invalid dictionary word');
  await ipc.ok('pack_rule_ignore', { rule: 'apple' });
  assert.deepEqual((await ipc.ok('pack_rule_ignore', { rule: 'Zed' })).ignored_rules, ['Zed', 'apple']);
  assert.deepEqual((await ipc.ok('pack_rule_restore', { rule: 'ZED' })).ignored_rules, ['Zed', 'apple']);
  assert.equal((await ipc.err('pack_rule_ignore', { rule: 'é'.repeat(41) })).message,
    'invalid request: invalid rule name');
  const state = JSON.parse(fs.readFileSync(path.join(appDirs(ipc.home).data, 'packs', 'packs.json'), 'utf8'));
  assert.deepEqual(state, { installed: {}, custom_words: ['apple'], ignored_rules: ['Zed', 'apple'] });
  assert.equal(await ipc.close(), 0);
});

test('colour themes are listed, imported and removed', async () => {
  const ipc = Ipc.start();
  const themes = path.join(appDirs(ipc.home).config, 'themes');
  assert.deepEqual(await ipc.ok('themes_list'), { dir: themes, files: [] });
  const src = path.join(dir, 'Dark Café (2).JSON');
  fs.writeFileSync(src, '{"zazuv_theme":1,"id":"dark-cafe"}');
  const stored = await ipc.ok('theme_import', { path: src, replace: false });
  assert.deepEqual(stored, { file: 'dark-cafe-2.json', bytes: 34, text: '{"zazuv_theme":1,"id":"dark-cafe"}', error: null });
  fs.writeFileSync(src, '{"zazuv_theme":1,"id":"dark-cafe-2"}');
  assert.equal((await ipc.err('theme_import', { path: src, replace: false })).kind, 'already_exists');
  await ipc.ok('theme_import', { path: src, replace: true });
  assert.equal(fs.readFileSync(path.join(themes, 'removed', 'dark-cafe-2.json'), 'utf8'),
    '{"zazuv_theme":1,"id":"dark-cafe"}');
  assert.equal((await ipc.err('theme_import', { path: 'rel.json', replace: false })).message,
    "invalid request: the theme file's path must be absolute");
  assert.equal((await ipc.err('theme_remove', { file: '../x.json' })).message,
    'invalid request: not a file of the themes folder');
  // A link chosen as the theme file is refused; a link in the themes folder
  // is written over, never through, and not kept aside in "removed".
  const linked = path.join(dir, 'linked.json');
  fs.rmSync(linked, { force: true });
  fs.symlinkSync(src, linked);
  assert.equal((await ipc.err('theme_import', { path: linked, replace: false })).message, 'invalid request: not a file');
  const outside = path.join(dir, 'outside.json');
  fs.writeFileSync(outside, 'keep me');
  fs.symlinkSync(outside, path.join(themes, 'outside.json'));
  fs.writeFileSync(path.join(dir, 'in-outside.json'), '{}');
  fs.renameSync(path.join(dir, 'in-outside.json'), path.join(dir, 'Outside.json'));
  assert.equal((await ipc.ok('theme_import', { path: path.join(dir, 'Outside.json'), replace: true })).file, 'outside.json');
  assert.equal(fs.readFileSync(outside, 'utf8'), 'keep me');
  assert.equal(fs.lstatSync(path.join(themes, 'outside.json')).isSymbolicLink(), false);
  assert.ok(!fs.existsSync(path.join(themes, 'removed', 'outside.json')));
  await ipc.ok('theme_remove', { file: 'outside.json' });
  assert.deepEqual((await ipc.ok('theme_remove', { file: 'dark-cafe-2.json' })).files, []);
  assert.equal(await ipc.close(), 0);
});

test.after(() => srv.close());
