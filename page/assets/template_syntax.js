'use strict';

// How a body's `{{…}}` are read, and its includes expanded. A body becomes a list of pieces,
// each with the `source` it was read from:
//   text       plain text
//   literal    `\{{`, written as `{{`
//   field      a value the person fills in: `{{name}}`, `{{name=default}}`,
//              `{{name|a,b,c}}` (a choice, the first by default), `{{name:long}}` (lines)
//   builtin    a value the page fills in: `date`, `time`, `weekday`, `uuid`, `clipboard`,
//              `selection` (the text selected on the desktop);
//              `date` and `weekday` take an offset (`+1d`, `-2w`, `+1m`, `-1y`), `date` and
//              `time` a format after a colon (`{{date:YYYY-MM-DD}}`)
//   include    `{{> title}}`, the body of the prompt with that title
//   malformed  anything else between `{{` and `}}`, or a `{{` never closed on its line; its
//              `problem` ({key, values}) names the text that says what is wrong, and a copy
//              keeps it as typed
// Names are letters, digits (any script, so Chinese too), `_`, `-` and inner spaces; spaces
// next to the braces are trimmed.

/* exported templatePieces, agreeingFields, DATE_PART, INCLUDE_LIMIT, IncludeProblem, includedPieces, expandedPieces */

