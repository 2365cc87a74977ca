'use strict';

// Keystroke → updated list, as both page benchmarks time it: a word, a second word (all words
// must match) in pinyin initials, Chinese text from an input method, then all of it taken back
// one key at a time; 20 keys. `armRender` runs in the page before each key and sets
// `window.__pending` to a promise of [script done, next frame] for the list's redraw (and answers
// nothing: a promise it answered would be awaited before the key).

const KEYS = [...'review', ' ', ...'zb', '周报', ...Array(10).fill('Backspace')].slice(0, 20);

// Each key's time from its keydown to the list's script done and to the next frame.
async function timeKeystrokes(page, armRender) {
  await page.locator('#search').focus();
  const strokes = [];
  for (const key of KEYS) {
    await page.evaluate(() => {
      window.__keyAt = null;
      document.addEventListener('keydown', () => (window.__keyAt = performance.now()), { once: true, capture: true });
    });
    await page.evaluate(armRender);
    if (key.charCodeAt(0) > 127) {
      // Text from an input method arrives without a key event of its own.
      await page.evaluate(() => (window.__keyAt = performance.now()));
      await page.keyboard.insertText(key);
    } else {
      await page.keyboard.press(key);
    }
    const [start, done, frame] = await page.evaluate(async () => {
      const [scriptDone, framed] = await window.__pending;
      return [window.__keyAt, scriptDone, framed];
    });
    strokes.push({ key, script: done - start, frame: frame - start });
  }
  return strokes;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

module.exports = { timeKeystrokes, median };
