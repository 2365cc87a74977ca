'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { pageLife, seed, prompt } = require('./harness');

const life = pageLife();
const open = (options) => life.open(options);

const dialog = (page) => page.locator('dialog[open]');
const toast = (page) => page.locator('.toast');
const marks = (page, side, kind) => dialog(page).locator(`.diff-side:nth-child(${side === 'before' ? 1 : 2}) .diff-body ${kind}`).allTextContents();

async function storedEntry(id) {
  return (await life.core.vault('snapshot')).entries.find((entry) => entry.id === id);
}

// A prompt saved three times through the core: two earlier wordings and the current one.
async function promptWithHistory() {
  const [first] = await seed(life.core, [{ title: '周报', body: '请写一份周报，语气正式。 Use formal tone.', tags: ['工作'] }]);
  for (const body of ['请写一份周报，语气轻松。 Use formal tone.', '请写一份月报，语气轻松。 Use casual tone.']) {
    const current = await storedEntry(first.id);
    await life.core.vault('save', prompt({ ...current, body }));
  }
  return first.id;
}

async function openPrompt(page, id) {
  await page.locator(`#list button[data-id="${id}"]`).click();
}

describe('history', () => {
  test('the versions come newest first; each is compared with the current words, Chinese by character and other words whole', async () => {
    const id = await promptWithHistory();
    const page = await open();
    await openPrompt(page, id);
    await page.locator('[data-action="history"]').click();
    assert.equal(await dialog(page).locator('h2').textContent(), '历史版本：周报');
    const versions = dialog(page).locator('.versions button');
    assert.equal(await versions.count(), 2);
    assert.equal(await versions.first().getAttribute('aria-pressed'), 'true');

    // The newest earlier version differs from the current words in one character and one word.
    assert.deepEqual(await marks(page, 'before', 'del'), ['周', 'formal']);
    assert.deepEqual(await marks(page, 'after', 'ins'), ['月', 'casual']);
    assert.equal(await dialog(page).locator('.diff-legend').textContent(), '删去的文字带删除线，新加的文字带下划线。');
    // The marks do not rest on colour alone.
    assert.equal(await dialog(page).locator('.diff del').first().evaluate((mark) => getComputedStyle(mark).textDecorationLine), 'line-through');
    assert.equal(await dialog(page).locator('.diff ins').first().evaluate((mark) => getComputedStyle(mark).textDecorationLine), 'underline');

    await versions.nth(1).click();
    assert.equal(await versions.nth(1).getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await marks(page, 'before', 'del'), ['周', '正式', 'formal']);
    assert.deepEqual(await marks(page, 'after', 'ins'), ['月', '轻松', 'casual']);
  });

  test('restoring a version saves its words, keeps the ones it replaced, and Ctrl+Z takes it back', async () => {
    const id = await promptWithHistory();
    const page = await open();
    await openPrompt(page, id);
    await page.locator('[data-action="history"]').click();
    await dialog(page).locator('.versions button').nth(1).click();
    await dialog(page).locator('[data-choice="restore"]').click();
    await toast(page).filter({ hasText: '已恢复此版本' }).waitFor();
    assert.equal((await storedEntry(id)).body, '请写一份周报，语气正式。 Use formal tone.');
    assert.equal(await page.locator('#editor-form [name="body"]').inputValue(), '请写一份周报，语气正式。 Use formal tone.');
    const kept = await life.core.vault('history', { id });
    assert.deepEqual(
      kept.map((version) => version.body),
      ['请写一份月报，语气轻松。 Use casual tone.', '请写一份周报，语气轻松。 Use formal tone.', '请写一份周报，语气正式。 Use formal tone.'],
    );
    assert.deepEqual(kept[0].tags, ['工作']);

    await page.locator('#list').focus();
    await page.keyboard.press('Control+z');
    await page.waitForFunction((wanted) => document.querySelector('#editor-form [name="body"]').value === wanted, '请写一份月报，语气轻松。 Use casual tone.');
    assert.equal((await storedEntry(id)).body, '请写一份月报，语气轻松。 Use casual tone.');
  });

  test('a prompt never changed says it has no earlier versions, in either language', async () => {
    for (const [locale, line] of [
      ['zh', '还没有更早的版本。保存修改后，被替换的文字会留在这里。'],
      ['en', 'No earlier versions yet. When you save a change, the words it replaces are kept here.'],
    ]) {
      const settings = (await life.core.vault('snapshot')).settings;
      await life.core.vault('settings', { ...settings, locale });
      const entry = (await seed(life.core, [{ title: `new ${locale}`, body: 'b', tags: [] }])).find((found) => found.title === `new ${locale}`);
      const page = await open();
      await openPrompt(page, entry.id);
      await page.locator('[data-action="history"]').click();
      assert.equal(await dialog(page).locator('.dialog-body p').textContent(), line);
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      await life.opened.close();
      life.opened = null;
      await life.core.vault('purge', { id: entry.id });
    }
  });

  test('the history actions refuse what they cannot do, in words, and change nothing', async () => {
    const id = await promptWithHistory();
    const before = await life.core.vault('snapshot');
    for (const [action, payload, said] of [
      ['history', {}, '缺少条目 ID'],
      ['history', { id: 'nobody' }, '找不到条目'],
      ['restore-version', { id }, '缺少版本时间'],
      ['restore-version', { id, at: '2001-01-01T00:00:00.000Z' }, '找不到此版本'],
      ['restore-version', { id: 'nobody', at: '2001-01-01T00:00:00.000Z' }, '找不到条目'],
    ]) {
      const answer = await life.core.call(action, payload);
      assert.equal(answer.error, said, `${action} ${JSON.stringify(payload)}`);
    }
    assert.deepEqual((await life.core.vault('snapshot')).entries, before.entries);
  });
});

