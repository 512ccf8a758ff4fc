// Problem reports and the crash log through zazuv-ipc: the details with the
// install id and recent crash lines, the draft's refusals, the body as the
// report server receives it, each server answer, and a crash of zazuv-ipc
// itself leaving its line.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, appDirs, scratch } from './ipc.mjs';
import { makeCa, startServer, writeTestSettings } from './fakes.mjs';

const KEY = 'test-report-key-24-chars';
const work = scratch();
const ca = makeCa(work);
let server;
let answer = () => ({ status: 201, body: '{"id":"rep-42"}' });

function settings(endpoint) {
  return writeTestSettings(path.join(work, `settings-${Math.random()}.json`),
    { report_endpoint: endpoint, report_key: KEY, ca_file: ca.caFile });
}

function draft(extra = {}) {
  return { story: 'The binder froze.', no_ai: false, locale: 'en-GB', recent_errors: [], ...extra };
}

before(async () => {
  server = await startServer({
    ca,
    handler: (req, res) => {
      const a = answer();
      res.writeHead(a.status, a.headers ?? { 'Content-Type': 'application/json' });
      res.end(a.body ?? '');
    },
  });
});
after(() => server.close());

describe('report_details', () => {
  test('keys in order, an install id kept in report.json, crash lines only when valid', async () => {
    const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings(server.url('/v1/report')) } });
    const first = await ipc.ok('report_details', {});
    assert.deepEqual(Object.keys(first), ['version', 'edition', 'os', 'os_version', 'arch', 'install_id']);
    assert.equal(first.version, '0.1.0-beta.1');
    assert.equal(first.edition, 'ai');
    assert.match(first.install_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.match(first.os_version, /^\d+\.\d+\.\d+$/);
    const folder = appDirs(ipc.home).config;
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(folder, 'report.json'), 'utf8')), { install_id: first.install_id });

    const line = 'ts=1700000000 version=0.1.0-beta.1 at=src/core/x.cpp:3:9 kind=assert';
    fs.writeFileSync(path.join(folder, 'crash.log'), `${line}\nts=1 version=x at=/home/ana/a.cpp:1:1 kind=other\n`);
    const second = await ipc.ok('report_details', {});
    assert.equal(second.install_id, first.install_id);
    assert.equal(second.crash_log, line);
    assert.equal(await ipc.close(), 0);
  });
});

describe('report_send', () => {
  test('the body arrives sorted, with the key, and without the home folder', async () => {
    const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings(server.url('/v1/report')) } });
    const home = ipc.home;
    const before = server.requests.length;
    const r = await ipc.ok('report_send', {
      report: draft({
        email: ' ana@example.org ',
        no_ai: true,
        window: '1280x820',
        recent_errors: ['save:busy', `open:${home}/book`],
        sync_states: ['drive2:synced'],
        crash_log: `ts=5 version=1.0.0 at=<unknown>:0:0 kind=other\nts=6 version=1.0.0 at=${home}/src/a.cpp:1:1 kind=other`,
      }),
    });
    assert.deepEqual(r, { kind: 'sent', id: 'rep-42' });
    const req = server.requests[before];
    assert.equal(req.method, 'POST');
    assert.equal(req.url, '/v1/report');
    assert.equal(req.headers['x-zazuv-report-key'], KEY);
    assert.equal(req.headers['content-type'], 'application/json');
    assert.equal(req.headers['user-agent'], 'zazuv/0.1.0-beta.1 (report)');
    assert.ok(!req.body.includes(home), req.body);
    const body = JSON.parse(req.body);
    const sortedDeep = (v) => (v && typeof v === 'object' && !Array.isArray(v)
      ? Object.keys(v).every((k, i, a) => i === 0 || Buffer.compare(Buffer.from(a[i - 1]), Buffer.from(k)) < 0) &&
        Object.values(v).every(sortedDeep)
      : true);
    assert.ok(sortedDeep(body), req.body);
    assert.equal(JSON.stringify(body), req.body, 'compact');
    assert.deepEqual(Object.keys(body), ['details', 'email', 'noAi', 'story']);
    assert.deepEqual(body.details.recentErrors, ['save:busy']);
    assert.equal(body.details.crashLog, 'ts=5 version=1.0.0 at=<unknown>:0:0 kind=other');
    assert.equal(body.details.locale, 'en-GB');
    assert.equal(body.email, 'ana@example.org');
    assert.equal(await ipc.close(), 0);
  });

  test('each server answer maps to its result; no server is offline', async () => {
    const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings(server.url('/v1/report')) } });
    const cases = [
      [{ status: 200, body: '' }, { kind: 'failed', failure: 'unavailable' }],
      [{ status: 201, body: '{"id":9}' }, { kind: 'failed', failure: 'unavailable' }],
      [{ status: 302, headers: { Location: 'https://127.0.0.1:1/elsewhere' } }, { kind: 'failed', failure: 'unavailable' }],
      [{ status: 413 }, { kind: 'failed', failure: 'rejected' }],
      [{ status: 429 }, { kind: 'failed', failure: 'rate' }],
      [{ status: 503 }, { kind: 'failed', failure: 'unavailable' }],
    ];
    for (const [a, expected] of cases) {
      answer = () => a;
      assert.deepEqual(await ipc.ok('report_send', { report: draft() }), expected, JSON.stringify(a));
    }
    answer = () => ({ status: 201, body: '{"id":"rep-42"}' });
    assert.equal(await ipc.close(), 0);

    const closed = await startServer({ handler: () => {} });
    const url = closed.url('/v1/report').replace('http:', 'https:');
    await closed.close();
    const offline = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings(url) } });
    assert.deepEqual(await offline.ok('report_send', { report: draft() }), { kind: 'failed', failure: 'offline' });
    assert.equal(await offline.close(), 0);
  });

  test('a refused draft sends nothing', async () => {
    const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: settings(server.url('/v1/report')) } });
    const before = server.requests.length;
    assert.deepEqual(await ipc.err('report_send', { report: draft({ story: '   ' }) }),
      { kind: 'invalid', message: 'invalid request: the report is empty' });
    assert.deepEqual(await ipc.err('report_send', { report: draft({ screenshot: { media_type: 'image/gif', data: 'R0lG' } }) }),
      { kind: 'invalid', message: 'invalid request: a screenshot must be a PNG or a JPEG' });
    const missing = await ipc.err('report_send', { report: { story: 'x' } });
    assert.equal(typeof missing, 'string');
    assert.match(missing, /^invalid args `report` for command `report_send`: /);
    assert.equal(server.requests.length, before);
    assert.equal(await ipc.close(), 0);
  });
});

describe('crash log', () => {
  for (const signal of ['SIGSEGV', 'SIGABRT']) {
    test(`zazuv-ipc killed by ${signal} leaves one line in the profile's crash.log`, async () => {
      const ipc = Ipc.start({ env: { ZAZUV_PROFILE: 'p1' } });
      await ipc.ok('report_details', {});
      ipc.child.kill(signal);
      const { code, signal: got } = await ipc.exited;
      assert.ok(code !== 0 || got !== null);
      const log = fs.readFileSync(path.join(appDirs(ipc.home).config, 'profiles', 'p1', 'crash.log'), 'utf8');
      assert.match(log, /^ts=\d+ version=0\.1\.0-beta\.1 at=<unknown>:0:0 kind=other\n$/);
    });
  }
});
