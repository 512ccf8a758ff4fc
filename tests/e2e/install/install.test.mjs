// `cmake --install` into a scratch prefix: the programs in bin/, the desktop
// entry, icons and AppStream metadata where desktops look for them, each
// accepted by its validator, and the installed programs working from the
// prefix alone (the PDF engine and zazuv-mcp found beside the program).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const BUILD = process.env.ZAZUV_BUILD_DIR;
assert.ok(BUILD && fs.existsSync(BUILD), 'ZAZUV_BUILD_DIR names the build tree');
const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'zazuv-prefix-'));
process.on('exit', () => fs.rmSync(prefix, { recursive: true, force: true }));
const installed = spawnSync(process.env.ZAZUV_CMAKE ?? 'cmake', ['--install', BUILD, '--prefix', prefix], { encoding: 'utf8' });
assert.equal(installed.status, 0, installed.stdout + installed.stderr);

// The drivers read the program to run from the environment when loaded.
process.env.ZAZUV_IPC = path.join(prefix, 'bin', 'zazuv-ipc');
process.env.ZAZUV_DESKTOP = path.join(prefix, 'bin', 'zazuv');
const { Ipc, scratch } = await import('../ipc/ipc.mjs');
const { Desktop } = await import('../desktop/desktop.mjs');

const ID = 'org.zazuv.desktop';
const at = (...parts) => path.join(prefix, ...parts);
const run = (program, args) => spawnSync(program, args, { encoding: 'utf8' });

describe('the installed tree', () => {
  test('holds the programs, the desktop entry, the icons and the metadata, which validate', () => {
    for (const program of ['zazuv', 'zazuv-ipc', 'zazuv-mcp']) fs.accessSync(at('bin', program), fs.constants.X_OK);

    const entry = at('share', 'applications', `${ID}.desktop`);
    const dfv = run('desktop-file-validate', [entry]);
    assert.equal(dfv.status, 0, dfv.stdout + dfv.stderr);
    const text = fs.readFileSync(entry, 'utf8');
    assert.match(text, /^Exec=zazuv$/m);
    assert.match(text, new RegExp(`^Icon=${ID}$`, 'm'));

    const metainfo = at('share', 'metainfo', `${ID}.metainfo.xml`);
    const asv = run('appstreamcli', ['validate', '--no-net', metainfo]);
    assert.equal(asv.status, 0, asv.stdout + asv.stderr);
    const xml = fs.readFileSync(metainfo, 'utf8');
    assert.ok(xml.includes(`<id>${ID}</id>`) && xml.includes(`<launchable type="desktop-id">${ID}.desktop</launchable>`));

    for (const size of [32, 128, 256]) {
      const png = at('share', 'icons', 'hicolor', `${size}x${size}`, 'apps', `${ID}.png`);
      assert.equal(execFileSync('identify', ['-format', '%m %wx%h', png], { encoding: 'utf8' }), `PNG ${size}x${size}`);
    }
    assert.match(fs.readFileSync(at('share', 'icons', 'hicolor', 'scalable', 'apps', `${ID}.svg`), 'utf8'), /<svg /);
  });

  test('zazuv-ipc finds zazuv-mcp beside it and writes PDF with the installed engine', async () => {
    const work = scratch();
    const book = path.join(work, 'book');
    fs.cpSync(process.env.ZAZUV_SAMPLE, book, { recursive: true });
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const info = await ipc.ok('ai_mcp_info');
    assert.equal(info.exe, at('bin', 'zazuv-mcp'));
    assert.equal(info.exists, true);
    await ipc.ok('project_open', { path: book });
    const config = await ipc.ok('compile_config');
    const preset = config.presets.find((p) => p.format === 'pdf');
    const out = path.join(work, 'book.pdf');
    const pdf = await ipc.ok('compile', { preset, path: out });
    assert.equal(pdf.format, 'pdf');
    assert.equal(fs.readFileSync(out).subarray(0, 5).toString(), '%PDF-');
    assert.equal(await ipc.close(), 0);
  });

  test('zazuv starts from the prefix and shows its window', async () => {
    const desktop = new Desktop({ home: path.join(scratch(), 'home') });
    const r = await desktop.report();
    assert.equal(r.page.title, 'Zazuv');
    assert.equal(await desktop.quit(), 0);
  });
});
