// A running zazuv-ipc for the benchmarks: `call` writes one request line
// and resolves with its reply's value (events skipped), `stop` ends the
// input and resolves when the program has exited.
import { spawn } from 'node:child_process';

export function startIpc(exe, home) {
  const child = spawn(exe, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...process.env, HOME: home } });
  let buffer = '';
  let waiting = null;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      const line = buffer.slice(0, nl);
      buffer = buffer.slice(nl + 1);
      if (line.startsWith('{"event"')) continue;
      const w = waiting;
      waiting = null;
      w(JSON.parse(line));
    }
  });
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      waiting = (a) => ('ok' in a ? resolve(a.ok) : reject(new Error(`${cmd}: ${JSON.stringify(a.err)}`)));
      child.stdin.write(JSON.stringify({ cmd, args }) + '\n');
    });
  const stop = () => {
    child.stdin.end();
    return new Promise((r) => child.on('exit', r));
  };
  return { call, stop };
}
