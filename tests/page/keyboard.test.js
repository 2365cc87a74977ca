'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { pageLife, seed, until } = require('./harness');

const life = pageLife();

const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const focused = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    return element.dataset.id || element.id || element.getAttribute('name') || element.tagName;
  });
// The page's calls of one action.
const callsOf = (action) => life.opened.calls.filter((call) => call.action === action).length;
// The core's own events reach the page as they would from the desktop shell.
const tell = (page, name) => page.evaluate((event) => window.dispatchEvent(new CustomEvent(event)), name);

// The list in title order, so "the first row" is known: the snapshot itself keeps id order.
async function seedByTitle(prompts) {
  await life.core.vault('order', { order: 'title' });
  const entries = await seed(life.core, prompts);
  return entries.sort((a, b) => (a.title < b.title ? -1 : a.title > b.title ? 1 : 0));
}

async function setLocale(locale) {
  const settings = (await life.core.vault('snapshot')).settings;
  await life.core.vault('settings', { ...settings, locale });
}

describe('the quick window as a picker', () => {
  test('Enter copies the first match, hides and pastes at once; the next show starts an empty search', async () => {
    const entries = await seedByTitle([
      { title: 'Alpha', body: 'first body', tags: [] },
      { title: 'Beta', body: 'second body', tags: ['mail'] },
      { title: 'Gamma', body: 'third body', tags: ['mail'] },
    ]);
    const page = await life.open({ quick: true });
    assert.equal(await focused(page), 'search');
    await page.keyboard.type('MAIL');
    await page.keyboard.press('Enter');
    // The window goes in the same step as the copy, emptied for next time: the keyboard is
    // back where the user came from before the paste, or the user's own Ctrl+V.
    await until(() => callsOf('paste-quick') === 1, 'the page asked to hide its window and paste');
    const firstMatch = entries.find((entry) => entry.tags.includes('mail'));
    assert.equal(await clipboard(page), firstMatch.body);
    assert.equal(callsOf('hide-quick'), 0);
    assert.equal(await page.locator('#search').inputValue(), '');
    assert.equal(await page.locator('#list button[data-id]').count(), 3);

    await tell(page, 'quick-shown');
    assert.equal(await focused(page), 'search');
    await page.keyboard.type('Gam');
    await page.keyboard.press('Enter');
    await until(async () => (await clipboard(page)) === 'third body', 'the new search was copied');
  });

  test('Shift+Enter, a Shift-click and the copy-only setting copy without pasting, from the search or a row', async () => {
    const entries = await seedByTitle([
      { title: 'Alpha', body: 'first body', tags: [] },
      { title: 'Beta', body: 'second body', tags: [] },
    ]);
    const page = await life.open({ quick: true });
    const picks = [
      ['Shift+Enter in the search', () => page.keyboard.press('Shift+Enter'), 'first body', 'hide-quick'],
      [
        'Shift+Enter on a row',
        async () => {
          await page.keyboard.press('ArrowDown');
          await page.keyboard.press('ArrowDown');
          await page.keyboard.press('Shift+Enter');
        },
        'second body',
        'hide-quick',
      ],
      ['a Shift-click', () => page.locator('#list button[data-id]').nth(1).click({ modifiers: ['Shift'] }), 'second body', 'hide-quick'],
      [
        'Enter on a row pastes',
        async () => {
          await page.keyboard.press('ArrowDown');
          await page.keyboard.press('Enter');
        },
        'first body',
        'paste-quick',
      ],
    ];
    for (const [name, pick, body, action] of picks) {
      await page.evaluate(() => navigator.clipboard.writeText('before'));
      const before = callsOf(action);
      await tell(page, 'quick-shown');
      await pick();
      await until(() => callsOf(action) === before + 1, `${name}: ${action}`);
      assert.equal(await clipboard(page), body, name);
    }
    assert.equal(callsOf('paste-quick'), 1, 'only the plain Enter pasted');

    // With the setting, every pick is a copy.
    const settings = (await life.core.vault('snapshot')).settings;
    assert.equal(settings.after_pick, 'paste', 'pasting is the default');
    await life.core.vault('settings', { ...settings, after_pick: 'copy' });
    await tell(page, 'vault-changed');
    await until(async () => (await page.evaluate(() => state.snapshot.settings.after_pick)) === 'copy', 'the page has the setting');
    await tell(page, 'quick-shown');
    const hidden = callsOf('hide-quick');
    await page.keyboard.type('Beta');
    await page.keyboard.press('Enter');
    await until(() => callsOf('hide-quick') === hidden + 1, 'the window hid without pasting');
    assert.equal(await clipboard(page), 'second body');
    assert.equal(callsOf('paste-quick'), 1);
  });

  test('where the desktop cannot paste, the first pick says so and copies; later picks just copy', async () => {
    await seedByTitle([{ title: 'Alpha', body: 'first body', tags: [] }]);
    // Every snapshot the page is answered with says so, the one a copy's `touch` returns too.
    const unsupported = (action) => async (payload, core) => ({ ...(await core.vault(action, payload)), paste_supported: false });
    const page = await life.open({ quick: true, overrides: { snapshot: unsupported('snapshot'), touch: unsupported('touch') } });
    await page.keyboard.press('Enter');
    await page.locator('.toast').filter({ hasText: '这个桌面不允许岚笺向其他窗口粘贴' }).waitFor();
    assert.equal(await clipboard(page), 'first body');
    await until(() => callsOf('hide-quick') === 1, 'the window hid once the message was up long enough');

    await tell(page, 'quick-shown');
    await page.keyboard.press('Enter');
    await until(() => callsOf('hide-quick') === 2, 'the second pick hid at once');
    assert.equal(await page.locator('.toast').filter({ hasText: '粘贴' }).count(), 0, 'said only once');
    assert.equal(callsOf('paste-quick'), 0);
  });

  test('each show starts from an empty search at the top of the list', async () => {
    await seed(
      life.core,
      Array.from({ length: 40 }, (_, i) => ({ title: `Row ${i}`, body: `body ${i}`, tags: [] })),
    );
    const page = await life.open({ quick: true });
    await page.locator('.list-column').evaluate((column) => {
      column.scrollTop = 600;
    });
    await page.locator('#search').fill('Row 3');
    await page.locator('#list button[data-id]').nth(0).focus();
    await tell(page, 'quick-shown');
    assert.equal(await focused(page), 'search');
    assert.equal(await page.locator('#search').inputValue(), '');
    assert.ok((await page.locator('#list button[data-id]').count()) > 11, 'more rows than "Row 3" matched');
    assert.equal(await page.locator('.list-column').evaluate((column) => column.scrollTop), 0);
  });

  test('Esc closes a template form and nothing else; the next show never types into an old form', async () => {
    await seedByTitle([
      { title: 'Letter', body: 'Dear {{name}}', tags: [] },
      { title: 'Plain', body: 'plain body', tags: [] },
    ]);
    const page = await life.open({ quick: true });
    const form = page.locator('dialog[open]');
    await page.keyboard.type('Letter');
    await page.keyboard.press('Enter');
    await form.waitFor();
    await page.keyboard.press('Escape');
    await until(async () => (await form.count()) === 0, 'Esc closed the form');
    assert.equal(await page.locator('#search').inputValue(), 'Letter', 'the search behind it stays');
    assert.equal(callsOf('hide-quick'), 0, 'the window stays');

    // Left open when the window hid: the next show starts from the search.
    await page.keyboard.press('Enter');
    await form.waitFor();
    await tell(page, 'quick-shown');
    assert.equal(await form.count(), 0);
    assert.equal(await page.locator('#search').inputValue(), '');
    assert.equal(await focused(page), 'search');
    await page.keyboard.type('Plain');
    await page.keyboard.press('Enter');
    await until(async () => (await clipboard(page)) === 'plain body', 'the new pick was copied');
  });

  test('Esc clears a query first, then hides the window', async () => {
    await seed(life.core, [{ title: 'Alpha', body: 'first body', tags: [] }]);
    const page = await life.open({ quick: true });
    await page.keyboard.type('zzz');
    assert.equal(await page.locator('#list li.empty').count(), 1);
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#search').inputValue(), '');
    assert.equal(await focused(page), 'search');
    assert.equal(await page.locator('#list button[data-id]').count(), 1);
    assert.equal(callsOf('hide-quick'), 0);
    await page.keyboard.press('Escape');
    await until(() => callsOf('hide-quick') === 1, 'the page asked to hide its window');
  });

  test('a wide window previews the focused row; a narrow one has no room for it', async () => {
    const entries = await seedByTitle([
      { title: 'Alpha', body: 'first body\nsecond line', tags: [] },
      { title: 'Beta', body: 'beta body', tags: [] },
    ]);
    const page = await life.open({ quick: true, viewport: { width: 900, height: 560 } });
    const preview = page.locator('#quick-preview');
    assert.equal(await preview.isVisible(), true);
    assert.equal(await preview.textContent(), entries[0].body, 'the row Enter would copy');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await preview.textContent(), entries[1].body);
    await page.setViewportSize({ width: 460, height: 560 });
    assert.equal(await preview.isVisible(), false);
  });
});

