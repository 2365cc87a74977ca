'use strict';

// What assistive technology meets: axe-core over every view and dialog, in both themes and
// languages; and what a checker cannot see — the live region's words, the dialogs holding the
// keyboard and giving it back.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { pageLife, seed, until } = require('./harness');

const life = pageLife();
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const dialog = (page) => page.locator('dialog[open]');
const announced = (page) => page.locator('#announcer').textContent();

// axe-core's findings on the page as it stands (evaluated by the driver: the page's own
// security policy admits no script of ours).
async function violations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => (await window.axe.run(document)).violations);
  return found.map((violation) => `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
}

async function setLocale(locale, theme) {
  const settings = (await life.core.vault('snapshot')).settings;
  await life.core.vault('settings', { ...settings, locale, theme });
}

const PROMPTS = [
  { title: 'Translate', body: 'Translate {{text:long}} into {{language|English,中文}} for {{reader=everyone}}. {{bad.name}}', tags: ['work'] },
  { title: '周报', body: '本周完成', tags: ['工作'] },
];

describe('axe-core finds nothing', () => {
  for (const locale of ['zh', 'en']) {
    for (const theme of ['light', 'dark']) {
      test(`list, editor, template form and settings (${locale}, ${theme})`, async () => {
        await setLocale(locale, theme);
        await seed(life.core, PROMPTS);
        const page = await life.open({ colorScheme: theme });
        assert.deepEqual(await violations(page), [], 'the list');
        await page.locator('#list button[data-id]').first().click();
        assert.deepEqual(await violations(page), [], 'the editor');
        await page.locator('#list button[data-id]', { hasText: 'Translate' }).click();
        await page.locator('[data-action="copy"]').click();
        await dialog(page).waitFor();
        assert.deepEqual(await violations(page), [], 'the template form');
        await page.keyboard.press('Escape');
        await page.locator('nav [data-view="settings"]').click();
        assert.deepEqual(await violations(page), [], 'the settings');
      });
    }
  }

  for (const theme of ['light', 'dark']) {
    test(`the history and the conflict review, with their marks (${theme})`, async () => {
      await setLocale('zh', theme);
      const [weekly] = await seed(life.core, [PROMPTS[1]]);
      await life.core.vault('save', { ...weekly, body: '本周完成两件事' });
      await seed(life.core, [{ title: '周报', body: '本周完成三件事', tags: [], conflict_of: weekly.id }]);
      const copy = (await life.core.vault('snapshot')).entries.find((entry) => entry.conflict_of === weekly.id);
      const page = await life.open({ colorScheme: theme });
      await page.locator(`#list button[data-id="${weekly.id}"]`).click();
      await page.locator('[data-action="history"]').click();
      await dialog(page).locator('.diff ins').first().waitFor();
      assert.deepEqual(await violations(page), [], 'the history');
      await page.keyboard.press('Escape');
      await page.locator('nav [data-view="conflicts"]').click();
      await page.locator(`#list button[data-id="${copy.id}"]`).click();
      await page.locator('[data-action="review-conflict"]').click();
      await dialog(page).locator('[data-choice="edit"]').click();
      assert.deepEqual(await violations(page), [], 'the conflict review');
    });
  }

  test('the quick window and the restore preview', async () => {
    const entries = await seed(life.core, PROMPTS);
    const quick = await life.open({ quick: true });
    assert.deepEqual(await violations(quick), [], 'the quick window');
    await life.opened.close();

    const page = await life.open();
    await page.locator('nav [data-view="settings"]').click();
    const content = { format: 'tavrin-vault', version: 1, prompts: [{ ...entries[0], body: 'changed' }] };
    await page.locator('#import-input').setInputFiles({ name: 'restore.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(content)) });
    await dialog(page).waitFor();
    assert.deepEqual(await violations(page), [], 'the restore preview');
  });
});

describe('what a checker cannot see', () => {
  test('the live region says copied, saved, errors and the sync state', async () => {
    await seed(life.core, [{ title: 'Alpha', body: 'alpha body', tags: [] }]);
    const page = await life.open({
      overrides: { pin: async () => { throw new Error('磁盘已满'); } },
    });
    const region = page.locator('#announcer');
    assert.equal(await region.getAttribute('aria-live'), 'polite');
    assert.equal(await announced(page), '', 'nothing is said at start');

    await page.locator('#list button[data-id]').click();
    await page.keyboard.press('Control+Enter');
    await until(async () => (await announced(page)) === '已复制', 'copied was said');

    await page.locator('#editor-form [name="body"]').fill('alpha again');
    await page.keyboard.press('Control+s');
    await until(async () => (await announced(page)) === '已保存到本机 撤销 (Ctrl+Z)', 'saved was said');

    await page.locator('#list [data-pin]').first().click();
    await until(async () => (await announced(page)) === '磁盘已满', 'the error was said');
    // The live region stays the same element through every render.
    assert.equal(await page.locator('#announcer').count(), 1);
  });

  test('the sync state is said when it changes', async () => {
    let status = 'synced';
    const asAccount = async (payload, core) => ({ ...(await core.vault('snapshot')), owner: 'acct-1', user: { email: 'a@example.com' }, status });
    const page = await life.open({ overrides: { snapshot: asAccount, sync: asAccount } });
    assert.equal(await announced(page), '');
    status = 'syncing';
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('vault-changed', { detail: null })));
    await until(async () => (await announced(page)) === '同步中…', 'the new state was said');
  });

  // 200% zoom of the main window's 980 × 720 is a window half as wide and high in CSS pixels.
  test('at 200% zoom nothing runs off the side and every part is reachable', async () => {
    await seed(life.core, [{ title: 'Alpha', body: 'alpha body', tags: ['work'] }]);
    const page = await life.open({ viewport: { width: 490, height: 360 } });
    const sideways = () => page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.equal(await sideways(), 0, 'the list');
    await page.locator('#list button[data-id]').click();
    assert.equal(await sideways(), 0, 'the editor');
    for (const selector of ['#search', '#editor-form [name="body"]', '#save-button']) {
      const control = page.locator(selector);
      await control.scrollIntoViewIfNeeded();
      assert.equal(await control.isVisible(), true, selector);
    }
    await page.locator('nav [data-view="settings"]').click();
    assert.equal(await sideways(), 0, 'the settings');
  });

  test('a dialog is modal, holds the keyboard and gives it back where it was', async () => {
    await seed(life.core, [{ title: 'Alpha', body: 'alpha body', tags: [] }]);
    const page = await life.open();
    const row = page.locator('#list button[data-id]');
    await row.focus();
    await page.keyboard.press('F1');
    await dialog(page).waitFor();
    // A modal dialog: the rest of the page is inert for the keyboard and assistive technology.
    assert.equal(await page.evaluate(() => document.querySelector('dialog[open]').matches(':modal')), true);
    for (let i = 0; i < 4; i += 1) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => Boolean(document.activeElement.closest('dialog[open]'))), true, `Tab ${i + 1} stays inside`);
    }
    await page.keyboard.press('Escape');
    assert.equal(await dialog(page).count(), 0);
    assert.equal(await row.evaluate((element) => element === document.activeElement), true, 'the row has the keyboard again');
  });
});
