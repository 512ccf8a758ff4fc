// The web clip commands through zazuv-ipc against fake pages on loopback:
// an article with its pictures, files by type, the size and redirect
// limits, a public page redirected into the local network through a
// loopback proxy, the desktop's proxy setting (GNOME's, read through
// libproxy), cancel of a running clip, and the text clip.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { Ipc, scratch } from './ipc.mjs';

const NONE = { kind: 'no_project', message: 'no project is open' };
const PAGE_LIMIT = 10485760;

// A 1x1 PNG, made here so that the fake needs no files.
function png() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
  const idat = zlib.deflateSync(Buffer.from([0, 200, 30, 30]));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', idat), chunk('IEND', Buffer.alloc(0))]);
}

const words = (n) => Array.from({ length: n }, (_, i) => `word${i}`).join(' ');
const article = (extra = '') =>
  `<html><head><title>A Fake Article</title><meta name="author" content="Ana Ruiz"></head>` +
  `<body><article><p>${words(120)}.</p>${extra}</article></body></html>`;

// One server answers direct requests and, as the proxy, requests for any
// host (the request line then holds the whole address).
let server;
let port;
let slowStarted;
const routes = new Map();
// The request targets as they came: a whole address when sent as to a proxy.
const seen = [];
function route(pathname, handler) { routes.set(pathname, handler); }

before(async () => {
  server = http.createServer((req, res) => {
    seen.push(req.url);
    const url = new URL(req.url, `http://${req.headers.host}`);
    const local = url.hostname === '127.0.0.1' || url.hostname === 'localhost';
    const key = local ? url.pathname : `${url.host}${url.pathname}`;
    const handler = routes.get(key);
    if (!handler) {
      res.writeHead(404);
      res.end('none');
      return;
    }
    handler(req, res, url);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
  const local = `http://127.0.0.1:${port}`;
  const send = (type, body) => (req, res) => {
    res.writeHead(200, { 'Content-Type': type });
    res.end(body);
  };
  route('/article', send('text/html; charset=utf-8', article(`<p><img src="/pic.png" alt="the pic"> <img src="/nope.png"></p>`)));
  route('/pic.png', send('image/png', png()));
  route('/big.html', send('text/html', Buffer.alloc(PAGE_LIMIT + 1, 0x20)));
  route('/exact.html', send('text/html', Buffer.concat([Buffer.from(article()), Buffer.alloc(PAGE_LIMIT - Buffer.byteLength(article()), 0x20)])));
  route('/big.pdf', send('application/pdf', Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(PAGE_LIMIT + 1 - 9, 0x41)])));
  for (let i = 1; i <= 6; i++) {
    route(`/hop${i}`, (req, res) => {
      res.writeHead(302, { Location: i === 6 ? '/article' : `/hop${i + 1}` });
      res.end();
    });
  }
  route('public.example/page', (req, res) => {
    res.writeHead(302, { Location: `${local}/article` });
    res.end();
  });
  route('desktop.example/article', send('text/html; charset=utf-8', article()));
  route('/to-localhost', (req, res) => {
    res.writeHead(302, { Location: `http://localhost:${port}/article` });
    res.end();
  });
  route('/to-loopback', (req, res) => {
    res.writeHead(302, { Location: `${local}/article` });
    res.end();
  });
  route('/slow', (req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.write('<html><body>' + ' '.repeat(70000));
    slowStarted?.();
    const timer = setInterval(() => res.write(' '.repeat(70000)), 50);
    res.on('close', () => clearInterval(timer));
  });
});

after(() => server.close());

async function openBook(env = {}) {
  const work = scratch();
  const ipc = Ipc.start({ home: path.join(work, 'home'), env: { no_proxy: '', NO_PROXY: '', ...env } });
  const root = path.join(work, 'book');
  await ipc.ok('project_create', { path: root, title: 'Clips' });
  return { ipc, root };
}

const failed = (reason, detail = null) => ({ kind: 'failed', reason, detail });
const ls = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []);

