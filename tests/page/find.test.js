'use strict';

// Finding and using prompts: the list's orders and pins, use recorded on copy, the search
// (words, pinyin, tags, ranking, highlighting), template variables, undo and the limits.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { pageLife, openPage, seed, prompt, until } = require('./harness');

const life = pageLife();
const open = (options) => life.open(options);

const rows = (page) => page.locator('#list li.row');
const rowTitles = (page) => page.locator('#list li.row .row-title').allTextContents();
const toast = (page) => page.locator('.toast');
const dialog = (page) => page.locator('dialog[open]');
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const row = (page, title) => rows(page).filter({ has: page.locator('.row-title', { hasText: title }) });

// Saves one at a time so that each has a later `updated_at` than the one before.
async function seedInTurn(prompts) {
  for (const fields of prompts) {
    await seed(life.core, [fields]);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  return (await life.core.vault('snapshot')).entries;
}

const byTitle = (entries, title) => entries.find((entry) => entry.title === title);

describe('order', () => {
  test('each order sorts the list, is remembered by the core, and pinned prompts stay on top', async () => {
    const entries = await seedInTurn([
      { title: 'Banana', body: 'b', tags: [] },
      { title: 'apple', body: 'a', tags: [] },
      { title: 'Cherry', body: 'c', tags: [] },
    ]);
    // Created Banana, apple, Cherry; then Banana edited last, and apple used.
    await life.core.vault('save', { ...byTitle(entries, 'Banana'), body: 'b2' });
    await life.core.vault('touch', { id: byTitle(entries, 'apple').id });
    const page = await open();
    const order = page.locator('#order');
    assert.equal(await order.inputValue(), 'used');
    assert.deepEqual(
      await order.locator('option').allTextContents(),
      ['最近使用', '最近修改', '标题', '创建时间'],
    );
    // Used first, then the rest by their last edit.
    assert.deepEqual(await rowTitles(page), ['apple', 'Banana', 'Cherry']);

    for (const [value, expected] of [
      ['edited', ['Banana', 'Cherry', 'apple']],
      ['title', ['apple', 'Banana', 'Cherry']],
      ['created', ['Cherry', 'apple', 'Banana']],
    ]) {
      await order.selectOption(value);
      await until(async () => (await life.core.vault('snapshot')).order === value, `order ${value} stored`);
      // The core may store the order before the page has drawn it.
      await until(async () => (await rowTitles(page)).join() === expected.join(), `order ${value} shown`);
    }

    const pin = row(page, 'Cherry').locator('[data-pin]');
    await pin.click();
    await until(async () => (await pin.getAttribute('aria-pressed')) === 'true', 'the pin shows');
    await order.selectOption('edited');
    await until(async () => (await rowTitles(page)).join() === 'Cherry,Banana,apple', 'pinned first, then by edit');
    await order.selectOption('title');
    await until(async () => (await rowTitles(page)).join() === 'Cherry,apple,Banana', 'pinned first, then by title');
    assert.deepEqual((await life.core.vault('snapshot')).pinned, [byTitle(entries, 'Cherry').id]);

    // A new window reads the order the core remembers.
    await life.opened.close();
    const again = await open();
    assert.equal(await again.locator('#order').inputValue(), 'title');
  });

  test('a new prompt far down the list is selected and scrolled into view', async () => {
    const many = [];
    for (let i = 0; i < 80; i += 1) many.push({ title: `Prompt ${String(i).padStart(2, '0')}`, body: 'x', tags: [] });
    await seed(life.core, many);
    await life.core.vault('order', { order: 'title' });
    const page = await open();
    await page.locator('.toolbar [data-action="new"]').click();
    await page.locator('#editor-form [name="title"]').fill('Zulu last by title');
    await page.locator('#editor-form [name="body"]').fill('body');
    await page.locator('#save-button').click();
    await toast(page).filter({ hasText: '已保存到本机' }).waitFor();
    const active = page.locator('#list li.row.active');
    assert.equal(await active.locator('.row-title').textContent(), 'Zulu last by title');
    assert.equal(await active.isVisible(), true);
    const inView = await active.evaluate((element) => {
      const box = element.getBoundingClientRect();
      const column = element.closest('.list-column').getBoundingClientRect();
      return box.top >= column.top && box.bottom <= column.bottom;
    });
    assert.equal(inView, true, 'the row is inside the list\'s visible area');
  });

  test('a copy from either window is recorded and puts the prompt first in both', async () => {
    await seedInTurn([
      { title: 'Older', body: 'older body', tags: [] },
      { title: 'Newer', body: 'newer body', tags: [] },
    ]);
    const before = byTitle((await life.core.vault('snapshot')).entries, 'Older');
    const page = await open();
    const quick = await openPage(life.core, { quick: true });
    try {
      assert.deepEqual(await rowTitles(page), ['Newer', 'Older']);

      await quick.page.locator('#list button[data-id]').filter({ hasText: 'Older' }).click();
      await toast(quick.page).filter({ hasText: '已复制' }).waitFor();
      assert.equal(await clipboard(quick.page), 'older body');
      await until(async () => (await rowTitles(page))[0] === 'Older', 'the main window follows the quick window');
      const snapshot = await life.core.vault('snapshot');
      const older = byTitle(snapshot.entries, 'Older');
      assert.equal(snapshot.usage[older.id].count, 1);
      // The record is as the save left it: no new pending change, `last_used_at` unset.
      assert.deepEqual(older, before);

      await row(page, 'Newer').locator('button[data-id]').click();
      await page.locator('[data-action="copy"]').click();
      await toast(page).filter({ hasText: '已复制' }).waitFor();
      await until(async () => (await rowTitles(quick.page))[0] === 'Newer', 'the quick window follows the main window');
      const after = await life.core.vault('snapshot');
      assert.equal(after.usage[byTitle(after.entries, 'Newer').id].count, 1);
    } finally {
      await quick.close();
    }
  });
});

describe('search', () => {
  test('all words must match, in any order, across title, tags and body, in either width', async () => {
    await seed(life.core, [
      { title: 'Code review checklist', body: 'Look at naming.', tags: [] },
      { title: 'Review notes', body: 'meeting', tags: [] },
      { title: 'Refactor', body: 'A code smell list', tags: ['review'] },
      { title: 'ＦＵＬＬ　ｗｉｄｔｈ', body: 'x', tags: [] },
    ]);
    const page = await open();
    const search = page.locator('#search');
    for (const [query, expected] of [
      ['review code', ['Code review checklist', 'Refactor']],
      ['CODE   Review', ['Code review checklist', 'Refactor']],
      ['ｒｅｖｉｅｗ　ｎｏｔｅｓ', ['Review notes']],
      ['full width', ['ＦＵＬＬ　ｗｉｄｔｈ']],
      ['review missing', []],
    ]) {
      await search.fill(query);
      assert.deepEqual(await rowTitles(page), expected, `query ${JSON.stringify(query)}`);
    }
  });

  // What is folded for search is kept from one snapshot to the next for the prompts that did
  // not change; a changed one is searched by its new texts.
  test('a search after a change finds the new texts, after a save here or a change elsewhere', async () => {
    await seed(life.core, [
      { title: 'Weekly report', body: 'alpha steps', tags: ['team'] },
      { title: 'Other', body: 'beta', tags: [] },
    ]);
    const page = await open();
    const search = page.locator('#search');
    await search.fill('alpha');
    assert.deepEqual(await rowTitles(page), ['Weekly report']);

    await search.fill('');
    await row(page, 'Weekly report').locator('button[data-id]').click();
    await page.locator('#editor-form [name="body"]').fill('omega steps');
    await page.locator('#save-button').click();
    await toast(page).filter({ hasText: '已保存到本机' }).waitFor();
    for (const [query, expected] of [
      ['alpha', []],
      ['omega', ['Weekly report']],
      ['beta', ['Other']],
    ]) {
      await search.fill(query);
      assert.deepEqual(await rowTitles(page), expected, `query ${query} after the save`);
    }

    const other = (await life.core.vault('snapshot')).entries.find((entry) => entry.title === 'Other');
    await life.core.vault('save', { ...other, tags: ['gamma'] });
    await search.fill('#gamma');
    await until(async () => (await rowTitles(page)).join() === 'Other', 'the tag changed elsewhere is found');
    await search.fill('#team');
    assert.deepEqual(await rowTitles(page), ['Weekly report']);
  });

  // Typing on searches only what an earlier query found and a query met again is answered
  // from memory: each must show what a fresh search shows, also once a change has arrived.
  test('typing on and taking keys back find what a fresh search finds', async () => {
    await seedInTurn([
      { title: 'Alpha report', body: 'weekly', tags: [] },
      { title: 'Letters', body: 'the alphabet', tags: [] },
      { title: 'Plans', body: 'x', tags: ['alps'] },
    ]);
    const page = await open();
    const search = page.locator('#search');
    await search.focus();
    const fresh = {
      al: ['Alpha report', 'Plans', 'Letters'],
      // "alps" is one letter from "alph": found too, below the exact matches.
      alph: ['Alpha report', 'Letters', 'Plans'],
      'alph w': ['Alpha report'],
      'alph wx': [],
    };
    for (const [keys, query] of [
      ['al', 'al'],
      ['ph', 'alph'],
      [' w', 'alph w'],
      ['x', 'alph wx'],
    ]) {
      await page.keyboard.type(keys);
      assert.deepEqual(await rowTitles(page), fresh[query], `typed on to ${JSON.stringify(query)}`);
    }
    for (const [backspaces, query] of [
      [1, 'alph w'],
      [2, 'alph'],
      [2, 'al'],
    ]) {
      for (let i = 0; i < backspaces; i += 1) await page.keyboard.press('Backspace');
      assert.deepEqual(await rowTitles(page), fresh[query], `taken back to ${JSON.stringify(query)}`);
    }
    // A new way on from "al" is searched in what "al" found, not in a query it does not extend.
    await page.keyboard.type('ps');
    assert.deepEqual(await rowTitles(page), ['Plans', 'Alpha report']);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');

    // A prompt that "al" finds arrives from elsewhere: the queries met before it are searched again.
    await life.core.vault('save', prompt({ title: 'Alpine', body: 'snow' }));
    await until(async () => (await rowTitles(page)).includes('Alpine'), 'the new prompt is found');
    await page.keyboard.type('ph');
    // "alpi" is one letter from "alph" too: the newest of the forgiven, first among them.
    assert.deepEqual(await rowTitles(page), ['Alpha report', 'Letters', 'Alpine', 'Plans']);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    assert.deepEqual(await rowTitles(page), ['Alpine', ...fresh.al]);
  });

  test('a title match ranks above a tag match, which ranks above a body match', async () => {
    await seedInTurn([
      { title: 'Git commit message', body: 'Summarise the change.', tags: [] },
      { title: 'Numbers', body: 'Round to one digit.', tags: [] },
      { title: 'Branches', body: 'x', tags: ['git'] },
    ]);
    const page = await open();
    await page.locator('#search').fill('git');
    assert.deepEqual(await rowTitles(page), ['Git commit message', 'Branches', 'Numbers']);
  });

  test('Chinese titles and tags match by full pinyin and by initials', async () => {
    await seed(life.core, [
      { title: '代码审查清单', body: 'x', tags: [] },
      { title: '周报', body: 'y', tags: ['工作'] },
      { title: 'English only', body: 'dmsc', tags: [] },
      // Full-width letters, typed as themselves after the readings.
      { title: '绘图ＡＩ', body: 'x', tags: [] },
    ]);
    const page = await open();
    const search = page.locator('#search');
    for (const [query, expected] of [
      ['daima', ['代码审查清单']],
      ['htai', ['绘图ＡＩ']],
      ['zhouba', ['周报']],
      ['dmsc', ['代码审查清单', 'English only']],
      ['shencha', ['代码审查清单']],
      ['zhoubao', ['周报']],
      ['zb', ['周报']],
      ['gongzuo', ['周报']],
      ['zhoub', ['周报']],
      ['ma', ['代码审查清单']],
    ]) {
      await search.fill(query);
      assert.deepEqual(await rowTitles(page), expected, `query ${JSON.stringify(query)}`);
    }
    await search.fill('dm');
    assert.equal(await row(page, '代码审查清单').locator('.row-title mark').textContent(), '代码');
  });

  test('search forgives: a tag by its pinyin, a one-letter typo below exact matches, Enter opens the first', async () => {
    await seed(life.core, [
      { title: '周报', body: 'y', tags: ['工作'] },
      { title: '日记', body: 'z', tags: ['生活'] },
      { title: 'Plat du jour', body: 'menu', tags: [] },
      { title: 'Trip', body: 'plan ahead', tags: [] },
      { title: 'Plan the week', body: 'w', tags: [] },
      { title: 'Go', body: 'pl', tags: [] },
    ]);
    await life.core.vault('order', { order: 'title' });
    const page = await open();
    const search = page.locator('#search');
    for (const [query, expected] of [
      ['#gz', ['周报']],
      ['#gongzuo', ['周报']],
      ['#工作', ['周报']],
      ['#shenghuo', ['日记']],
      // Exact matches first (title, then body), the typo forgiven after them.
      ['plan', ['Plan the week', 'Trip', 'Plat du jour']],
      ['wek', ['Plan the week']],
      ['plna', ['Plan the week']],
      ['weke', ['Plan the week']],
      // Two letters are too few to guess at.
      ['pa', []],
      ['xyzzy', []],
    ]) {
      await search.fill(query);
      assert.deepEqual(await rowTitles(page), expected, `query ${JSON.stringify(query)}`);
    }

    await search.fill('trip');
    await search.press('Enter');
    assert.equal(await page.locator('#editor-form [name="title"]').inputValue(), 'Trip');
  });

  test('#tag filters by tag, and a tag in a row applies it', async () => {
    await seed(life.core, [
      { title: 'Weekly', body: 'report', tags: ['work', 'writing'] },
      { title: 'Poem', body: 'report of the moon', tags: ['writing'] },
      { title: 'Standup', body: 'x', tags: ['work'] },
    ]);
    const page = await open();
    const search = page.locator('#search');
    await search.fill('#work');
    assert.deepEqual((await rowTitles(page)).sort(), ['Standup', 'Weekly']);
    await search.fill('#work report');
    assert.deepEqual(await rowTitles(page), ['Weekly']);
    await search.fill('#wor');
    assert.deepEqual(await rowTitles(page), [], 'a tag filter names a whole tag');

    await search.fill('');
    await row(page, 'Poem').locator('[data-tag="writing"]').click();
    assert.equal(await search.inputValue(), '#writing ');
    assert.deepEqual((await rowTitles(page)).sort(), ['Poem', 'Weekly']);
    await row(page, 'Weekly').locator('[data-tag="work"]').click();
    assert.equal(await search.inputValue(), '#writing #work ');
    assert.deepEqual(await rowTitles(page), ['Weekly']);
  });

  test('matches are highlighted, and a prompt holding markup stays text', async () => {
    await seed(life.core, [
      { title: 'Say <b>hi</b> & wave', body: '<img src=x id=injected> then hi there', tags: ['<i>hi</i>'] },
    ]);
    const page = await open();
    await page.locator('#search').fill('hi');
    const found = rows(page).first();
    assert.equal(await found.locator('.row-title').textContent(), 'Say <b>hi</b> & wave');
    assert.deepEqual(await found.locator('.row-title mark').allTextContents(), ['hi']);
    assert.deepEqual(await found.locator('.row-body mark').allTextContents(), ['hi']);
    assert.deepEqual(await found.locator('.row-meta mark').allTextContents(), ['hi']);
    assert.equal(await page.locator('#injected').count(), 0);
    assert.equal(await found.locator('.row-title b').count(), 0);
  });
});

describe('template variables', () => {
  test('copying asks for each variable once, fills and copies on Enter, and remembers the values', async () => {
    const [entry] = await seed(life.core, [
      { title: 'Translate', body: 'Translate {{ text }} into {{language}}. Again: {{text}}. Keep \\{{raw}}.', tags: [] },
    ]);
    const page = await open();
    await rows(page).locator('button[data-id]').click();
    assert.deepEqual(await page.locator('.body-marks mark.variable').allTextContents(), ['{{ text }}', '{{language}}', '{{text}}']);
    await page.locator('[data-action="copy"]').click();
    const form = dialog(page);
    assert.equal(await form.locator('h2').textContent(), '填写变量');
    assert.deepEqual(await form.locator('.field span').allTextContents(), ['text', 'language']);
    await form.locator('[data-variable="0"]').fill('你好');
    await form.locator('[data-variable="1"]').fill('English');
    await form.locator('[data-variable="1"]').press('Enter');
    await toast(page).filter({ hasText: '已复制' }).waitFor();
    assert.equal(await clipboard(page), 'Translate 你好 into English. Again: 你好. Keep {{raw}}.');
    await until(async () => (await life.core.vault('snapshot')).usage[entry.id]?.count === 1, 'the use is recorded');
    assert.deepEqual((await life.core.vault('snapshot')).usage[entry.id].values, { language: 'English', text: '你好' });

    // The next copy starts from the values used last; Escape copies nothing.
    await page.locator('[data-action="copy"]').click();
    assert.equal(await dialog(page).locator('[data-variable="0"]').inputValue(), '你好');
    assert.equal(await dialog(page).locator('[data-variable="1"]').inputValue(), 'English');
    await page.keyboard.press('Escape');
    await until(async () => (await dialog(page).count()) === 0, 'the form closed');
    assert.equal((await life.core.vault('snapshot')).usage[entry.id].count, 1);
  });

  test('built-in values fill without a form; the quick window asks too', async () => {
    await seed(life.core, [
      { title: 'Stamp', body: 'On {{date}} at {{time}}: {{clipboard}}', tags: [] },
      { title: 'Ask', body: 'Dear {{name}}', tags: [] },
    ]);
    const quick = await open({ quick: true });
    await quick.evaluate(() => navigator.clipboard.writeText('from the clipboard'));
    await quick.locator('#list button[data-id]').filter({ hasText: 'Stamp' }).click();
    await toast(quick).filter({ hasText: '已复制' }).waitFor();
    const today = await quick.evaluate(() => {
      const now = new Date();
      const pad = (n) => String(n).padStart(2, '0');
      return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
    });
    assert.match(await clipboard(quick), new RegExp(`^On ${today} at \\d\\d:\\d\\d: from the clipboard$`));

    await quick.locator('#list button[data-id]').filter({ hasText: 'Ask' }).focus();
    await quick.keyboard.press('Enter');
    await dialog(quick).locator('[data-variable="0"]').fill('Ada');
    await quick.keyboard.press('Enter');
    await until(async () => (await clipboard(quick)) === 'Dear Ada', 'the filled body was copied');
  });
});

describe('small things', () => {
  test('the trash shows when and how long; moving there and back can be undone', async () => {
    await seed(life.core, [{ title: 'Keep me', body: 'b', tags: [] }]);
    const page = await open();
    await rows(page).locator('button[data-id]').click();
    await page.locator('[data-action="delete"]').click();
    await toast(page).filter({ hasText: '已移至回收站' }).waitFor();
    await toast(page).locator('.toast-undo').click();
    await until(async () => (await rowTitles(page)).join() === 'Keep me', 'undo restored it');
    assert.equal((await life.core.vault('snapshot')).entries[0].deleted_at, null);

    await page.locator('[data-action="delete"]').click();
    await page.locator('nav [data-view="trash"]').click();
    const today = await page.evaluate(() => {
      const now = new Date();
      const pad = (n) => String(n).padStart(2, '0');
      return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
    });
    assert.equal(await rows(page).locator('.row-meta').textContent(), `删除于 ${today} · 剩 30 天`);
    await rows(page).locator('button[data-id]').click();
    await page.locator('[data-action="restore"]').click();
    await toast(page).filter({ hasText: '已恢复条目' }).waitFor();
    assert.equal(await page.locator('#list li.empty h2').textContent(), '回收站为空');
    assert.equal(await page.locator('#list li.empty p').textContent(), '移至回收站的提示词会在这里保留 30 天。');
    await toast(page).locator('.toast-undo').click();
    await until(async () => (await rowTitles(page)).join() === 'Keep me', 'undo put it back in the trash');
    assert.notEqual((await life.core.vault('snapshot')).entries[0].deleted_at, null);

    await page.locator('nav [data-view="conflicts"]').click();
    assert.equal(await page.locator('#list li.empty p').textContent(), '同步时出现的冲突副本会显示在这里。');
  });

  test('fields count near their limits and refuse a paste past them', async () => {
    await seed(life.core, [{ title: 'T', body: 'b', tags: [] }]);
    const page = await open();
    await rows(page).locator('button[data-id]').click();
    const title = page.locator('#editor-form [name="title"]');
    assert.equal(await page.locator('#title-counter').textContent(), '');
    await title.fill('x'.repeat(170));
    assert.equal(await page.locator('#title-counter').textContent(), '170 / 200');

    await title.evaluate((field) => field.setSelectionRange(field.value.length, field.value.length));
    await title.evaluate((field) => {
      const data = new DataTransfer();
      data.setData('text/plain', 'y'.repeat(40));
      field.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    await toast(page).filter({ hasText: '粘贴未完成：标题最多 200 字，粘贴后会有 210 字。' }).waitFor();
    assert.equal(await title.inputValue(), 'x'.repeat(170));

    // The page's limits are the core's.
    const limits = await page.evaluate(() => LIMITS);
    for (const field of ['title', 'body']) {
      const at = await life.core.call('save', prompt({ body: 'b', [field]: 'x'.repeat(limits[field]) }));
      const past = await life.core.call('save', prompt({ body: 'b', [field]: 'x'.repeat(limits[field] + 1) }));
      assert.equal('error' in at, false, `${field} at the limit`);
      assert.equal('error' in past, true, `${field} past the limit`);
    }
  });
});
