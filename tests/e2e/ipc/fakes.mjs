// Fake servers for end-to-end tests of network features: node's http and
// https servers on 127.0.0.1 (port 0), a certificate authority made with
// the openssl command line once per test file, and the ZAZUV_TEST_SETTINGS
// file that points zazuv-ipc at them.
//
//   const ca = makeCa(dir);                          // { caFile, certFile, keyFile }
//   const srv = await startServer({ ca, handler: (req, res, body) => res.end('hi') });
//   writeTestSettings(file, { anthropic: srv.url(''), ca_file: ca.caFile });
//   const ipc = Ipc.start({ env: { ZAZUV_TEST_SETTINGS: file } });
//   ...
//   srv.requests  // [{ method, url, headers, body }]
//   await srv.close();
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// A CA and a server certificate for IP:127.0.0.1 and DNS:localhost, in `dir`.
export function makeCa(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  openssl(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Zazuv Test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  openssl(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=localhost'], dir);
  fs.writeFileSync(path.join(dir, 'server.ext'),
    'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext'], dir);
  return {
    caFile: path.join(dir, 'ca.pem'),
    certFile: path.join(dir, 'server.pem'),
    keyFile: path.join(dir, 'server.key'),
  };
}

// An HTTP server, or HTTPS with `ca` (from makeCa). `handler(req, res, body)`
// answers each request after its body has been read.
export async function startServer({ ca = null, handler }) {
  const requests = [];
  const serve = (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      handler(req, res, body);
    });
  };
  const server = ca
    ? https.createServer({ cert: fs.readFileSync(ca.certFile), key: fs.readFileSync(ca.keyFile) }, serve)
    : http.createServer(serve);
  const sockets = new Set();
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const base = `${ca ? 'https' : 'http'}://127.0.0.1:${port}`;
  return {
    port,
    requests,
    url: (p = '/') => base + p,
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(() => resolve());
    }),
  };
}

// Writes the JSON object of members ("anthropic", "ca_file", ...) to `file`.
export function writeTestSettings(file, members) {
  fs.writeFileSync(file, JSON.stringify(members));
  return file;
}
