// Lays out one book with the Typst engine, from memory only.
//
// Standard input is the bundle: entries of a header line
// "<kind> <length> <path>\n" followed by <length> bytes, ended by the line
// "end 0 -\n". Kinds: "main" (the template), "file" (a file the template may
// read: the book data, pictures), "font" (a font file).
//
// Standard output is one JSON line, then the PDF bytes when it says ok:
//   {"ok":true,"pages":N,"length":L}\n<L bytes>
//   {"ok":false,"stage":"layout"|"export","errors":["message", ...]}\n
//
// Every file lives under a root below /dev/null, which is not a folder and
// cannot become one, so a path the bundle lacks is refused by the engine
// and nothing on disk is ever read, whoever creates which folder.
import { NodeCompiler } from '@myriaddreamin/typst-ts-node-compiler';

const ROOT = '/dev/null/zazuv-bundle';

function readAll(stream) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    stream.on('data', (c) => chunks.push(c));
    stream.on('end', () => resolve(Buffer.concat(chunks)));
    stream.on('error', reject);
  });
}

function parseBundle(buf) {
  const entries = [];
  let at = 0;
  for (;;) {
    const nl = buf.indexOf(0x0a, at);
    if (nl < 0) throw new Error('the bundle ended inside a header');
    const header = buf.toString('utf8', at, nl);
    const m = /^(main|file|font|end) (\d+) (.+)$/.exec(header);
    if (!m) throw new Error('a bundle header is malformed');
    if (m[1] === 'end') return entries;
    const length = Number(m[2]);
    const start = nl + 1;
    if (start + length > buf.length) throw new Error('the bundle ended inside an entry');
    entries.push({ kind: m[1], path: m[3], bytes: buf.subarray(start, start + length) });
    at = start + length;
  }
}

function messages(compiler, err) {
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
  process.stdout.write(JSON.stringify(head) + '\n');
  if (body) process.stdout.write(body);
}

async function main() {
  const entries = parseBundle(await readAll(process.stdin));
  const main = entries.find((e) => e.kind === 'main');
  if (!main) throw new Error('the bundle has no main source');
  const fonts = entries.filter((e) => e.kind === 'font').map((e) => e.bytes);
  const compiler = NodeCompiler.create({ workspace: ROOT, fontArgs: [{ fontBlobs: fonts }] });
  for (const e of entries) {
    if (e.kind !== 'file') continue;
    if (!e.path.startsWith('/') || e.path.includes('/../')) throw new Error('a bundle path is not absolute');
    compiler.mapShadow(ROOT + e.path, e.bytes);
  }
  const result = compiler.compile({ mainFileContent: main.bytes.toString('utf8') });
  const err = result.takeError();
  if (err || !result.result) {
    answer({ ok: false, stage: 'layout', errors: err ? messages(compiler, err) : ['no document'] });
    return;
  }
  const doc = result.result;
  let pdf;
  try {
    pdf = compiler.pdf(doc, { creationTimestamp: 1767225600 /* 1 January 2026 */ });
  } catch (e) {
    answer({ ok: false, stage: 'export', errors: messages(compiler, e) });
    return;
  }
  answer({ ok: true, pages: doc.numOfPages, length: pdf.length }, pdf);
}

main().catch((e) => {
  answer({ ok: false, stage: 'layout', errors: [String(e && e.message ? e.message : e)] });
});