describe('web clip commands', () => {
  test('need an open project', async () => {
    const ipc = Ipc.start();
    assert.deepEqual(await ipc.err('web_clip', { url: 'http://127.0.0.1:1/', images: true, job: 1 }), NONE);
    assert.deepEqual(await ipc.err('web_clip_cancel', { job: 1 }), NONE);
    assert.deepEqual(await ipc.err('web_clip_text', { url: '', title: '', text: 'x' }), NONE);
    assert.equal(await ipc.close(), 0);
  });

  test('clip an article with its pictures into the research folder', async () => {
    const { ipc, root } = await openBook();
    const r = await ipc.ok('web_clip', { url: `http://127.0.0.1:${port}/article#part`, images: true, job: 3 });
    assert.equal(r.kind, 'saved');
    assert.equal(r.images, 1);
    assert.equal(r.images_skipped, 1);
    assert.equal(r.item.path, 'research/A Fake Article.md');
    assert.equal(r.item.source, `http://127.0.0.1:${port}/article`);
    assert.deepEqual(r.listing.items, [r.item]);
    const assets = ls(path.join(root, '_assets'));
    assert.equal(assets.length, 1);
    const note = fs.readFileSync(path.join(root, r.item.path), 'utf8');
    assert.match(note, /^---\nid: \w+\ntitle: A Fake Article\nsource: http:\/\/127\.0\.0\.1:\d+\/article\nfetched: \S+\nbyline: Ana Ruiz\n---\nword0 word1/);
    assert.ok(note.includes(`![the pic](../_assets/${assets[0]})`), note);
    assert.ok(note.includes(`![](http://127.0.0.1:${port}/nope.png)`), note);
    assert.deepEqual(fs.readFileSync(path.join(root, '_assets', assets[0])), png());
    assert.equal(await ipc.close(), 0);
  });

  test('limits of size and redirects at n and n + 1', async () => {
    const { ipc, root } = await openBook();
    const base = `http://127.0.0.1:${port}`;
    const clip = (p) => ipc.ok('web_clip', { url: base + p, images: false, job: 4 });
    assert.equal((await clip('/exact.html')).kind, 'saved');
    assert.deepEqual(await clip('/big.html'), failed('too_large'));
    const pdf = await clip('/big.pdf');
    assert.equal(pdf.kind, 'saved');
    assert.equal(pdf.item.path, 'research/big.pdf');
    assert.equal(fs.statSync(path.join(root, 'research/big.pdf')).size, PAGE_LIMIT + 1);
    assert.equal((await clip('/hop2')).kind, 'saved'); // five redirects
    const six = await clip('/hop1');
    assert.equal(six.reason, 'redirect');
    assert.match(six.detail, /too many redirects$/);
    const toLocal = await clip('/to-localhost');
    assert.equal(toLocal.kind, 'saved', JSON.stringify(toLocal)); // local to local
    const fromLocalhost = await ipc.ok('web_clip', { url: `http://localhost:${port}/to-loopback`, images: false, job: 4 });
    assert.equal(fromLocalhost.kind, 'saved', JSON.stringify(fromLocalhost));
    assert.deepEqual(await clip('/gone'), failed('http', '404'));
    assert.deepEqual(await ipc.ok('web_clip', { url: 'ftp://127.0.0.1/x', images: false, job: 4 }), failed('bad_url'));
    assert.deepEqual(await ipc.ok('web_clip', { url: `http://u:p@127.0.0.1:${port}/article`, images: false, job: 4 }),
      failed('bad_url'));
    assert.equal(await ipc.close(), 0);
  });

  test('a public page that redirects into the local network is refused', async () => {
    const { ipc, root } = await openBook({ http_proxy: `http://127.0.0.1:${port}` });
    const r = await ipc.ok('web_clip', { url: 'http://public.example/page', images: true, job: 5 });
    assert.equal(r.reason, 'redirect');
    assert.match(r.detail, /redirect refused$/);
    assert.deepEqual(ls(path.join(root, 'research')), []);
    assert.equal(await ipc.close(), 0);
  });

  test("the desktop's proxy setting carries a public page, never a loopback one", async () => {
    // GNOME's proxy settings in a key file of the clip's own; the usual
    // exemption of loopback addresses is emptied, so that the program's own
    // rule is what keeps them direct.
    const config = path.join(scratch(), 'config');
    fs.mkdirSync(path.join(config, 'glib-2.0', 'settings'), { recursive: true });
    fs.writeFileSync(path.join(config, 'glib-2.0', 'settings', 'keyfile'),
      `[system/proxy]\nmode='manual'\nignore-hosts=@as []\n[system/proxy/http]\nhost='127.0.0.1'\nport=${port}\n`);
    const { ipc } = await openBook({
      DESKTOP_SESSION: 'gnome', GSETTINGS_BACKEND: 'keyfile', XDG_CONFIG_HOME: config,
      http_proxy: '', https_proxy: '', HTTPS_PROXY: '', all_proxy: '', ALL_PROXY: '', HTTP_PROXY: '',
    });
    seen.length = 0;
    const viaProxy = await ipc.ok('web_clip', { url: 'http://desktop.example/article', images: false, job: 6 });
    assert.equal(viaProxy.kind, 'saved', JSON.stringify(viaProxy));
    assert.equal(viaProxy.item.title, 'A Fake Article');
    const direct = await ipc.ok('web_clip', { url: `http://127.0.0.1:${port}/article`, images: false, job: 7 });
    assert.equal(direct.kind, 'saved', JSON.stringify(direct));
    assert.deepEqual(seen, ['http://desktop.example/article', '/article']);
    assert.equal(await ipc.close(), 0);
  });

  test('cancel stops a running clip and writes nothing', async () => {
    const { ipc, root } = await openBook();
    const started = new Promise((resolve) => (slowStarted = resolve));
    const reply = ipc.sendTagged('web_clip', { url: `http://127.0.0.1:${port}/slow`, images: true, job: 9 }, 'clip');
    await started;
    assert.equal(await ipc.ok('web_clip_cancel', { job: 9 }), null);
    assert.deepEqual((await reply).ok, failed('cancelled'));
    assert.deepEqual(ls(path.join(root, 'research')), []);
    // The job is gone from the map: a later cancel of its id changes nothing.
    assert.equal(await ipc.ok('web_clip_cancel', { job: 9 }), null);
    assert.equal(await ipc.ok('web_clip_cancel', { job: 77 }), null);
    assert.equal(await ipc.close(), 0);
  });

  test('a cancel sent right after its clip stops it, whichever runs first', async () => {
    const { ipc, root } = await openBook();
    const replies = [];
    for (let job = 31; job < 36; job++) {
      replies.push(ipc.sendTagged('web_clip', { url: `http://127.0.0.1:${port}/slow`, images: true, job }, `c${job}`));
      assert.equal(await ipc.ok('web_clip_cancel', { job }), null);
    }
    for (const reply of replies) assert.deepEqual((await reply).ok, failed('cancelled'));
    assert.deepEqual(ls(path.join(root, 'research')), []);
    assert.equal(await ipc.close(), 0);
  });

  test('save a text clip', async () => {
    const { ipc, root } = await openBook();
    const r = await ipc.ok('web_clip_text', { url: ' https://Example.org/a#frag ', title: '', text: 'one\r\ntwo\n\n' });
    assert.equal(r.kind, 'saved');
    assert.equal(r.item.title, 'example.org');
    const note = fs.readFileSync(path.join(root, r.item.path), 'utf8');
    assert.match(note, /^---\nid: \w+\ntitle: example\.org\nsource: https:\/\/example\.org\/a\nfetched: \S+\n---\none\ntwo\n$/);
    assert.equal((await ipc.ok('web_clip_text', { url: '', title: '', text: 'x' })).item.title, 'Web clip');
    assert.deepEqual(await ipc.ok('web_clip_text', { url: 'mailto:a@b.example', title: 't', text: 'x' }), failed('bad_url'));
    assert.deepEqual(await ipc.err('web_clip_text', { url: '', title: 't', text: ' \n ' }),
      { kind: 'invalid', message: 'invalid request: the text is empty' });
    assert.equal(await ipc.close(), 0);
  });
});
