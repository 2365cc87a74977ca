'use strict';

// A capture (`lanjian --capture`): the desktop tells the main page the selected text, and the
// page opens a new, unsaved prompt holding it, titled after its first line, the keyboard on
// the title; unsaved input elsewhere is asked about first, and a page still starting opens it
// once the library is there.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { pageLife, seed, until } = require('./harness');

const life = pageLife();

const field = (page, name) => page.locator(`#editor-form [name="${name}"]`);
const capture = (page, text) => page.evaluate((sent) => window.dispatchEvent(new CustomEvent('capture', { detail: { text: sent } })), text);
const focusedName = (page) => page.evaluate(() => document.activeElement.name || document.activeElement.id);

async function editorHolds(page, title, body) {
  await until(async () => (await field(page, 'body').inputValue()) === body, `the editor holds ${JSON.stringify(body.slice(0, 40))}`);
  assert.equal(await field(page, 'title').inputValue(), title);
}

describe('a capture', () => {
  const LONG_LINE = '长'.repeat(150) + 'x'.repeat(100);
  // [case, the text captured, the title, the body (trimmed as a save trims it)]
  const CASES = [
    ['one line', 'Summarise this article', 'Summarise this article', 'Summarise this article'],
    ['first line with words, trimmed', '\n  \n  Review the code below  \nfn main() {}\n', 'Review the code below', 'Review the code below  \nfn main() {}'],
    ['a title cut to its limit', `${LONG_LINE}\nrest`, LONG_LINE.slice(0, 200), `${LONG_LINE}\nrest`],
    ['no character split at the limit', `${'a'.repeat(199)}😀tail`, 'a'.repeat(199), `${'a'.repeat(199)}😀tail`],
    ['only blanks: an empty new prompt', ' \n\t', '', ''],
    ['nothing selected: an empty new prompt', '', '', ''],
  ];

  test('opens a new prompt holding the text, titled after its first line, the keyboard on the title', async () => {
    await seed(life.core, [{ title: 'Existing', body: 'kept', tags: [] }]);
    const page = await life.open();
    for (const [name, text, title, body] of CASES) {
      await capture(page, text);
      await editorHolds(page, title, body);
      assert.equal(await focusedName(page), 'title', name);
      assert.equal(await page.locator('#list button[data-id][aria-current="true"], #list .active').count(), 0, `${name}: no saved prompt is selected`);
      // Unsaved: the next capture asks before it replaces a text that was captured.
      if (body !== '') {
        await capture(page, 'replacement');
        await page.locator('dialog[open]').waitFor();
        await page.locator('dialog[open] [data-choice="discard"]').click();
        await editorHolds(page, 'replacement', 'replacement');
        await capture(page, '');
        await page.locator('dialog[open] [data-choice="discard"]').click();
        await editorHolds(page, '', '');
      }
    }
    assert.equal((await life.core.vault('snapshot')).entries.length, 1, 'nothing is saved by a capture');
  });

  test('saving keeps the captured text as a prompt', async () => {
    const page = await life.open();
    await capture(page, 'Translate to French:\nHello, world');
    await editorHolds(page, 'Translate to French:', 'Translate to French:\nHello, world');
    await page.keyboard.press('Control+s');
    await until(async () => (await life.core.vault('snapshot')).entries.length === 1, 'saved');
    const [saved] = (await life.core.vault('snapshot')).entries;
    assert.equal(saved.title, 'Translate to French:');
    assert.equal(saved.body, 'Translate to French:\nHello, world');
  });

  test('unsaved input is asked about first; keeping it ignores the capture', async () => {
    await seed(life.core, [{ title: 'Draft', body: 'original', tags: [] }]);
    const page = await life.open();
    await page.locator('#list button[data-id]').filter({ hasText: 'Draft' }).click();
    await field(page, 'body').fill('edited, not saved');
    await capture(page, 'captured text');
    await page.locator('dialog[open]').waitFor();
    await page.locator('dialog[open] [data-choice="cancel"]').click();
    assert.equal(await field(page, 'body').inputValue(), 'edited, not saved');
    assert.equal(await field(page, 'title').inputValue(), 'Draft');
  });

  test('a page still starting opens the capture once the library is there', async () => {
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const page = await life.open({ ready: 'body', hold: (action) => (action === 'snapshot' ? held : undefined) });
    await capture(page, 'Early text\nbody');
    release();
    await editorHolds(page, 'Early text', 'Early text\nbody');
    assert.equal(await focusedName(page), 'title');
  });
});

describe('the quick window', () => {
  test('takes no capture: it has no editor', async () => {
    const page = await life.open({ quick: true });
    await capture(page, 'ignored');
    await new Promise((resolve) => setTimeout(resolve, 200));
    assert.equal(await page.locator('#editor-form').count(), 0);
    assert.equal(await focusedName(page), 'search');
  });
});
