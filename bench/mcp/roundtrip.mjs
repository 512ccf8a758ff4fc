// Times whole round trips through a running zazuv-mcp: one request line
// written, its answer line read. Prints "<name> <best ms> <median ms> <first
// call's ms>", after the time from the start to the handshake's answer.
import { spawn } from 'node:child_process';

const [exe, folder, rounds = '15'] = process.argv.slice(2);
const spawned = process.hrtime.bigint();
const child = spawn(exe, [folder], { stdio: ['pipe', 'pipe', 'inherit'] });
let buffer = '';
let waiting = null;
child.stdout.setEncoding('utf8');
child.stdout.on('data', (chunk) => {
  buffer += chunk;
  const nl = buffer.indexOf('\n');
  if (nl >= 0 && waiting) {
    const line = buffer.slice(0, nl);
    buffer = buffer.slice(nl + 1);
    const w = waiting;
    waiting = null;
    w(line);
  }
});
let nextId = 1;
const request = (method, params) =>
  new Promise((resolve) => {
    waiting = resolve;
    child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params }) + '\n');
  });

const time = async (name, params) => {
  const samples = [];
  for (let i = 0; i < Number(rounds); i++) {
    const start = process.hrtime.bigint();
    const line = await request('tools/call', params);
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
    const answer = JSON.parse(line);
    if (answer.result?.isError !== false) throw new Error(`${name} failed: ${line.slice(0, 200)}`);
  }
  const first = samples[0];
  samples.sort((a, b) => a - b);
  console.log(`${name} ${samples[0].toFixed(3)} ${samples[Math.floor(samples.length / 2)].toFixed(3)} ${first.toFixed(3)}`);
};

await request('initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '0' } });
// From the start of the process to the answer of the handshake: the
// project check, which reads the whole book.
const started = (Number(process.hrtime.bigint() - spawned) / 1e6).toFixed(3);
console.log(`start ${started} ${started} ${started}`);
child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
await time('search', { name: 'search', arguments: { query: 'storm harbour lamp', limit: 10 } });
await time('list_scenes', { name: 'list_scenes', arguments: {} });
child.stdin.end();