describe('the main window from the keyboard', () => {
  test('search, list, editor and back, with one Tab stop for the list', async () => {
    const entries = await seedByTitle([
      { title: 'One', body: 'body one', tags: [] },
      { title: 'Two', body: 'body two', tags: [] },
      { title: 'Three', body: 'body three', tags: [] },
    ]);
    const page = await life.open();
    assert.equal(await focused(page), 'search', 'the search box has the focus at start');
    assert.equal(await page.locator('#list [tabindex="0"]').count(), 1);
    assert.equal(await page.locator('#list [tabindex="-1"]').count(), 5, 'the other rows and every check box');

    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), entries[0].id);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), entries[2].id, 'the last row keeps the focus');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(page), entries[1].id);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.select), entries[1].id);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('#editor-form [name="title"]').inputValue(), entries[1].title);
    assert.equal(await page.locator('#list [tabindex="0"]').getAttribute('data-id'), entries[1].id);

    await page.locator('#editor-form [name="body"]').focus();
    await page.keyboard.press('Control+Enter');
    await page.locator('.toast').filter({ hasText: '已复制' }).waitFor();
    assert.equal(await clipboard(page), entries[1].body);
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), entries[1].id, 'Esc leaves the editor for the list');

    await page.keyboard.press('/');
    assert.equal(await focused(page), 'search');
    await page.locator('#list button[data-id]').first().focus();
    await page.keyboard.press('Control+f');
    assert.equal(await focused(page), 'search');
  });

  test('Ctrl+N, Ctrl+S, Ctrl+Shift+C and Delete', async () => {
    const page = await life.open();
    await page.keyboard.press('Control+n');
    assert.equal(await focused(page), 'title');
    await page.keyboard.type('Fresh');
    await page.locator('#editor-form [name="body"]').fill('fresh body');
    await page.keyboard.press('Control+s');
    await page.locator('.toast').filter({ hasText: '已保存到本机' }).waitFor();
    const [saved] = (await life.core.vault('snapshot')).entries;
    assert.equal(saved.body, 'fresh body');

    await page.locator('#list button[data-id]').focus();
    await page.keyboard.press('Control+Shift+C');
    await until(async () => (await clipboard(page)) === 'fresh body', 'the open prompt was copied');
    await page.keyboard.press('Delete');
    await page.locator('#list li.empty').waitFor();
    assert.ok((await life.core.vault('snapshot')).entries[0].deleted_at, 'moved to the trash');
  });

  test('Delete acts on the row with the focus; Ctrl+Z takes back a delete, a restore and a saved edit', async () => {
    const entries = await seedByTitle([
      { title: 'Alpha', body: 'alpha body', tags: [] },
      { title: 'Beta', body: 'beta body', tags: [] },
    ]);
    const stored = async (id) => (await life.core.vault('snapshot')).entries.find((entry) => entry.id === id);
    const page = await life.open();
    await page.locator(`#list button[data-id="${entries[0].id}"]`).click();
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(page), entries[1].id);
    await page.keyboard.press('Delete');
    await page.locator('.toast').filter({ hasText: '已移至回收站' }).waitFor();
    assert.equal(await page.locator('.toast-undo').textContent(), '撤销 (Ctrl+Z)');
    assert.ok((await stored(entries[1].id)).deleted_at, 'the focused row went to the trash');
    assert.equal((await stored(entries[0].id)).deleted_at, null, 'not the open one');
    assert.equal(await page.locator('#editor-form [name="title"]').inputValue(), 'Alpha', 'the open prompt stays open');

    await page.keyboard.press('Control+z');
    await until(async () => (await stored(entries[1].id)).deleted_at === null, 'Ctrl+Z restored it');
    assert.equal(await page.locator('.toast').count(), 0);
    await page.keyboard.press('Control+z');
    assert.equal((await stored(entries[1].id)).deleted_at, null, 'an undo is taken once');

    await page.locator(`#list button[data-id="${entries[0].id}"]`).click();
    await page.locator('#editor-form [name="body"]').fill('alpha rewritten');
    await page.keyboard.press('Control+s');
    await page.locator('.toast').filter({ hasText: '已保存到本机' }).waitFor();
    assert.equal((await stored(entries[0].id)).body, 'alpha rewritten');
    await page.keyboard.press('Control+z');
    await until(async () => (await stored(entries[0].id)).body === 'alpha body', 'Ctrl+Z saved the text before the edit');
    // The store answers before the page has drawn the answer: the editor follows.
    await until(async () => (await page.locator('#editor-form [name="body"]').inputValue()) === 'alpha body', 'the editor shows the text before the edit');

    await page.locator('[data-action="delete"]').click();
    await page.locator('nav [data-view="trash"]').click();
    await page.locator(`#list button[data-id="${entries[0].id}"]`).click();
    await page.locator('[data-action="restore"]').click();
    await page.locator('.toast').filter({ hasText: '已恢复条目' }).waitFor();
    await page.keyboard.press('Control+z');
    await until(async () => (await stored(entries[0].id)).deleted_at !== null, 'Ctrl+Z put it back in the trash');
  });

  test('F1 and ? show the keyboard map in the interface language', async () => {
    await setLocale('en');
    const page = await life.open();
    await page.keyboard.press('F1');
    const dialog = page.locator('dialog[open]');
    assert.equal(await dialog.locator('h2').textContent(), 'Keyboard shortcuts');
    assert.ok((await dialog.locator('.keys').textContent()).includes('Move to trash'));
    await page.keyboard.press('Escape');
    assert.equal(await dialog.count(), 0);
    await page.locator('#list').click();
    await page.keyboard.press('?');
    assert.equal(await dialog.count(), 1);
  });
});

