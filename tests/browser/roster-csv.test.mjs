// The roster's CSV reading and writing, in Node: the module has no imports
// and touches no page, so it is loaded from its file as it is served.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { projectDir } from './harness.mjs';

const source = fs.readFileSync(path.join(projectDir, 'public/controller/roster.js'), 'utf8');
const { parseCSV, readRoster, rosterEntries, matchRoster, saveToRoster } = await import(
  `data:text/javascript;base64,${Buffer.from(source).toString('base64')}`
);

const fields = (text) => parseCSV(text).map((record) => record.fields);

test('CSV records: quoting, line breaks of every kind, raw text kept', () => {
  const cases = [
    ['a,b\r\nc,d\r\n', [['a', 'b'], ['c', 'd']]],
    ['a,b\nc,d', [['a', 'b'], ['c', 'd']]],
    ['a\rb\r', [['a'], ['b']]],
    ['"x, y","say ""hi""",z\n', [['x, y', 'say "hi"', 'z']]],
    ['"two\r\nlines",b\n', [['two\r\nlines', 'b']]],
    [',\n\n', [['', ''], ['']]],
    ['5" tall,b\n', [['5" tall', 'b']]],
    ['', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(fields(text), expected, JSON.stringify(text));
  assert.deepEqual(
    parseCSV('"Eri" ,x\r\n"a\nb",c').map((record) => record.raw),
    ['"Eri" ,x', '"a\nb",c'],
  );
});

test('a roster with a header in any order, unknown columns, a BOM; one without a header', () => {
  const withHeader = readRoster('\uFEFFTeam,extra,NAME,teamImage,memberImage\r\nLions,1,Aki Sato,lions.png,aki.png\r\nHawks,2,aki sato,h.png,\r\n, ,  ,,\r\n');
  assert.equal(withHeader.bom, true);
  assert.deepEqual(rosterEntries(withHeader), [
    // The second "aki sato" differs only in case: the first row wins.
    { name: 'Aki Sato', team: 'Lions', teamImage: 'lions.png', memberImage: 'aki.png' },
  ]);
  const plain = readRoster('Eri,Tokyo\nFarid,Lyon\n\n"Park, ""G"" Gina",Seoul\nEri,again\n');
  assert.equal(plain.header, null);
  assert.deepEqual(
    rosterEntries(plain).map((entry) => entry),
    [{ name: 'Eri' }, { name: 'Farid' }, { name: 'Park, "G" Gina' }],
  );
});

test('matching: anywhere in the name, letter case aside, starts first', () => {
  const entries = ['Kaito', 'Nakamura', 'Ren', 'Akari', 'Sakamoto Ken'].map((name) => ({ name }));
  const names = (query) => matchRoster(entries, query).map((entry) => entry.name);
  assert.deepEqual(names('ka'), ['Kaito', 'Nakamura', 'Akari', 'Sakamoto Ken']);
  assert.deepEqual(names('KEN'), ['Sakamoto Ken']);
  assert.deepEqual(names('zz'), []);
  assert.equal(names('').length, 5);
});

test('saving a player adds or updates its row and keeps the rest byte for byte', () => {
  const player = { name: 'Lee, "Ace"', team: 'Blue Lions', teamImage: 'lions.png', memberImage: 'sub/lee.png', standingImage: '', handle: '@lee', pronouns: 'they/them' };
  const table = [
    {
      row: 'a new row after the last one, quoted where needed, blank lines at the end kept',
      before: 'name,team,teamImage,memberImage,standingImage,handle,pronouns,note\r\n"Aki",Hawks,h.png,,,,,"keep, me"\r\n\r\n',
      after: 'name,team,teamImage,memberImage,standingImage,handle,pronouns,note\r\n"Aki",Hawks,h.png,,,,,"keep, me"\r\n"Lee, ""Ace""",Blue Lions,lions.png,sub/lee.png,,@lee,they/them,\r\n\r\n',
      added: true,
      headerAdded: false,
    },
    {
      row: 'an update by name in another case keeps its unknown columns and the LF line breaks',
      before: 'note,name,team\nfirst,Ann,X\nsecond,"LEE, ""ACE""",Old\nthird,Bo,Y',
      after: 'note,name,team,teamImage,memberImage,standingImage,handle,pronouns\nfirst,Ann,X,,,,,\nsecond,"Lee, ""Ace""",Blue Lions,lions.png,sub/lee.png,,@lee,they/them\nthird,Bo,Y,,,,,\n',
      added: false,
      headerAdded: false,
    },
    {
      row: 'a file without a header gets one; its other columns are kept under names of their own',
      before: '\uFEFFEri,Tokyo\r\nFarid,Lyon\r\n',
      after: '\uFEFFname,column2,team,teamImage,memberImage,standingImage,handle,pronouns\r\nEri,Tokyo,,,,,,\r\nFarid,Lyon,,,,,,\r\n"Lee, ""Ace""",,Blue Lions,lions.png,sub/lee.png,,@lee,they/them\r\n',
      added: true,
      headerAdded: true,
    },
    {
      row: 'no file yet',
      before: null,
      after: 'name,team,teamImage,memberImage,standingImage,handle,pronouns\r\n"Lee, ""Ace""",Blue Lions,lions.png,sub/lee.png,,@lee,they/them\r\n',
      added: true,
      headerAdded: false,
    },
  ];
  for (const { row, before, after, added, headerAdded } of table) {
    const saved = saveToRoster(before, player);
    assert.deepEqual(saved, { text: after, added, headerAdded }, row);
    // What was written reads back as the player.
    const entry = rosterEntries(readRoster(saved.text)).find((e) => e.name === player.name);
    assert.deepEqual(entry, player, row);
  }
});
