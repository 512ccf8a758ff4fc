// The peer of the window's round trip: the same command through zazuv-ipc,
// one line at a time after a warm-up. Prints the mean in milliseconds.
import { spawn } from 'node:child_process';

const [exe, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText);
const child = spawn(exe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
child.stdout.setEncoding('utf8');
let buffer = '';
let waiting = null;
child.stdout.on('data', (d) => {
  buffer += d;
  let nl;
  while ((nl = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, nl);
    buffer = buffer.slice(nl + 1);
    if (!line.startsWith('{"event"') && waiting) {
      const w = waiting;
      waiting = null;
      w(line);
    }
  }
});
const call = () => new Promise((resolve) => {
  waiting = resolve;
  child.stdin.write('{"cmd":"app_capabilities"}\n');
});
for (let i = 0; i < 5; i++) await call();
const t0 = performance.now();
for (let i = 0; i < rounds; i++) await call();
console.log(((performance.now() - t0) / rounds).toFixed(3));
child.stdin.end();