const { templatePieces, agreeingFields, DATE_PART, INCLUDE_LIMIT, IncludeProblem, includedPieces, expandedPieces } = (() => {
  const TOKEN = /\\\{\{|\{\{([^\n]*?)\}\}|\{\{/g;
  const NAME = /^[\p{L}\p{N}_-]+(?:[\p{L}\p{N}_ -]*[\p{L}\p{N}_-])?/u;
  const BUILT_INS = ['date', 'time', 'weekday', 'uuid', 'clipboard', 'selection'];
  const OFFSET = /^([+-])\s*(\d{1,4})\s*([dwmy])/;
  const OFFSET_START = /^[+-]/;
  const SHIFTED = /^(date|weekday)(?=\s*[+-]\s*\d)/;
  // The parts of a date format; text in [brackets] is kept as it stands.
  const DATE_PART = /\[([^\]]*)\]|dddd|ddd|YYYY|YY|MM|M|DD|D|HH|H|mm|ss/g;
  const OPTION_SEPARATOR = /[,，]/;

  const malformed = (source, key, values) => ({ kind: 'malformed', source, problem: { key, values } });

  function hasDatePart(format) {
    return [...format.matchAll(DATE_PART)].some((match) => match[1] === undefined);
  }

  // `date`, `time` and `weekday` with what may follow them.
  function builtIn(source, name, rest) {
    const piece = { kind: 'builtin', source, name };
    let left = rest;
    const offset = left.match(OFFSET);
    if (offset && (name === 'date' || name === 'weekday')) {
      piece.offset = { amount: Number(offset[2]) * (offset[1] === '-' ? -1 : 1), unit: offset[3] };
      left = left.slice(offset[0].length).trimStart();
    } else if (OFFSET_START.test(left) && (name === 'date' || name === 'weekday')) {
      return malformed(source, 'templateBadOffset');
    }
    if (left.startsWith(':') && (name === 'date' || name === 'time')) {
      const format = left.slice(1).trim();
      if (!hasDatePart(format)) return malformed(source, 'templateBadFormat');
      piece.format = format;
      left = '';
    }
    if (left !== '') return malformed(source, 'templateBuiltIn', { name });
    return piece;
  }

  // A name the person fills in, with its kind, default or choices.
  function field(source, name, rest) {
    let left = rest;
    let long = false;
    if (left.startsWith(':')) {
      const kind = left.slice(1).match(/^\s*([^=|]*)/)[1].trim();
      if (kind !== 'long') return malformed(source, 'templateBadKind', { kind });
      long = true;
      left = left.slice(1).replace(/^\s*long\s*/, '');
    }
    if (left === '') return { kind: 'field', source, name, form: long ? 'long' : 'text', fallback: '' };
    if (left.startsWith('=')) return { kind: 'field', source, name, form: long ? 'long' : 'text', fallback: left.slice(1).trim() };
    if (left.startsWith('|')) {
      if (long) return malformed(source, 'templateLongChoice');
      const options = left.slice(1).split(OPTION_SEPARATOR).map((option) => option.trim());
      if (options.some((option) => option === '')) return malformed(source, 'templateBadChoice');
      return { kind: 'field', source, name, form: 'choice', options: [...new Set(options)] };
    }
    return malformed(source, 'templateBadName');
  }

  // What one `{{…}}` holds; `inside` is the text between the braces.
  function readInside(source, inside) {
    const content = inside.trim();
    if (content === '') return malformed(source, 'templateEmpty');
    if (content.startsWith('>')) {
      const title = content.slice(1).trim();
      return title === '' ? malformed(source, 'templateIncludeEmpty') : { kind: 'include', source, title };
    }
    // `-` may be part of a name (`{{date-of-birth}}`), so a sign and a digit after `date` or
    // `weekday` are read as an offset first.
    const shifted = content.match(SHIFTED)?.[1];
    if (shifted) return builtIn(source, shifted, content.slice(shifted.length).trim());
    const name = content.match(NAME)?.[0];
    if (!name) return malformed(source, 'templateBadName');
    const rest = content.slice(name.length).trim();
    if (BUILT_INS.includes(name)) return builtIn(source, name, rest);
    return field(source, name, rest);
  }

  function templatePieces(body) {
    const pieces = [];
    let at = 0;
    for (const match of body.matchAll(TOKEN)) {
      if (match.index > at) pieces.push({ kind: 'text', source: body.slice(at, match.index) });
      const source = match[0];
      if (source === '\\{{') pieces.push({ kind: 'literal', source });
      else if (match[1] === undefined) pieces.push(malformed(source, 'templateNotClosed'));
      else pieces.push(readInside(source, match[1]));
      at = match.index + source.length;
    }
    if (at < body.length) pieces.push({ kind: 'text', source: body.slice(at) });
    return pieces;
  }

  // What a field asks for beyond its name; a plain `{{name}}` asks nothing and takes the form
  // the name is given elsewhere.
  function formOf(piece) {
    if (piece.form === 'text' && piece.fallback === '') return null;
    return JSON.stringify([piece.form, piece.fallback, piece.options]);
  }

  // One field per name: the first occurrence that gives the name a form (a default, choices,
  // lines) gives it to every occurrence, and a later one that gives another form is malformed.
  // Answers the pieces so marked and the fields in order of first appearance.
  function agreeingFields(pieces) {
    const shapes = pieces.map((piece) => (piece.kind === 'field' ? formOf(piece) : null));
    const forms = new Map();
    pieces.forEach((piece, i) => {
      if (shapes[i] !== null && !forms.has(piece.name)) forms.set(piece.name, i);
    });
    const fields = new Map();
    const marked = pieces.map((piece, i) => {
      if (piece.kind !== 'field') return piece;
      const form = forms.get(piece.name) ?? i;
      if (shapes[i] !== null && shapes[i] !== shapes[form]) return malformed(piece.source, 'templateRedefined', { name: piece.name });
      if (!fields.has(piece.name)) fields.set(piece.name, pieces[form]);
      return piece;
    });
    return { pieces: marked, fields: [...fields.values()] };
  }

  // ─── includes ────────────────────────────────────────────────────────────────────────────

  // How many prompts one text may include in all, so that prompts that include each other
  // many times over cannot make a text without end.
  const INCLUDE_LIMIT = 200;

  // An include that cannot be expanded; its `problem` ({key, values}) says why, as a
  // malformed piece's does.
  class IncludeProblem extends Error {
    constructor(key, values) {
      super(key);
      this.problem = { key, values };
    }
  }

  // The prompt a `{{> title}}` means among `prompts`: one in the library with exactly that
  // title, an original before a conflict copy, the latest edited first.
  function promptTitled(prompts, title) {
    const candidates = prompts.filter((entry) => entry.title === title && !entry.deleted_at && !entry.purged_at);
    candidates.sort((a, b) => Number(Boolean(a.conflict_of)) - Number(Boolean(b.conflict_of)) || b.updated_at.localeCompare(a.updated_at));
    return candidates[0] || null;
  }

  // The pieces of an include, its own includes expanded. `library` holds the `prompts` to
  // include from and `titleOf`, which names a prompt in a circle's path; `chain` the prompts
  // that led here (the first is the prompt being filled); `budget` the includes still allowed.
  function includedPieces(piece, library, chain, budget) {
    const target = promptTitled(library.prompts, piece.title);
    if (!target) throw new IncludeProblem('templateIncludeMissing', { title: piece.title });
    if (chain.some((entry) => entry.id && entry.id === target.id)) {
      throw new IncludeProblem('templateIncludeCycle', { path: [...chain, target].map(library.titleOf).join(' → ') });
    }
    budget.left -= 1;
    if (budget.left < 0) throw new IncludeProblem('templateIncludeLimit', { limit: INCLUDE_LIMIT });
    return expandedPieces(target.body, library, [...chain, target], budget);
  }

  // A body's pieces with every include expanded; a missing or circular one throws its
  // IncludeProblem.
  function expandedPieces(body, library, chain, budget) {
    return templatePieces(body).flatMap((piece) => (piece.kind === 'include' ? includedPieces(piece, library, chain, budget) : [piece]));
  }

  return { templatePieces, agreeingFields, DATE_PART, INCLUDE_LIMIT, IncludeProblem, includedPieces, expandedPieces };
})();
