// The asset commands through zazuv-ipc: pictures stored once per content,
// converted where needed, listed, imported from disk, and refused with the
// refusal texts; stored files are checked with the `file` reader.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { Ipc, scratch } from './ipc.mjs';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// An RGB PNG with a horizontal gradient.
function png(w, h) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + w * 3);
  for (let x = 0; x < w; x++) row.set([x & 255, 90, 200], 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A 24-bit uncompressed BMP.
function bmp(w, h) {
  const stride = Math.ceil((w * 3) / 4) * 4;
  const head = Buffer.alloc(54);
  head.write('BM', 0, 'ascii');
  head.writeUInt32LE(54 + stride * h, 2);
  head.writeUInt32LE(54, 10);
  head.writeUInt32LE(40, 14);
  head.writeInt32LE(w, 18);
  head.writeInt32LE(h, 22);
  head.writeUInt16LE(1, 26);
  head.writeUInt16LE(24, 28);
  head.writeUInt32LE(stride * h, 34);
  return Buffer.concat([head, Buffer.alloc(stride * h, 0x40)]);
}

function fileSays(p) {
  return spawnSync('file', ['-b', p], { encoding: 'utf8' }).stdout.trim();
}

async function openBook() {
  const work = scratch();
  const ipc = Ipc.start({ home: path.join(work, 'home') });
  const root = path.join(work, 'book');
  await ipc.ok('project_create', { path: root, title: 'Pictures' });
  return { ipc, work, root };
}

describe('asset commands', () => {
  test('answer no_project without a project', async () => {
    const ipc = Ipc.start();
    const none = { kind: 'no_project', message: 'no project is open' };
    assert.deepEqual(await ipc.err('assets_list', {}), none);
    assert.deepEqual(await ipc.err('asset_add', { name: 'a.png', data: 'QUJD' }), none);
    assert.deepEqual(await ipc.err('asset_import', { path: '/tmp/a.png' }), none);
    assert.equal(await ipc.close(), 0);
  });

  test('store the same PNG once, from a data URL or bare base64', async () => {
    const { ipc, root } = await openBook();
    assert.deepEqual(await ipc.ok('assets_list', {}), []);
    const picture = png(64, 32);
    const b64 = picture.toString('base64');
    const first = await ipc.ok('asset_add', { name: 'Map of Ōsaka.png', data: `data:image/png;base64,${b64}` });
    assert.equal(first.deduped, false);
    assert.equal(first.converted, false);
    assert.equal(first.large, false);
    assert.match(first.asset.path, /^_assets\/map-of-osaka-[0-9a-f]{12}\.png$/);
    assert.deepEqual(
      { ...first.asset, path: undefined },
      { path: undefined, bytes: picture.length, width: 64, height: 32, format: 'png', refs: 0 },
    );
    const again = await ipc.ok('asset_add', { name: 'other.png', data: b64 });
    assert.deepEqual(again, { ...first, deduped: true });
    assert.deepEqual(fs.readdirSync(path.join(root, '_assets')), [path.basename(first.asset.path)]);
    assert.deepEqual(fs.readFileSync(path.join(root, first.asset.path)), picture);
    assert.deepEqual(await ipc.ok('assets_list', {}), [first.asset]);
    assert.equal(await ipc.close(), 0);
  });

  test('convert a BMP to PNG and fit a wide PNG within 3200 pixels', async () => {
    const { ipc, root } = await openBook();
    const scan = bmp(40, 30).toString('base64');
    const stored = await ipc.ok('asset_add', { name: 'scan.bmp', data: scan });
    assert.equal(stored.converted, true);
    assert.match(stored.asset.path, /\.png$/);
    assert.match(fileSays(path.join(root, stored.asset.path)), /^PNG image data, 40 x 30, 8-bit\/color RGB/);
    const twice = await ipc.ok('asset_add', { name: 'scan.bmp', data: scan });
    assert.equal(twice.deduped, true);
    assert.equal(twice.converted, true);
    assert.equal(twice.asset.path, stored.asset.path);

    const wide = await ipc.ok('asset_add', { name: 'wide.png', data: png(5000, 1000).toString('base64') });
    assert.equal(wide.converted, true);
    assert.equal(wide.asset.width, 3200);
    assert.equal(wide.asset.height, 640);
    assert.match(fileSays(path.join(root, wide.asset.path)), /^PNG image data, 3200 x 640,/);
    assert.equal(fs.readdirSync(path.join(root, '_assets')).length, 2);
    assert.equal(await ipc.close(), 0);
  });

  test('refuse broken data and pictures with their texts, writing nothing', async () => {
    const { ipc, root } = await openBook();
    const refusal = (text) => ({ kind: 'invalid', message: `invalid request: ${text}` });
    assert.deepEqual(await ipc.err('asset_add', { name: 'x', data: 'not base64!' }),
      refusal('the image data is broken (not base64)'));
    assert.deepEqual(await ipc.err('asset_add', { name: 'x', data: '' }), refusal('the file is empty'));
    assert.deepEqual(await ipc.err('asset_add', { name: 'x', data: Buffer.from('%PDF-1.4').toString('base64') }),
      refusal("PDF files can't be used as images"));
    assert.deepEqual(await ipc.err('asset_add', { name: 'x', data: png(20, 20).subarray(0, 60).toString('base64') }),
      refusal("the image doesn't decode"));
    assert.match(await ipc.err('asset_add', { name: 'x' }), /^invalid args `data` for command `asset_add`/);
    assert.equal(fs.existsSync(path.join(root, '_assets')), false);
    assert.equal(await ipc.close(), 0);
  });

  test('import a picture file, refusing folders and missing paths', async () => {
    const { ipc, work, root } = await openBook();
    const picked = path.join(work, 'Portrait 1.png');
    fs.writeFileSync(picked, png(10, 12));
    const imported = await ipc.ok('asset_import', { path: picked });
    assert.equal(imported.deduped, false);
    assert.match(imported.asset.path, /^_assets\/portrait-1-[0-9a-f]{12}\.png$/);
    assert.deepEqual(fs.readFileSync(path.join(root, imported.asset.path)), fs.readFileSync(picked));
    assert.deepEqual(await ipc.err('asset_import', { path: work }),
      { kind: 'invalid', message: "invalid request: a folder isn't an image" });
    const missing = path.join(work, 'gone.png');
    assert.deepEqual(await ipc.err('asset_import', { path: missing }),
      { kind: 'not_found', message: `not found: ${missing}` });
    assert.equal(await ipc.close(), 0);
  });
});
