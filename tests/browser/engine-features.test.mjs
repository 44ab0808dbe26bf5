// What the pages must do without. The oldest engine they run in is Chromium
// 103 (OBS Studio 28 to 30), and tablets load them over plain HTTP, which is
// no secure context. The suite runs the pages in each engine; this reads
// public/ for what those runs cannot see: CSS that an older engine drops
// without a word, and code on paths that the tests do not reach.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { projectDir } from './harness.mjs';

const publicDir = path.join(projectDir, 'public');

// [what, where, pattern]: `where` is the kinds of file it is looked for in.
const MISSING = [
  ['color-mix() (Chromium 111)', 'css', /color-mix\(/],
  ['light-dark() (123)', 'css', /light-dark\(/],
  ['lab(), lch(), oklab(), oklch() (111)', 'css', /\b(ok)?(lab|lch)\(/],
  [':has() (105)', 'css js', /:has\(/],
  [':nth-child(... of ...) (111)', 'css js', /:nth-(last-)?child\([^)]* of /],
  [':user-valid, :user-invalid (119), :dir() (120), :modal (105), :popover-open (114)', 'css js', /:(user-valid|user-invalid|dir\(|modal\b|popover-open)/],
  ['@container (105), @scope (118), @starting-style (117)', 'css', /@(container|scope|starting-style)\b/],
  ['media queries in range form (104)', 'css', /@media[^{]*[<>]/],
  ['dvh, svh, lvh, vi, vb (108) and container (105) units', 'css', /\d(d|s|l)v(h|w|i|b|min|max)\b|\dv(i|b)\b|\dcq(w|h|i|b|min|max)\b/],
  ['translate, rotate and scale as properties (104)', 'css', /^\s*(translate|rotate|scale)\s*:/m],
  ['text-wrap (114), field-sizing (123), anchor positioning (125), interpolate-size (129)', 'css', /^\s*(text-wrap|field-sizing|anchor-name|position-anchor|position-area|interpolate-size)\s*:/m],
  ['popover (114)', 'html js', /\bpopover\b|(show|hide|toggle)Popover\b/],
  ['toSorted, toReversed, toSpliced, with (110)', 'js', /\.(toSorted|toReversed|toSpliced|with)\(/],
  ['Object.groupBy, Map.groupBy (117)', 'js', /\b(Object|Map)\.groupBy\b/],
  ['Promise.withResolvers (119), Promise.try (128)', 'js', /\bPromise\.(withResolvers|try)\b/],
  ['Array.fromAsync (121)', 'js', /\bArray\.fromAsync\b/],
  ['Set methods (122)', 'js', /\.(union|intersection|symmetricDifference|isSubsetOf|isSupersetOf|isDisjointFrom)\(/],
  ['iterator helpers (122)', 'js', /\bIterator\.from\b|\.(keys|values|entries)\(\)\.(map|filter|take|drop|flatMap|reduce|toArray|forEach|some|every|find)\(/],
  ['Element.checkVisibility (105)', 'js', /\bcheckVisibility\b/],
  ['AbortSignal.any (116)', 'js', /\bAbortSignal\.any\b/],
  ['URL.canParse (120), URL.parse (126)', 'js', /\bURL\.(canParse|parse)\b/],
  ['import.meta.resolve (105), import attributes "with" (123)', 'js', /\bimport\.meta\.resolve\b|^\s*import\b[^;]*\bwith\s*\{/m],
  ['Document.startViewTransition (111), scheduler.yield (129)', 'js', /\bstartViewTransition\b|\bscheduler\.yield\b/],
  ['crypto.randomUUID, crypto.subtle, navigator.wakeLock (secure contexts only)', 'js', /\bcrypto\.(randomUUID|subtle)\b|\bnavigator\.wakeLock\b/],
];

// Comments (and, for CSS, strings) blanked out, line breaks kept, so that a
// comment may name what the code does without and lines keep their numbers.
function code(text, kind) {
  const blank = (match) => match.replace(/[^\n]/g, ' ');
  if (kind === 'css') return text.replace(/\/\*[\s\S]*?\*\/|"[^"\n]*"|'[^'\n]*'/g, blank);
  if (kind === 'js') return text.replace(/\/\*[\s\S]*?\*\/|(?<![:'"`\\])\/\/[^\n]*/g, blank);
  return text.replace(/<!--[\s\S]*?-->/g, blank);
}

function files(folder) {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const file = path.join(folder, entry.name);
    if (entry.isDirectory()) return files(file);
    const kind = { '.css': 'css', '.js': 'js', '.mjs': 'js', '.html': 'html' }[path.extname(entry.name)];
    return kind ? [{ file: path.relative(projectDir, file), kind, text: code(fs.readFileSync(file, 'utf8'), kind) }] : [];
  });
}

const lineOf = (text, index) => text.slice(0, index).split('\n').length;

test('the pages use nothing that Chromium 103 or a page without a secure context lacks', () => {
  const found = [];
  for (const { file, kind, text } of files(publicDir)) {
    for (const [what, where, pattern] of MISSING) {
      if (!where.split(' ').includes(kind)) continue;
      const match = pattern.exec(text);
      if (match) found.push(`${file}:${lineOf(text, match.index)}: ${what}`);
    }
  }
  assert.deepEqual(found, []);
});

// A rule inside a style rule (CSS nesting, Chromium 112) is dropped by an
// older engine, with every declaration in it.
test('no style sheet nests rules', () => {
  const found = [];
  for (const { file, kind, text } of files(publicDir)) {
    if (kind !== 'css') continue;
    const open = []; // per open block: whether it is a style rule
    let start = 0; // where the current prelude starts
    for (let i = 0; i < text.length; i += 1) {
      if (text[i] === '{') {
        if (open.at(-1) === true) found.push(`${file}:${lineOf(text, i)}`);
        open.push(!text.slice(start, i).trim().startsWith('@'));
      } else if (text[i] === '}') {
        open.pop();
      }
      if ('{};'.includes(text[i])) start = i + 1;
    }
  }
  assert.deepEqual(found, []);
});
