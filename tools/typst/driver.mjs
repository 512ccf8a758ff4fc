// Lays out books with the Typst engine, from memory only.
//
// Standard input is a series of requests. A request is entries of a header
// line "<kind> <length> <path>\n" followed by <length> bytes, ended by the
// line "end 0 -\n". Kinds: "main" (the template), "file" (a file the
// template may read: the book data, pictures), "drop" (a file of an earlier
// request that is gone; no bytes), "font" (a font file, in the first
// request only). Files and the template stay from one request to the next,
// so a request carries only what changed since the one before; the engine
// keeps its layout caches between them. The driver ends when its input
// ends.
//
// Standard output begins with the line {"ready":true} once the engine's
// module is loaded, before any request is read; the program bounds the
// start by it (a node that cannot make its threads never gets there). Then,
// for each request, one JSON line, then the PDF bytes when it says ok:
//   {"ok":true,"pages":N,"length":L,"applied":true}\n<L bytes>
//   {"ok":false,"stage":"layout"|"export","errors":["message", ...],"applied":B}\n
// "applied" says whether the request's files were taken (a refused request
// changes none).
// A malformed request ends the driver after a "protocol" answer.
//
// Every file lives under a root below /dev/null, which is not a folder and
// cannot become one, so a path the bundle lacks is refused by the engine
// and nothing on disk is ever read, whoever creates which folder.
import { NodeCompiler } from '@myriaddreamin/typst-ts-node-compiler';

const ROOT = '/dev/null/zazuv-bundle';
// Cached results unused for this many compiles are let go, which bounds
// what the caches hold to about the last few versions of the book.
const CACHE_MAX_AGE = 3;

let compiler = null;
let mainSource = null;
// Whether the request being answered changed the files; the program keeps
// its own account of what the engine holds by it.
let applied = false;

function messages(err) {
  try {
    const diags = compiler.fetchDiagnostics(err);
    const list = diags.map((d) => String(d.message));
    if (list.length > 0) return list;
  } catch (_) {
    // fall through to the error's own text
  }
  return [String(err && err.message ? err.message : err)];
}

function answer(head, body) {
  process.stdout.write(JSON.stringify({ ...head, applied }) + '\n');
  if (body) process.stdout.write(body);
}

function checkedPath(path) {
  if (!path.startsWith('/') || path.includes('/../') || path.endsWith('/..'))
    throw new Error('a bundle path is not absolute');
  return ROOT + path;
}

function run(entries) {
  const fonts = entries.filter((e) => e.kind === 'font').map((e) => e.bytes);
  if (compiler === null) {
    compiler = NodeCompiler.create({ workspace: ROOT, fontArgs: [{ fontBlobs: fonts }] });
  } else if (fonts.length > 0) {
    throw new Error('fonts are given in the first request only');
  }
  // Every path is checked before any file changes, so that a refused
  // request leaves the files as they were.
  for (const e of entries) if (e.kind === 'file' || e.kind === 'drop') checkedPath(e.path);
  for (const e of entries) {
    if (e.kind === 'main') mainSource = e.bytes.toString('utf8');
    else if (e.kind === 'file') compiler.mapShadow(checkedPath(e.path), e.bytes);
    else if (e.kind === 'drop') compiler.unmapShadow(checkedPath(e.path));
  }
  applied = true;
  if (mainSource === null) throw new Error('the bundle has no main source');
  const result = compiler.compile({ mainFileContent: mainSource });
  const err = result.takeError();
  if (err || !result.result) {
    answer({ ok: false, stage: 'layout', errors: err ? messages(err) : ['no document'] });
    return;
  }
  const doc = result.result;
  let pdf;
  try {
    pdf = compiler.pdf(doc, { creationTimestamp: 1767225600 /* 1 January 2026 */ });
  } catch (e) {
    answer({ ok: false, stage: 'export', errors: messages(e) });
    return;
  }
  answer({ ok: true, pages: doc.numOfPages, length: pdf.length }, pdf);
}

// The requests as they arrive: whole entries are taken off the front of
// what was read, and a request runs once its "end" line is in.
let pending = Buffer.alloc(0);
let entries = [];

// Answers, reads nothing more and lets the driver end once the answer is
// out (exiting at once could cut a pending write short).
let closed = false;

function protocolError(message) {
  answer({ ok: false, stage: 'protocol', errors: [message] });
  closed = true;
  process.exitCode = 2;
  process.stdin.destroy();
}

// Runs every request that is whole and returns how many bytes the next
// entry needs, when that is known.
function take() {
  let at = 0;
  let wanted = 0;
  for (;;) {
    const nl = pending.indexOf(0x0a, at);
    if (nl < 0) {
      if (pending.length - at > 4096) {
        protocolError('a bundle header is malformed');
        return 0;
      }
      break;
    }
    const header = pending.toString('utf8', at, nl);
    const m = /^(main|file|font|drop|end) (\d+) (.+)$/.exec(header);
    if (!m) {
      protocolError('a bundle header is malformed');
      return 0;
    }
    const length = Number(m[2]);
    const start = nl + 1;
    if (start + length > pending.length) {
      wanted = start + length - at;
      break;
    }
    at = start + length;
    if (m[1] !== 'end') {
      entries.push({ kind: m[1], path: m[3], bytes: Buffer.from(pending.subarray(start, start + length)) });
      continue;
    }
    const request = entries;
    entries = [];
    applied = false;
    try {
      run(request);
    } catch (e) {
      answer({ ok: false, stage: 'layout', errors: [String(e && e.message ? e.message : e)] });
    }
    if (compiler !== null) compiler.evictCache(CACHE_MAX_AGE);
  }
  pending = pending.subarray(at);
  return wanted;
}

// Chunks wait in a list until the entry they belong to is whole, so a large
// entry is copied once, not once a chunk.
let chunks = [];
let chunked = 0;
let need = 0;

process.stdin.on('data', (chunk) => {
  if (closed) return;
  chunks.push(chunk);
  chunked += chunk.length;
  if (pending.length + chunked < need) return;
  pending = Buffer.concat([pending, ...chunks]);
  chunks = [];
  chunked = 0;
  need = take();
});
process.stdin.on('end', () => {
  if (!closed && (pending.length + chunked > 0 || entries.length > 0)) protocolError('the bundle ended inside an entry');
});

process.stdout.write('{"ready":true}\n');
