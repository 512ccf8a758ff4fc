// The calendar presets and the date commands of the timeline view through
// zazuv-ipc: parsing typed dates, composing picker fields and formatting
// stored dates, in the project's calendars from zazuv.yaml.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Ipc, scratch } from './ipc.mjs';

const PRESETS =
  '[{"name":"12 × 30 days","epoch":"0001-01-01","months":[' +
  Array.from({ length: 12 }, (_, i) => `{"name":"Month ${i + 1}","days":30}`).join(',') +
  '],"eras":[],"leap":null,"weekdays":[],"hours_per_day":24},' +
  '{"name":"Renamed Earth","epoch":"0001-01-01","months":[' +
  [['Deepwinter', 31], ['Thaw', 28], ['Seedtime', 31], ['Rains', 30], ['Bloom', 31], ['Highsun', 30],
    ['Harvest', 31], ['Embers', 31], ['Fallow', 30], ['Mist', 31], ['Frost', 30], ['Longnight', 31]]
    .map(([n, d]) => `{"name":"${n}","days":${d}}`).join(',') +
  '],"eras":[{"name":"Common Reckoning","abbr":"CR","start_year":1,"negative":false}],' +
  '"leap":{"every_n_years":4,"month_index":1,"extra_days":1},"weekdays":[],"hours_per_day":24},' +
  '{"name":"Reckoning of Aster","epoch":"0001-01-01","months":[' +
  ['Frostmoon', 'Thawmoon', 'Seedmoon', 'Bloommoon', 'Sunmoon', 'Harvestmoon', 'Embermoon', 'Starmoon',
    'Lanternmoon', 'Deepmoon'].map((n) => `{"name":"${n}","days":30}`).join(',') +
  ',{"name":"Hollowtide","days":5}],' +
  '"eras":[{"name":"Before Rising","abbr":"BR","start_year":0,"negative":true},' +
  '{"name":"After Rising","abbr":"AR","start_year":1,"negative":false}],' +
  '"leap":{"every_n_years":4,"month_index":10,"extra_days":1},' +
  '"weekdays":["Moonday","Emberday","Tideday","Starday","Restday"],"hours_per_day":24}]';

const NO_PROJECT = { kind: 'no_project', message: 'no project is open' };

// A project whose zazuv.yaml names a second calendar, opened anew.
async function openWithSecondCalendar(ipc, work, lines) {
  const book = path.join(work, 'book');
  await ipc.ok('project_create', { path: book, title: 'Dates' });
  await ipc.ok('project_close');
  fs.appendFileSync(path.join(book, 'zazuv.yaml'), lines);
  await ipc.ok('project_open', { path: book });
  return book;
}

describe('timeline dates', () => {
  test('presets answer without a project; the date commands need one', async () => {
    const ipc = Ipc.start();
    const presets = await ipc.ok('timeline_presets');
    assert.equal(JSON.stringify(presets), PRESETS);
    assert.deepEqual(await ipc.err('timeline_parse', { text: '5 March 1850' }), NO_PROJECT);
    assert.deepEqual(await ipc.err('timeline_compose', { input: { year: 2024 } }), NO_PROJECT);
    assert.deepEqual(await ipc.err('timeline_format', { calendar: {}, whens: [] }), NO_PROJECT);
    assert.equal(
      await ipc.err('timeline_format', { whens: [] }),
      'invalid args `calendar` for command `timeline_format`: command timeline_format missing required key calendar',
    );
    assert.equal(await ipc.close(), 0);
  });

  test('parse, compose and format in the project calendars', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    await openWithSecondCalendar(ipc, work, 'secondary_calendar:\n  system: persian\n');

    assert.deepEqual(await ipc.ok('timeline_parse', { text: '20 March 2024 14:30' }), {
      when: '2024-03-20T14:30',
      start: { day: 738965, minute: 870, precision: 'minute', circa: false },
      display: '20 Mar 2024, 14:30',
      display_long: 'Wed, 20 Mar 2024, 14:30',
      secondary: '1 Farvardin 1403 AP, 14:30',
      sort_key: '2024-03-20T14:30',
    });
    const circa = await ipc.ok('timeline_parse', { text: 'c. 1200 BC' });
    assert.equal(circa.when, '~-1199');
    assert.equal(circa.display, 'c. 1200 BCE');
    assert.equal(circa.sort_key.startsWith('0000.'), true);
    assert.deepEqual(await ipc.err('timeline_parse', { text: '5 Ma 1850' }), {
      kind: 'invalid',
      message: 'invalid request: date: unrecognised word: ma',
    });

    const day1 = await ipc.ok('timeline_compose', { input: { year: 1, month: 1, day: 1 } });
    assert.equal(day1.start.day, 1);
    const march = await ipc.ok('timeline_compose', { input: { year: 2024, month: 3, day: 5 } });
    assert.equal(march.start.day, 738950);
    assert.equal(march.display_long, 'Tue, 5 Mar 2024');
    assert.deepEqual(await ipc.err('timeline_compose', { input: { year: 2023, month: 2, day: 29 } }), {
      kind: 'invalid',
      message: 'invalid request: date: that day is not in the calendar',
    });
    assert.deepEqual(await ipc.err('timeline_compose', { input: { year: 2024, month: 3, minute: 600 } }), {
      kind: 'invalid',
      message: 'invalid request: date: a time needs a full date',
    });

    assert.deepEqual(
      await ipc.ok('timeline_format', { calendar: { system: 'persian' }, whens: ['2024-03-20', 'soon', '1850-07'] }),
      ['1 Farvardin 1403 AP', '', 'Tir 1229 AP'],
    );
    assert.deepEqual(await ipc.ok('timeline_format', { calendar: { system: 'hebrew' }, whens: [] }), []);
    assert.deepEqual(await ipc.err('timeline_format', { calendar: { system: 'custom' }, whens: [] }), {
      kind: 'invalid',
      message: 'invalid request: calendar: a custom calendar needs its months',
    });
    assert.equal(await ipc.close(), 0);
  });

  test('a custom main calendar reads its own month names', async () => {
    const work = scratch();
    const ipc = Ipc.start({ home: path.join(work, 'home') });
    await openWithSecondCalendar(
      ipc,
      work,
      'calendar:\n  system: custom\n  custom:\n    months:\n      - { name: Thaw, days: 30 }\n      - { name: Frost, days: 30 }\n',
    );
    const typed = await ipc.ok('timeline_parse', { text: '3 Frost 2' });
    assert.equal(typed.display, '3 Frost 2');
    assert.equal(typed.secondary, null);
    const stored = await ipc.ok('timeline_parse', { text: '1850-03-05' });
    assert.equal(stored.when, '1850-03-05');
    assert.equal(await ipc.close(), 0);
  });
});
