'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageLife, openPage, seed, until } = require('./harness');

const life = pageLife();

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const focusedId = (page) => page.evaluate(() => document.activeElement.dataset.id || document.activeElement.id);

test('the quick window is a search box over rows that copy; it never opens the editor', async () => {
  await seed(life.core, [
    { title: 'Greeting', body: 'Hello there', tags: ['mail'] },
    { title: 'Farewell', body: 'Goodbye now', tags: [] },
  ]);
  life.opened = await openPage(life.core, { quick: true });
  const { page } = life.opened;
  assert.equal(await page.evaluate(() => document.body.classList.contains('quick')), true);
  assert.equal(await page.locator('.topbar h1').textContent(), '快速取用');
  assert.equal(await page.locator('footer').textContent(), '点击提示词即可复制。');
  assert.equal(await page.locator('.sidebar').count(), 0);
  assert.equal(await page.locator('.editor').count(), 0);
  assert.equal(await page.locator('#list input[type="checkbox"]').count(), 0);
  assert.equal(await page.locator('.toolbar [data-action="new"]').count(), 0);
  assert.equal(await focusedId(page), 'search', 'the search box has the focus');

  await page.locator('#list button[data-id]').filter({ hasText: 'Farewell' }).click();
  await page.locator('.toast').filter({ hasText: '已复制' }).waitFor();
  assert.equal(await clipboard(page), 'Goodbye now');
  assert.equal(await page.locator('#editor-form').count(), 0);

  await page.locator('.topbar [data-action="open-main"]').click();
  await until(
    () => life.core.events.some((event) => event.event === 'window' && event.label === 'main' && event.op === 'show'),
    'the core showed the main window',
  );
});

test('the quick window works from the keyboard: arrows walk the rows, Enter copies', async () => {
  const entries = await seed(life.core, [
    { title: 'First', body: 'body one', tags: [] },
    { title: 'Second', body: 'body two', tags: [] },
    { title: 'Third', body: 'body three', tags: [] },
  ]);
  await life.core.vault('order', { order: 'title' });
  life.opened = await openPage(life.core, { quick: true });
  const { page } = life.opened;
  const byTitle = (title) => entries.find((entry) => entry.title === title);
  const order = ['First', 'Second', 'Third'].map((title) => byTitle(title).id);

  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedId(page), order[0]);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedId(page), order[2], 'the last row keeps the focus');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focusedId(page), order[1]);
  await page.keyboard.press('Enter');
  await page.locator('.toast').filter({ hasText: '已复制' }).waitFor();
  assert.equal(await clipboard(page), byTitle('Second').body);
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  assert.equal(await focusedId(page), 'search');

  await page.keyboard.type('three');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.locator('.toast').waitFor();
  assert.equal(await clipboard(page), 'body three');
});

test('a change in the main window reaches the quick window', async () => {
  life.opened = await openPage(life.core, { quick: true });
  const { page } = life.opened;
  await page.locator('#list li.empty').waitFor();
  await seed(life.core, [{ title: 'Arrived', body: 'new', tags: [] }]);
  await page.locator('#list .row-title').filter({ hasText: 'Arrived' }).waitFor();
});

test('a long list grows as it is walked or scrolled, and the count covers every row', async () => {
  const many = Array.from({ length: 120 }, (_, i) => ({ title: `Prompt ${i}`, body: `body ${i}`, tags: [] }));
  const entries = await seed(life.core, many);
  // By title, numbers in titles counted as numbers: Prompt 0, Prompt 1, … Prompt 119.
  await life.core.vault('order', { order: 'title' });
  life.opened = await openPage(life.core, { quick: true });
  const { page } = life.opened;
  const inDocument = () => page.locator('#list button[data-id]').count();
  assert.ok((await inDocument()) < 120, 'the first page only');
  for (let i = 0; i < 70; i += 1) await page.keyboard.press('ArrowDown');
  const prompt69 = entries.find((entry) => entry.title === 'Prompt 69');
  assert.equal(await focusedId(page), prompt69.id, 'the walk went past the first page');

  const main = await openPage(life.core);
  try {
    assert.match(await main.page.locator('footer').textContent(), / 120 条可见 /);
    const rows = () => main.page.locator('#list li.row').count();
    for (let i = 0; i < 20 && (await rows()) < 120; i += 1) {
      await main.page.locator('.list-column').evaluate((column) => column.scrollTo(0, column.scrollHeight));
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(await rows(), 120);

    // Opening a row far down rebuilds the page; the list stays where the user was.
    const last = main.page.locator('#list button[data-id]').last();
    await last.click();
    assert.equal(await main.page.locator('#list li.row.active .row-title').textContent(), await last.locator('.row-title').textContent());
    assert.ok(await main.page.locator('#list li.row.active').isVisible());
    const top = await main.page.locator('.list-column').evaluate((column) => column.scrollTop);
    assert.ok(top > 5000, `scrolled to ${top}`);
    const inView = async () => {
      const box = await main.page.locator('#list li.row.active').boundingBox();
      const column = await main.page.locator('.list-column').boundingBox();
      return { box, column, ok: box.y >= column.y && box.y + box.height <= column.y + column.height + 1 };
    };
    const seen = await inView();
    assert.ok(seen.ok, `the opened row is in view: ${JSON.stringify(seen)}`);
  } finally {
    await main.close();
  }
});
