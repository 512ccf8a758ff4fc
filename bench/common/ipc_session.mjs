// A running zazuv-ipc for the benchmarks: `call` writes one request line
// and resolves with its reply's value (events skipped), `waitFor` writes a
// wait line for an event and resolves when it is answered, `stop` ends the
// input and resolves when the program has exited; `pid` is the program's.
// The program's warnings go to the benchmark's standard error, or nowhere
// with `{ quiet: true }`.
import { spawn } from 'node:child_process';

export function startIpc(exe, home, { quiet = false } = {}) {
  const stdio = ['pipe', 'pipe', quiet ? 'ignore' : 'inherit'];
  const child = spawn(exe, [], { stdio, env: { ...process.env, HOME: home } });
  // The pieces of the line under way: each chunk is searched once for its
  // line ends, so a reply of megabytes costs its length and not its length
  // times the number of chunks it came in.
  let pieces = [];
  let waiting = null;
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    let start = 0;
    let nl;
    while ((nl = chunk.indexOf('\n', start)) >= 0) {
      pieces.push(chunk.slice(start, nl));
      const line = pieces.join('');
      pieces = [];
      start = nl + 1;
      if (line.startsWith('{"event"')) continue;
      const w = waiting;
      waiting = null;
      w(JSON.parse(line));
    }
    if (start < chunk.length) pieces.push(chunk.slice(start));
  });
  const call = (cmd, args) =>
    new Promise((resolve, reject) => {
      waiting = (a) => ('ok' in a ? resolve(a.ok) : reject(new Error(`${cmd}: ${JSON.stringify(a.err)}`)));
      child.stdin.write(JSON.stringify({ cmd, args }) + '\n');
    });
  // A wait line for an event: resolves when it has been waited for.
  const waitFor = (event) =>
    new Promise((resolve, reject) => {
      waiting = (a) => ('waited' in a ? resolve() : reject(new Error(`wait for ${event}: ${JSON.stringify(a.err)}`)));
      child.stdin.write(JSON.stringify({ wait: { event } }) + '\n');
    });
  const stop = () => {
    child.stdin.end();
    return new Promise((r) => child.on('exit', r));
  };
  return { call, waitFor, stop, pid: child.pid };
}
