// A book whose letters are written as HTML inside its Markdown chapters,
// imported and compiled to every format: each output, read by its own
// reader, holds the letters' text with its quotes, line breaks and
// emphasis, and no escape backslash or character reference of the source.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Ipc, scratch } from './ipc.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = path.resolve(here, '../../fixtures/import/letters-book');

const preset = (format) => ({
  format, scope: { kind: 'manuscript' }, front_matter: true, paragraphs: 'book', page: 'a5',
  font: 'Libertinus Serif', running_heads: false, page_numbers: false, comments: 'drop', suggestions: 'accept',
});

const run = (cmd, args) => spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 26 });

function epubcheck() {
  if (fs.existsSync('/usr/bin/epubcheck') && run('java', ['-version']).status === 0)
    return ['java', ['-XX:TieredStopAtLevel=1', '-XX:+UseSerialGC', '-jar', '/usr/bin/epubcheck']];
  return run('epubcheck', ['--version']).status === 0 ? ['epubcheck', []] : null;
}

// The texts each format shows a reader.
function texts(out) {
  const zipText = (file, inner) => run('unzip', ['-p', file, inner]).stdout;
  const py = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const docx = run(py, ['-c', 'import sys, docx\nfor p in docx.Document(sys.argv[1]).paragraphs: print(p.text)', path.join(out, 'b.docx')]);
  return {
    md: fs.readFileSync(path.join(out, 'b.md'), 'utf8'),
    html: fs.readFileSync(path.join(out, 'b.html'), 'utf8').split('<body>')[1],  // the style sheet has its own escapes
    epub: ['chapter-1.xhtml', 'chapter-2.xhtml', 'chapter-3.xhtml'].map((f) => zipText(path.join(out, 'b.epub'), `OEBPS/${f}`)).join('\n'),
    docx: docx.status === 0 ? docx.stdout : null,
    pdf: run('pdftotext', [path.join(out, 'b.pdf'), '-']).stdout,
  };
}

describe('a book with HTML letters', () => {
  test('compiles to every format without escapes or raw references', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    const dest = path.join(work, 'Letters');
    await ipc.ok('import_project', { kind: 'markdown', source: SOURCE, dest, lang: 'en' });
    const out = path.join(work, 'out');
    fs.mkdirSync(out);
    for (const format of ['md', 'html', 'docx', 'epub', 'pdf'])
      await ipc.ok('compile', { preset: preset(format), path: path.join(out, `b.${format}`) });

    const got = texts(out);
    for (const [format, text] of Object.entries(got)) {
      if (text === null) continue;  // python3-docx missing
      // Markdown escapes its own characters ("\\&"); a backslash before a
      // letter escapes nothing, and no other format has any.
      assert.doesNotMatch(text, format === 'md' ? /\\[A-Za-z]/ : /\\/, `${format}: a stray backslash`);
      assert.doesNotMatch(text, /&(amp;)?(ldquo|rdquo|mdash);/, `${format}: a raw character reference`);
      assert.match(text, /\u201cMy dear Watson,/, format);
      assert.match(text, /come all the same\./, format);
    }
    // Emphasis and line breaks, in HTML blocks and in running text.
    for (const format of ['html', 'epub']) {
      assert.match(got[format], /see my <em>husband<\/em>, she said/, format);
      assert.match(got[format], /My dear Watson,<br \/>\s*Come at once/, format);
      assert.match(got[format], /<em>S\. H\.<\/em>\u201d/, format);
      assert.match(got[format], /to see my <strong>husband<\/strong> &amp; the boy/, format);
      assert.match(got[format], /<em>yours faithfully<\/em>,<br \/>\s*M\. M\./, format);
    }
    assert.match(got.md, /see my \*husband\*, she said/);
    assert.match(got.md, /My dear Watson,\\\nCome at once/);
    assert.match(got.pdf, /My dear Watson,\nCome at once/);
    // Links between the chapter files keep their text only in the EPUB.
    assert.match(got.epub, /See the contents again\./);
    assert.doesNotMatch(got.epub, /href="[^"]*\.md"/);

    const check = epubcheck();
    if (check) {
      const r = run(check[0], [...check[1], '-q', path.join(out, 'b.epub')]);
      assert.equal(r.status, 0, r.stdout + r.stderr);
      assert.doesNotMatch(r.stdout + r.stderr, /ERROR/);
    }
    assert.equal(await ipc.close(), 0);
  });
});
