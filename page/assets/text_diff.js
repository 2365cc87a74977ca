'use strict';

// What changed between two wordings of a prompt, as people read it: Chinese (and Japanese,
// Korean) by character, other scripts by word, so that one changed character of a Chinese
// sentence is one mark, and one changed letter of an English word marks the word.

/* global escapeHtml */
/* exported textDiff, diffSides */

const { textDiff, diffSides } = (() => {
  // One CJK character; a run of other letters, digits and marks; a run of spaces; any other
  // single character (punctuation, symbols, an emoji's code point).
  const TOKEN = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]|(?:(?![\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}])[\p{L}\p{N}\p{M}_])+|\s+|[^]/gu;
  // Past this many differing steps the middle is shown as removed whole and added whole: the
  // search would cost more than the marks are worth.
  const MOST_STEPS = 2000;

  function tokens(text) {
    return text.match(TOKEN) || [];
  }

  // The shortest edit script (Myers), over the tokens between the common ends, as pieces
  // { kind: 'same' | 'del' | 'ins', text } with neighbours of one kind joined.
  function textDiff(before, after) {
    const a = tokens(before);
    const b = tokens(after);
    let start = 0;
    while (start < a.length && start < b.length && a[start] === b[start]) start += 1;
    let endA = a.length;
    let endB = b.length;
    while (endA > start && endB > start && a[endA - 1] === b[endB - 1]) {
      endA -= 1;
      endB -= 1;
    }
    const pieces = [];
    push(pieces, 'same', a.slice(0, start));
    for (const [kind, token] of middle(a.slice(start, endA), b.slice(start, endB))) push(pieces, kind, [token]);
    push(pieces, 'same', a.slice(endA));
    return pieces;
  }

  function push(pieces, kind, list) {
    if (list.length === 0) return;
    const text = list.join('');
    const last = pieces[pieces.length - 1];
    if (last && last.kind === kind) last.text += text;
    else pieces.push({ kind, text });
  }

  // The steps from `a` to `b`: [kind, token] in order.
  function middle(a, b) {
    if (a.length === 0) return b.map((token) => ['ins', token]);
    if (b.length === 0) return a.map((token) => ['del', token]);
    const trace = forward(a, b);
    if (!trace) return [...a.map((token) => ['del', token]), ...b.map((token) => ['ins', token])];
    return backward(a, b, trace);
  }

  // Myers' forward pass; the furthest x on each diagonal after each step, or null past
  // MOST_STEPS.
  function forward(a, b) {
    const n = a.length;
    const m = b.length;
    const offset = n + m;
    const reach = new Int32Array(2 * offset + 2);
    const trace = [];
    const limit = Math.min(n + m, MOST_STEPS);
    for (let d = 0; d <= limit; d += 1) {
      trace.push(reach.slice(offset - d, offset + d + 1));
      for (let k = -d; k <= d; k += 2) {
        let x = k === -d || (k !== d && reach[offset + k - 1] < reach[offset + k + 1]) ? reach[offset + k + 1] : reach[offset + k - 1] + 1;
        let y = x - k;
        while (x < n && y < m && a[x] === b[y]) {
          x += 1;
          y += 1;
        }
        reach[offset + k] = x;
        if (x >= n && y >= m) return trace;
      }
    }
    return null;
  }

  function backward(a, b, trace) {
    const steps = [];
    let x = a.length;
    let y = b.length;
    for (let d = trace.length - 1; d > 0; d -= 1) {
      const before = trace[d];
      const at = (k) => before[k + d];
      const k = x - y;
      const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
      const previousK = down ? k + 1 : k - 1;
      const previousX = at(previousK);
      const previousY = previousX - previousK;
      while (x > previousX && y > previousY) {
        x -= 1;
        y -= 1;
        steps.push(['same', a[x]]);
      }
      if (down) {
        y -= 1;
        steps.push(['ins', b[y]]);
      } else {
        x -= 1;
        steps.push(['del', a[x]]);
      }
    }
    while (x > 0 && y > 0) {
      x -= 1;
      y -= 1;
      steps.push(['same', a[x]]);
    }
    return steps.reverse();
  }

  // One side's markup: the earlier side shows what went (struck through), the later what
  // came (underlined); each mark also says so to a screen reader through its element.
  function sideMarkup(pieces, side) {
    const shown = side === 'before' ? 'del' : 'ins';
    return pieces
      .filter((piece) => piece.kind === 'same' || piece.kind === shown)
      .map((piece) => (piece.kind === 'same' ? escapeHtml(piece.text) : `<${shown}>${escapeHtml(piece.text)}</${shown}>`))
      .join('');
  }

  // Both sides of title, body and tags: { before: { title, body, tags }, after: {...} } as
  // markup, and whether anything differs at all.
  function diffSides(before, after) {
    const sides = { before: {}, after: {}, same: true };
    for (const field of ['title', 'body', 'tags']) {
      const pieces = textDiff(wording(before[field]), wording(after[field]));
      if (pieces.some((piece) => piece.kind !== 'same')) sides.same = false;
      sides.before[field] = sideMarkup(pieces, 'before');
      sides.after[field] = sideMarkup(pieces, 'after');
    }
    return sides;
  }

  function wording(value) {
    return Array.isArray(value) ? value.join(', ') : value || '';
  }

  return { textDiff, diffSides };
})();