describe('conflicts', () => {
  // The original keeps its id; the chosen words end in it, the copy in the trash.
  const cases = [
    { name: 'keep the original', choose: ['original'], kept: '原来的正文' },
    { name: 'keep the copy', choose: ['copy'], kept: '副本的正文' },
    { name: 'edit and keep', choose: ['edit', 'edited'], edit: '合并后的正文', kept: '合并后的正文' },
  ];
  for (const c of cases) {
    test(`a conflict copy beside its original: ${c.name}, the copy to the trash, Ctrl+Z takes it back`, async () => {
      const [original] = await seed(life.core, [{ title: '原条目', body: '原来的正文', tags: [] }]);
      await seed(life.core, [{ title: '原条目', body: '副本的正文', tags: ['x'], conflict_of: original.id }]);
      const copy = (await life.core.vault('snapshot')).entries.find((entry) => entry.conflict_of === original.id);
      const page = await open();
      await openPrompt(page, copy.id);
      await page.locator('[data-action="review-conflict"]').click();
      assert.equal(await dialog(page).locator('h2').textContent(), '解决冲突');
      assert.deepEqual(await dialog(page).locator('.diff-side h3').allTextContents(), ['原条目', '冲突副本']);
      assert.deepEqual(await marks(page, 'before', 'del'), ['原来']);
      assert.deepEqual(await marks(page, 'after', 'ins'), ['副本']);

      for (const choice of c.choose) {
        if (choice === 'edited') await dialog(page).locator('.conflict-edit [name="body"]').fill(c.edit);
        await dialog(page).locator(`[data-choice="${choice}"]`).click();
      }
      await toast(page).filter({ hasText: '冲突已解决' }).waitFor();
      assert.equal((await storedEntry(original.id)).body, c.kept);
      assert.notEqual((await storedEntry(copy.id)).deleted_at, null);
      assert.equal(await page.locator('nav [data-view="conflicts"]').textContent(), '冲突版本');
      const history = await life.core.vault('history', { id: original.id });
      assert.deepEqual(
        history.map((version) => version.body),
        c.kept === '原来的正文' ? [] : ['原来的正文'],
      );

      await page.locator('#list').focus();
      await page.keyboard.press('Control+z');
      await page.locator('nav [data-view="conflicts"]').filter({ hasText: '冲突版本 · 1' }).waitFor();
      assert.equal((await storedEntry(original.id)).body, '原来的正文');
      const back = await storedEntry(copy.id);
      assert.equal(back.deleted_at, null);
      assert.equal(back.conflict_of, original.id);
    });
  }
});

describe('text differences', () => {
  test('Chinese differs by character, other scripts by word; long texts stay quick and whole', async () => {
    const page = await open();
    const cases = [
      ['same words', '一样', '一样', [['same', '一样']]],
      ['one character', '写周报', '写月报', [['same', '写'], ['del', '周'], ['ins', '月'], ['same', '报']]],
      ['one word', 'a formal tone', 'a casual tone', [['same', 'a '], ['del', 'formal'], ['ins', 'casual'], ['same', ' tone']]],
      ['from nothing', '', 'new', [['ins', 'new']]],
      ['to nothing', 'old', '', [['del', 'old']]],
      ['mixed scripts', 'GPT写作', 'GPT-4写诗', [['same', 'GPT'], ['ins', '-4'], ['same', '写'], ['del', '作'], ['ins', '诗']]],
    ];
    for (const [name, before, after, pieces] of cases) {
      const found = await page.evaluate(([a, b]) => textDiff(a, b), [before, after]);
      assert.deepEqual(
        found.map((piece) => [piece.kind, piece.text]),
        pieces,
        name,
      );
    }
    // 10 KB bodies: one change is one mark; unrelated texts are one removal and one addition.
    const result = await page.evaluate(() => {
      const long = '岚'.repeat(5000) + '周' + '笺'.repeat(5000);
      const changed = textDiff(long, long.replace('周', '月'));
      const unrelated = textDiff('甲'.repeat(10000), '乙'.repeat(10000));
      const joined = (pieces, kind) => pieces.filter((piece) => piece.kind !== kind).map((piece) => piece.text).join('');
      return {
        changed: changed.filter((piece) => piece.kind !== 'same').map((piece) => piece.text),
        unrelated: unrelated.map((piece) => piece.kind),
        wholeBefore: joined(changed, 'ins') === long,
      };
    });
    assert.deepEqual(result.changed, ['周', '月']);
    assert.deepEqual(result.unrelated, ['del', 'ins']);
    assert.equal(result.wholeBefore, true);
  });
});