describe('the form checks and quitting', () => {
  for (const [locale, message] of [
    ['zh', '请填写正文。'],
    ['en', 'Please fill in the content.'],
  ]) {
    test(`an empty body is refused with the page's own message (${locale})`, async () => {
      await setLocale(locale);
      const page = await life.open();
      await page.keyboard.press('Control+n');
      await page.keyboard.type('Only a title');
      await page.locator('#save-button').click();
      const error = page.locator('#body-error');
      assert.equal(await error.isVisible(), true);
      assert.equal(await error.textContent(), message);
      assert.equal(await focused(page), 'body');
      // The browser's own bubble (in the system's language) never shows.
      assert.equal(await page.locator('#editor-form').evaluate((form) => form.noValidate), true);
      assert.equal((await life.core.vault('snapshot')).entries.length, 0);
      await page.keyboard.type('now there is one');
      assert.equal(await error.isVisible(), false);
    });
  }

  test('quitting with unsaved input asks first, from the page and from the tray', async () => {
    const page = await life.open();
    const exits = () => life.core.events.filter((event) => event.event === 'exit').length;
    await page.keyboard.press('Control+n');
    await page.keyboard.type('Unsaved');
    await page.keyboard.press('Control+q');
    const dialog = page.locator('dialog[open]');
    assert.equal(await dialog.locator('h2').textContent(), '放弃未保存的输入？');
    await dialog.locator('[data-choice="cancel"]').click();
    assert.equal(await page.locator('#editor-form [name="title"]').inputValue(), 'Unsaved');

    await tell(page, 'quit-requested');
    await dialog.locator('[data-choice="discard"]').click();
    await until(() => exits() === 1, 'the core was asked to end');
  });

  test('quitting without unsaved input asks nothing; Quit sits in the sidebar', async () => {
    const page = await life.open();
    await page.locator('.sidebar [data-action="quit"]').click();
    await until(() => life.core.events.some((event) => event.event === 'exit'), 'the core was asked to end');
    assert.equal(await page.locator('dialog[open]').count(), 0);
  });

  test('the settings offer paste or copy after a pick, in both languages, and say where pasting is not possible', async () => {
    const page = await life.open({
      overrides: { snapshot: async (payload, core) => ({ ...(await core.vault('snapshot')), paste_supported: false }) },
    });
    await page.locator('nav [data-view="settings"]').click();
    const choice = page.locator('select[data-setting="after_pick"]');
    assert.equal(await choice.inputValue(), 'paste');
    assert.deepEqual(await choice.locator('option').allTextContents(), ['粘贴到原来的窗口', '仅复制']);
    assert.match(await page.locator('#paste-unavailable').textContent(), /不允许岚笺向其他窗口粘贴/);
    await choice.selectOption('copy');
    await until(async () => (await life.core.vault('snapshot')).settings.after_pick === 'copy', 'the setting was stored');

    await setLocale('en');
    await tell(page, 'vault-changed');
    await until(async () => (await choice.locator('option').allTextContents()).includes('Copy only'), 'in English');
    assert.equal(await choice.inputValue(), 'copy');
    assert.match(await page.locator('#paste-unavailable').textContent(), /does not let 岚笺 paste/);
  });

  test('where the quick window\'s key could not be bound, the settings give the command to bind by hand', async () => {
    const unbound = async (payload, core) => ({ ...(await core.vault('snapshot')), shortcut_bound: false });
    const page = await life.open({ overrides: { snapshot: unbound } });
    await page.locator('nav [data-view="settings"]').click();
    const note = page.locator('#shortcut-unbound');
    assert.match(await note.textContent(), /Ctrl\+Alt\+Space 在这个桌面上未能绑定/);
    assert.equal(await note.locator('code').textContent(), 'lanjian --quick');
    await setLocale('en');
    await tell(page, 'vault-changed');
    await until(async () => /could not be bound/.test(await note.textContent()), 'in English');
    assert.equal(await note.locator('code').textContent(), 'lanjian --quick');
  });

  test('a bound key needs no word in the settings', async () => {
    const page = await life.open();
    await page.locator('nav [data-view="settings"]').click();
    await page.locator('[data-setting="after_pick"]').waitFor();
    assert.equal(await page.locator('#shortcut-unbound').count(), 0);
    assert.equal(await page.locator('#paste-unavailable').count(), 0);
  });

  test('the settings say why the tray option has no effect where nothing shows tray icons', async () => {
    const page = await life.open({
      overrides: { snapshot: async (payload, core) => ({ ...(await core.vault('snapshot')), tray_hosted: false }) },
    });
    await page.locator('nav [data-view="settings"]').click();
    assert.match(await page.locator('#tray-unhosted').textContent(), /关闭主窗口会直接退出岚笺/);
  });
});
