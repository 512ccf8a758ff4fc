// The README's runnable examples (see readme_blocks.mjs for what a block is
// and how its printed lines are compared), and the comparison itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, runnableBlocks, parseShown, shapeMismatch, outputMismatch, runBlock } from './readme_blocks.mjs';

const IPC = process.env.ZAZUV_IPC;
const MCP = process.env.ZAZUV_MCP;
assert.ok(IPC && fs.existsSync(IPC), 'ZAZUV_IPC names the built zazuv-ipc');
assert.ok(MCP && fs.existsSync(MCP), 'ZAZUV_MCP names the built zazuv-mcp');

test('answer lines are compared by shape', () => {
  const cases = [
    // shown, printed, matches
    ['{"ok":{"id":"abc",...}}', '{"ok":{"id":"x1","tree":{}}}', true],
    ['{"ok":{"id":"abc"}}', '{"ok":{"id":"x1","tree":{}}}', false],
    ['{"ok":{"id":"abc",...}}', '{"ok":{"id":7}}', false],
    ['{"ok":{"id":"abc",...}}', '{"err":{"kind":"invalid"}}', false],
    ['{"ok":[...]}', '{"ok":[1,2]}', true],
    ['{"ok":[]}', '{"ok":[1]}', false],
    ['{"ok":[{"n":1},...]}', '{"ok":[{"n":2},{"n":3}]}', true],
    ['{"ok":[{"n":1},...]}', '{"ok":[]}', false],
    ['{"ok":null}', '{"ok":{}}', false],
  ];
  for (const [shown, printed, matches] of cases) {
    assert.equal(shapeMismatch(parseShown(shown), JSON.parse(printed)) === null, matches, `${shown} against ${printed}`);
  }
  const event = '{"event":"zazuv://committed","payload":{}}';
  assert.equal(outputMismatch(['{"ok":1}'], [event, '{"ok":2}', event]), null, 'events left out are skipped');
  assert.notEqual(outputMismatch(['{"ok":1}'], ['{"ok":2}', '{"ok":3}']), null, 'every reply is shown');
  assert.notEqual(outputMismatch(['{"ok":1}', '{"ok":1}'], ['{"ok":2}']), null, 'every shown line is printed');
  assert.equal(outputMismatch(['Title: ...', '...'], ['Title: The Lamp', 'Pages: 3']), null);
  assert.notEqual(outputMismatch(['Pages: 3'], ['Pages: 4']), null);
});

const blocks = runnableBlocks(fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8'));

test('the README has runnable examples', () => {
  assert.ok(blocks.length >= 10, `only ${blocks.length} runnable blocks`);
});

for (const block of blocks) {
  test(`README example at line ${block.line}`, async () => {
    const run = await runBlock(block, { ipc: IPC, mcp: MCP });
    assert.equal(run.killed, null, `the block did not finish\n${run.stderr}`);
    for (const { step, rc, lines, ran } of run.steps) {
      const first = step.command.split('\n')[0];
      assert.ok(ran, `README line ${step.line}: \`${first}\` did not run\n${run.stderr}`);
      assert.equal(rc, 0, `README line ${step.line}: \`${first}\` exited ${rc}\n${run.stderr}`);
      const why = outputMismatch(step.expected, lines);
      assert.equal(why, null, `README line ${step.line}: ${why}\n--- printed:\n${lines.join('\n')}\n--- stderr:\n${run.stderr}`);
    }
  });
}
