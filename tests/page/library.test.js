'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageLife, openPage, seed, prompt, until } = require('./harness');

const life = pageLife();
const open = (options) => life.open(options);

const rows = (page) => page.locator('#list li.row');
const rowTitles = (page) => page.locator('#list li.row .row-title').allTextContents();
const toast = (page) => page.locator('.toast');
const dialog = (page) => page.locator('dialog[open]');
const nav = (page, view) => page.locator(`nav [data-view="${view}"]`);

describe('library', () => {
  test('an empty library invites the first prompt; a new prompt saves with clean tags and stays open', async () => {
    const page = await open();
    const empty = page.locator('#list li.empty');
    assert.equal(await empty.locator('h2').textContent(), '留住下一次会用到的提示词');
    assert.equal(await empty.locator('p').textContent(), '无需登录，先在这里写下第一条。内容会保存到本机。');
    assert.equal(await page.locator('.topbar [role="status"]').textContent(), '仅保存在本机');
    assert.equal(await page.locator('.topbar [data-action="sync"]').isDisabled(), true);

    await page.locator('.toolbar [data-action="new"]').click();
    const title = page.locator('#editor-form [name="title"]');
    assert.equal(await title.evaluate((element) => element === document.activeElement), true);
    assert.equal(await page.locator('#editor-hint').textContent(), '保存后可离线使用');
    await title.fill('  周报  ');
    await page.locator('#editor-form [name="body"]').fill('\n 写一份周报 \n');
    await page.locator('#editor-form [name="tags"]').fill('a，b、a,');
    assert.equal(await page.locator('#editor-hint').textContent(), '有尚未保存的输入');
    assert.equal(await page.locator('#save-button').textContent(), '保存到本机 *');

    await page.locator('#save-button').click();
    await toast(page).filter({ hasText: '已保存到本机' }).waitFor();
    const [stored] = (await life.core.vault('snapshot')).entries;
    assert.equal(stored.title, '周报');
    assert.equal(stored.body, '写一份周报');
    assert.deepEqual(stored.tags, ['a', 'b']);
    assert.equal(await page.locator('#list li.row.active .row-title').textContent(), '周报');
    assert.equal(await page.locator('#editor-form [name="tags"]').inputValue(), 'a, b');
    assert.equal(await page.locator('#editor-hint').textContent(), '内容已保存在本机');
    assert.equal(await page.locator('#save-button').textContent(), '保存到本机');
    assert.equal(await page.locator('footer').textContent(), '本机优先 · 1 条可见 · 导出文件无需岚笺即可阅读');
  });

  test('tags split on exactly the one-line separators the core refuses inside a tag', async () => {
    const page = await open();
    for (const separator of [',', '，', '、', ';', '；', '/', '|', '·', ' ', '\u3000', '\t']) {
      const text = `x${separator}y`;
      const split = await page.evaluate((value) => splitTags(value), text);
      const answer = await life.core.call('save', prompt({ body: 'b', tags: [text] }));
      assert.equal(split.length === 2, 'error' in answer, `separator ${JSON.stringify(separator)}`);
    }
  });

  test('search matches title, body and tags, ignoring case, and keeps the focus in the box', async () => {
    await seed(life.core, [
      { title: 'Alpha Report', body: 'weekly summary', tags: [] },
      { title: 'Second', body: 'Contains a NEEDLE inside', tags: [] },
      { title: 'Third', body: 'plain', tags: ['Marketing'] },
    ]);
    const page = await open();
    const search = page.locator('#search');
    // A key redraws the list and its count, not the box being typed in.
    await search.evaluate((element) => (window.typedInto = element));
    for (const [query, expected] of [
      ['alpha', ['Alpha Report']],
      ['needle', ['Second']],
      ['MARKET', ['Third']],
      ['', ['Third', 'Second', 'Alpha Report'].sort()],
    ]) {
      await search.fill(query);
      const titles = await rowTitles(page);
      assert.deepEqual(query === '' ? titles.sort() : titles, expected, `query ${JSON.stringify(query)}`);
      assert.equal(await search.evaluate((element) => element === document.activeElement), true);
    }
    await search.pressSequentially('zz');
    assert.equal(await page.locator('#list li.empty h2').textContent(), '没有匹配的提示词');
    assert.equal(await page.locator('#list li.empty p').textContent(), '试试其他关键词，或返回全部提示词。');
    assert.equal(await search.inputValue(), 'zz');
    assert.match(await page.locator('footer').textContent(), / 0 条可见 /);
    assert.equal(await search.evaluate((element) => element === window.typedInto), true, 'the box typed in is still the one shown');
  });

  test('values from the library are shown as text, never as markup', async () => {
    await seed(life.core, [{ title: '<img src=x id=injected>', body: '"quoted" & \'single\' <b>bold</b>', tags: ['<i>t</i>'] }]);
    const page = await open();
    assert.deepEqual(await rowTitles(page), ['<img src=x id=injected>']);
    assert.equal(await page.locator('#injected').count(), 0);
    await rows(page).locator('button[data-id]').click();
    assert.equal(await page.locator('#editor-form [name="body"]').inputValue(), '"quoted" & \'single\' <b>bold</b>');
    assert.equal(await page.locator('#editor-form [name="tags"]').inputValue(), '<i>t</i>');
  });

  test('unsaved input survives a change from elsewhere and is guarded before leaving', async () => {
    await seed(life.core, [{ title: 'Mine', body: 'original body', tags: [] }]);
    const page = await open();
    await rows(page).locator('button[data-id]').click();
    const body = page.locator('#editor-form [name="body"]');
    await body.fill('half-typed words');

    const snapshotsBefore = life.opened.calls.filter((call) => call.action === 'snapshot').length;
    await life.core.vault('save', { ...(await life.core.vault('snapshot')).entries[0], id: '', title: 'From the other window' });
    await until(
      async () => life.opened.calls.filter((call) => call.action === 'snapshot').length > snapshotsBefore,
      'the page reloaded after vault-changed',
    );
    assert.equal(await body.inputValue(), 'half-typed words');
    assert.deepEqual(await rowTitles(page), ['Mine'], 'a dirty page is not re-rendered');

    for (const leave of [
      () => nav(page, 'trash').click(),
      () => page.locator('.toolbar [data-action="new"]').click(),
    ]) {
      await leave();
      await dialog(page).waitFor();
      assert.equal(await dialog(page).locator('h2').textContent(), '放弃未保存的输入？');
      assert.equal(await dialog(page).locator('.dialog-body').textContent(), '已保存的内容不受影响。');
      assert.deepEqual(await dialog(page).locator('[data-choice]').allTextContents(), ['继续编辑', '放弃输入']);
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      assert.equal(await body.inputValue(), 'half-typed words', 'Escape keeps editing');
    }

    await page.locator('#save-button').click();
    await toast(page).filter({ hasText: '已保存到本机' }).waitFor();
    assert.deepEqual((await rowTitles(page)).sort(), ['From the other window', 'Mine']);
    const saved = (await life.core.vault('snapshot')).entries.find((entry) => entry.title === 'Mine');
    assert.equal(saved.body, 'half-typed words');

    await body.fill('more');
    await nav(page, 'trash').click();
    await dialog(page).locator('[data-choice="discard"]').click();
    assert.equal(await page.locator('.topbar h1').textContent(), '回收站');
  });

  test('text with a lone surrogate reaches the core well-formed', async () => {
    const page = await open();
    await page.locator('.toolbar [data-action="new"]').click();
    await page.locator('#editor-form [name="title"]').evaluate((input) => {
      input.value = 'half \uD83D pair';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.locator('#editor-form [name="body"]').fill('body');
    await page.locator('#save-button').click();
    await toast(page).filter({ hasText: '已保存到本机' }).waitFor();
    assert.equal((await life.core.vault('snapshot')).entries[0].title, 'half \uFFFD pair');
  });

  test('unsaved input asks before the window is closed', async () => {
    await seed(life.core, [{ title: 'Open', body: 'b', tags: [] }]);
    const page = await open();
    await rows(page).locator('button[data-id]').click();
    await page.locator('#editor-form [name="body"]').fill('not saved yet');
    const asked = new Promise((resolve) =>
      page.once('dialog', (question) => {
        resolve(question.type());
        question.accept();
      }),
    );
    await page.close({ runBeforeUnload: true });
    assert.equal(await asked, 'beforeunload');
  });

  test('Tab reaches the controls in order with a visible focus ring', async () => {
    const page = await open();
    const focused = () =>
      page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        return { text: element.textContent.trim(), outline: `${style.outlineStyle} ${style.outlineWidth}` };
      });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'search', 'the search box has the focus at start');
    // From the top of the sidebar, as after a click on its brand.
    await page.mouse.click(4, 4);
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { text: '全部提示词', outline: 'solid 2px' });
    await page.keyboard.press('Shift+Tab');
    assert.equal((await focused()).text, '跳到提示词');
    await page.keyboard.press('Tab');
    assert.deepEqual(await focused(), { text: '全部提示词', outline: 'solid 2px' });
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.view), 'library', 'focus survives a render');
  });

  test('behind an open dialog no box of the page scrolls or draws a scrollbar, and the list keeps its place', async () => {
    await seed(life.core, Array.from({ length: 40 }, (_, i) => ({ title: `Prompt ${i}`, body: 'b', tags: [] })));
    const page = await open();
    await page.locator('#list button[data-id]').first().click();
    await page.locator('#editor-body, textarea').first().waitFor();
    const list = page.locator('.list-column');
    await list.evaluate((box) => {
      box.scrollTop = 200;
    });
    const scrolling = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('#app *')]
          .filter((element) => {
            const style = getComputedStyle(element);
            return [style.overflowX, style.overflowY].some((value) => value === 'auto' || value === 'scroll');
          })
          .map((element) => element.classList[0] || element.tagName.toLowerCase()),
      );
    const scrollers = await scrolling();
    for (const box of ['sidebar', 'list-column', 'textarea']) assert.ok(scrollers.includes(box), `${box} scrolls: ${scrollers}`);

    await page.keyboard.press('F1');
    await dialog(page).waitFor();
    assert.deepEqual(await scrolling(), []);
    assert.equal(await list.evaluate((box) => box.scrollTop), 200);
    assert.equal(await page.locator('#app').evaluate((app) => app.inert), true);

    await page.keyboard.press('Escape');
    assert.equal(await dialog(page).count(), 0);
    assert.deepEqual(await scrolling(), scrollers);
    assert.equal(await page.locator('#app').evaluate((app) => app.inert), false);
  });

  test('copy puts the body on the clipboard', async () => {
    await seed(life.core, [{ title: 'Copy me', body: 'line one\nline two', tags: [] }]);
    const page = await open();
    await rows(page).locator('button[data-id]').click();
    await page.locator('[data-action="copy"]').click();
    await toast(page).filter({ hasText: '已复制' }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'line one\nline two');
  });

  test('trash, restore and permanent deletion, with the question before purging', async () => {
    await seed(life.core, [{ title: 'Doomed', body: 'body', tags: [] }]);
    const page = await open();
    await rows(page).locator('button[data-id]').click();
    await page.locator('[data-action="delete"]').click();
    await page.locator('#list li.empty').waitFor();
    assert.equal(await page.locator('.editor.idle h2').textContent(), '随时取用，也安心保存');

    await nav(page, 'trash').click();
    assert.equal(
      await page.locator('.workspace > .notice').textContent(),
      '删除的条目保留 30 天。永久删除后无法从资料库恢复。',
    );
    await rows(page).locator('button[data-id]').click();
    assert.equal(await page.locator('#editor-form [name="body"]').getAttribute('readonly'), '');
    assert.deepEqual(await page.locator('#editor-form .buttons button').allTextContents(), ['恢复条目', '永久删除']);
    await page.locator('[data-action="restore"]').click();
    await page.locator('#list li.empty h2').filter({ hasText: '回收站为空' }).waitFor();
    assert.equal((await life.core.vault('snapshot')).entries[0].deleted_at, null);

    await nav(page, 'library').click();
    await rows(page).locator('button[data-id]').click();
    await page.locator('[data-action="delete"]').click();
    await nav(page, 'trash').click();
    await rows(page).locator('button[data-id]').click();
    await page.locator('[data-action="purge"]').click();
    assert.equal(await dialog(page).locator('h2').textContent(), '永久删除此条目？');
    assert.equal(
      await dialog(page).locator('.dialog-body').textContent(),
      '联网后会同步到其他设备，无法从回收站恢复。已有导出和备份不受影响。',
    );
    assert.deepEqual(await dialog(page).locator('[data-choice]').allTextContents(), ['取消', '永久删除']);
    await dialog(page).locator('[data-choice="cancel"]').click();
    assert.equal(await rows(page).count(), 1);
    assert.equal((await life.core.vault('snapshot')).entries[0].purged_at, null);

    await page.locator('[data-action="purge"]').click();
    const confirm = dialog(page).locator('[data-choice="delete"]');
    await confirm.click();
    await page.locator('#list li.empty h2').filter({ hasText: '回收站为空' }).waitFor();
    assert.notEqual((await life.core.vault('snapshot')).entries[0].purged_at, null);
    assert.equal(life.opened.calls.filter((call) => call.action === 'purge').length, 1, 'a settled dialog answers once');
  });

  test('conflict copies: the count leaves out trashed ones; view the original; mark resolved', async () => {
    const [original] = await seed(life.core, [{ title: 'Original', body: 'first', tags: [] }]);
    await seed(life.core, [
      { title: 'Copy', body: 'second', tags: ['x'], conflict_of: original.id },
      { title: 'Old copy', body: 'third', tags: [], conflict_of: original.id },
    ]);
    const oldCopy = (await life.core.vault('snapshot')).entries.find((entry) => entry.title === 'Old copy');
    await life.core.vault('delete', { id: oldCopy.id });
    const page = await open();
    assert.equal(await nav(page, 'conflicts').textContent(), '冲突版本 · 1');

    await nav(page, 'conflicts').click();
    assert.equal(await page.locator('.topbar h1').textContent(), '冲突版本');
    assert.match(await page.locator('.workspace > .notice').textContent(), /^原版本和冲突副本均已保留。/);
    assert.deepEqual(await rowTitles(page), ['Copy']);
    // A guest library never syncs, so nothing is shown as pending.
    assert.equal(await rows(page).locator('.row-meta').textContent(), '冲突副本 · x');
    await rows(page).locator('button[data-id]').click();
    assert.equal(await page.locator('.conflict-notice p').textContent(), '此条为冲突副本。');
    await page.locator('[data-original]').click();
    assert.equal(await page.locator('#editor-form [name="title"]').inputValue(), 'Original');

    await rows(page).locator('button[data-id]').click();
    await page.locator('[data-action="resolve"]').click();
    await page.locator('#list li.empty h2').filter({ hasText: '没有待处理冲突' }).waitFor();
    assert.equal(await page.locator('#list li.empty p').textContent(), '同步时出现的冲突副本会显示在这里。');
    assert.equal(await nav(page, 'conflicts').textContent(), '冲突版本');
  });

  test('export asks what to export and sends the selection and the chosen format', async () => {
    await seed(life.core, [
      { title: 'One', body: '1', tags: [] },
      { title: 'Two', body: '2', tags: [] },
      { title: 'Three', body: '3', tags: [] },
    ]);
    const page = await open();
    const exportButton = page.locator('.toolbar [data-action="export-menu"]');
    await exportButton.click();
    assert.equal(await dialog(page).locator('h2').textContent(), '导出文本');
    assert.equal(
      await dialog(page).locator('.dialog-body').textContent(),
      '将导出全部内容，包括回收站和冲突副本，不受搜索条件影响。JSON 和 CSV 供其他工具使用，不含回收站。',
    );
    assert.deepEqual(await dialog(page).locator('[data-choice]').allTextContents(), [
      '取消',
      'Markdown (.md)',
      '纯文本 (.txt)',
      'JSON (.json)',
      'CSV 表格 (.csv)',
    ]);
    await dialog(page).locator('[data-choice="cancel"]').click();
    assert.equal(life.opened.calls.some((call) => call.action === 'export'), false);

    const boxes = page.locator('#list input[data-select]');
    assert.equal(await boxes.first().getAttribute('aria-label'), `选择 ${(await rowTitles(page))[0]}`);
    await boxes.nth(0).check();
    await boxes.nth(2).check();
    assert.equal(await exportButton.textContent(), '导出 · 2');
    await exportButton.click();
    assert.equal(await dialog(page).locator('.dialog-body').textContent(), '将导出选中的 2 条。');
    const target = path.join(life.core.dataDir, 'chosen.txt');
    await life.core.answerNextDialog(target);
    await dialog(page).locator('[data-choice="txt"]').click();
    const sent = () => life.opened.calls.find((call) => call.action === 'export');
    await until(async () => sent() !== undefined, 'export was called');
    const ids = await boxes.evaluateAll((all) => all.filter((box) => box.checked).map((box) => box.dataset.select));
    assert.deepEqual(sent().payload, { ids, format: 'txt' });
    assert.equal(ids.length, 2, 'the selection stays');
    await toast(page).filter({ hasText: '已导出' }).waitFor();
    assert.ok(fs.existsSync(target));

    // For another tool: the chosen prompts as CSV, which the import reads back.
    const csvTarget = path.join(life.core.dataDir, 'chosen.csv');
    await life.core.answerNextDialog(csvTarget);
    await exportButton.click();
    await dialog(page).locator('[data-choice="csv"]').click();
    await until(async () => fs.existsSync(csvTarget), 'the CSV was written');
    const preview = await life.core.vault('import-other', { name: 'chosen.csv', text: fs.readFileSync(csvTarget, 'utf8') });
    assert.deepEqual(preview, { count: 2, duplicates: 2, problems: [] });
  });
});

describe('account', () => {
  // Sign-in needs the account service; the page is shown a signed-in library instead.
  function signedIn(extra = {}) {
    const asAccount = async (payload, source) => ({
      ...(await source.vault('snapshot')),
      owner: 'acct-1',
      user: { email: 'lin@example.com' },
      guest_count: 2,
      status: 'synced',
      ...extra,
    });
    return { snapshot: asAccount, sync: asAccount, save: async (payload, source) => {
      await source.vault('save', payload);
      return asAccount(payload, source);
    }, logout: async (payload, source) => source.vault('snapshot'), 'merge-guest': asAccount };
  }

  test('one change is one change in English, two are changes', async () => {
    const settings = (await life.core.vault('snapshot')).settings;
    await life.core.vault('settings', { ...settings, locale: 'en' });
    await seed(life.core, [{ title: 'First', body: 'b', tags: [] }]);
    const page = await open({ overrides: signedIn() });
    const status = page.locator('.topbar [role="status"]');
    assert.equal(await status.textContent(), '1 change waiting to sync');
    await seed(life.core, [{ title: 'Second', body: 'b', tags: [] }]);
    await until(async () => (await status.textContent()) === '2 changes waiting to sync', 'the count grew');
  });

  test('the status says how long ago the last sync was, moving on, and marks a service out of reach', async () => {
    const now = Date.parse('2026-03-01T09:00:00Z');
    const minutesAgo = (minutes) => new Date(now - minutes * 60000).toISOString();
    const at = async (page) => page.clock.install({ time: now }).then(() => page.clock.resume());
    // The line follows the clock without a new snapshot, and says nothing each minute.
    const page = await open({ overrides: signedIn({ last_synced: minutesAgo(3) }), before: at });
    const status = page.locator('.topbar .status');
    assert.equal(await status.textContent(), '已同步 · 3 分钟前');
    const snapshots = life.opened.calls.filter((call) => call.action === 'snapshot').length;
    await page.clock.fastForward('02:00');
    await until(async () => (await status.textContent()) === '已同步 · 5 分钟前', 'the time moved on');
    assert.equal(life.opened.calls.filter((call) => call.action === 'snapshot').length, snapshots);
    assert.equal(await page.locator('#announcer').textContent(), '');

    const lines = [
      // [locale, snapshot fields, changes waiting (the library only grows), the line]
      ['zh', { last_synced: minutesAgo(3) }, 0, '已同步 · 3 分钟前'],
      ['en', { last_synced: minutesAgo(3) }, 0, 'Synced · 3 min ago'],
      ['zh', { last_synced: minutesAgo(0.2) }, 0, '已同步 · 刚刚'],
      ['en', { last_synced: minutesAgo(130) }, 0, 'Synced · 2 h ago'],
      ['zh', { last_synced: minutesAgo(60 * 24 * 3) }, 0, '已同步 · 3 天前'],
      ['en', { last_synced: minutesAgo(60 * 25) }, 0, 'Synced · 1 day ago'],
      ['zh', { last_synced: null }, 0, '已同步'],
      ['zh', { status: '无法连接服务器', offline: true, last_synced: minutesAgo(3) }, 0, '离线 · 上次同步 3 分钟前'],
      ['en', { status: 'no route', offline: true, last_synced: null }, 0, 'Offline'],
      ['zh', { status: '无法连接服务器', offline: true, last_synced: minutesAgo(3) }, 1, '离线 · 1 条修改等待同步'],
      ['en', { status: 'no route', offline: true, last_synced: minutesAgo(3) }, 2, 'Offline · 2 changes waiting to sync'],
    ];
    let waiting = 0;
    for (const [locale, fields, pending, expected] of lines) {
      const settings = (await life.core.vault('snapshot')).settings;
      await life.core.vault('settings', { ...settings, locale });
      for (; waiting < pending; waiting += 1) await seed(life.core, [{ title: `Waiting ${waiting}`, body: 'b', tags: [] }]);
      const opened = await openPage(life.core, { overrides: signedIn(fields), before: at });
      try {
        assert.equal(await opened.page.locator('.topbar .status').textContent(), expected, JSON.stringify(fields));
        assert.deepEqual(opened.problems, []);
      } finally {
        await opened.close();
      }
    }
  });

  test('signing in on a build with no service says so and where to name one, and opens nothing', async () => {
    const page = await open();
    await page.locator('.sidebar [data-action="login"]').click();
    const said = await toast(page).textContent();
    assert.match(said, /^此版本没有设置账号服务，无法登录。请把账号服务的地址写在 .*app\.lanjian\.prompts\/service_url 的第一行，再点登录即可，无需重启。$/);
    assert.deepEqual(life.core.events.filter((event) => event.event === 'open'), [], 'no browser was opened');
  });

  test('an account with nothing yet says what became of the guest library and what merging means', async () => {
    const page = await open({ overrides: signedIn() });
    const empty = page.locator('#list li.empty');
    assert.equal(await empty.locator('h2').textContent(), '此账号还没有提示词');
    assert.equal(await empty.locator('p').textContent(), '新建的提示词会保存到此账号，并同步到你的其他设备。');
    assert.equal(
      await page.locator('.guest-notice p').textContent(),
      '登录前保存在本机的 2 条提示词仍在游客库中，没有丢失。合并：归入此账号并同步，置顶和使用记录随之带过来；不合并：两边分开，退出登录后仍会看到它们。',
    );
    assert.equal(await page.locator('.guest-notice [data-action="merge-guest"]').textContent(), '合并到此账号');
  });

  test('a signed-in library: pending count, guest notice, merge question and both sign-out questions', async () => {
    await seed(life.core, [{ title: 'Waiting', body: 'b', tags: [] }]);
    const page = await open({ overrides: signedIn() });
    assert.equal(await page.locator('.topbar [role="status"]').textContent(), '1 条修改等待同步');
    assert.equal(await page.locator('.topbar [data-action="sync"]').isDisabled(), false);
    assert.equal(await page.locator('.account-name').textContent(), 'lin@example.com');
    assert.match(await page.locator('.guest-notice p').textContent(), /^登录前保存在本机的 2 条提示词仍在游客库中/);

    await page.locator('[data-action="merge-guest"]').click();
    assert.equal(await dialog(page).locator('h2').textContent(), '合并游客内容？');
    assert.equal(
      await dialog(page).locator('.dialog-body').textContent(),
      '将 2 条内容归入 lin@example.com 并同步；账号原有内容会保留。',
    );
    assert.deepEqual(await dialog(page).locator('[data-choice]').allTextContents(), ['取消', '确认合并']);
    await dialog(page).locator('[data-choice="merge"]').click();
    await until(async () => life.opened.calls.some((call) => call.action === 'merge-guest'), 'merge-guest was sent');

    await page.locator('.sidebar [data-action="logout"]').click();
    assert.equal(await dialog(page).locator('h2').textContent(), '退出当前账号？');
    assert.deepEqual(await dialog(page).locator('.dialog-body p').allTextContents(), [
      '默认保留本机内容，退出后隐藏；重新登录同一账号后可访问。',
      '有 1 条修改尚未同步。清除会丢失这些修改，请先备份。',
    ]);
    assert.deepEqual(await dialog(page).locator('[data-choice]').allTextContents(), [
      '取消',
      '保留数据并退出',
      '清除本机数据并退出',
    ]);
    await dialog(page).locator('[data-choice="clear"]').click();
    assert.equal(await dialog(page).locator('h2').textContent(), '确认清除本机账号数据？');
    assert.equal(
      await dialog(page).locator('.dialog-body').textContent(),
      '此操作不会删除云端内容或已有备份，但本机未同步修改将被清除。',
    );
    assert.deepEqual(await dialog(page).locator('[data-choice]').allTextContents(), ['取消', '确认清除']);
    await dialog(page).locator('[data-choice="cancel"]').click();
    assert.equal(life.opened.calls.some((call) => call.action === 'logout'), false);

    await page.locator('.sidebar [data-action="logout"]').click();
    await dialog(page).locator('[data-choice="clear"]').click();
    await dialog(page).locator('[data-choice="clear"]').click();
    await until(async () => life.opened.calls.some((call) => call.action === 'logout'), 'logout was sent');
    assert.deepEqual(life.opened.calls.find((call) => call.action === 'logout').payload, { clear: true });
  });

  test('a failed scheduled sync reloads the library first, then shows the message', async () => {
    await seed(life.core, [{ title: 'A', body: 'a', tags: [] }]);
    const overrides = signedIn();
    overrides.sync = async () => {
      throw new Error('同步失败：网络不可用');
    };
    const page = await open({ overrides });
    await rows(page).locator('button[data-id]').click();
    await page.locator('[data-action="copy"]').waitFor();
    await page.locator('#editor-form [name="body"]').fill('changed');
    await page.locator('#save-button').click();
    await toast(page).filter({ hasText: '同步失败：网络不可用' }).waitFor();
    const actions = life.opened.calls.map((call) => call.action);
    assert.equal(actions[actions.lastIndexOf('sync') + 1], 'snapshot');
  });

  test('a change by a signed-in user asks for one sync shortly after', async () => {
    await seed(life.core, [{ title: 'A', body: 'a', tags: [] }]);
    const page = await open({ overrides: signedIn() });
    await rows(page).locator('button[data-id]').click();
    await page.locator('#editor-form [name="body"]').fill('changed');
    await page.locator('#save-button').click();
    await page.locator('#save-button').click();
    await until(async () => life.opened.calls.some((call) => call.action === 'sync'), 'a sync followed the save');
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(life.opened.calls.filter((call) => call.action === 'sync').length, 1);
  });
});

describe('languages, themes and failures', () => {
  test('English texts and the light and dark themes follow the settings', async () => {
    await seed(life.core, [{ title: 'One', body: 'b', tags: [] }]);
    const page = await open({ colorScheme: 'light' });
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await until(
      async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === 'dark',
      'the system preference applies at once',
    );

    await nav(page, 'settings').click();
    await page.locator('select[data-setting="locale"]').selectOption('en');
    await page.locator('.topbar h1').filter({ hasText: 'Settings & backups' }).waitFor();
    assert.equal((await life.core.vault('snapshot')).settings.locale, 'en');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.deepEqual(await page.locator('nav [data-view]').allTextContents(), [
      'All prompts',
      'Conflicts',
      'Trash',
      'Settings & backups',
    ]);
    assert.deepEqual(await page.locator('.settings h2').allTextContents(), [
      'Preferences',
      'Backups & recovery',
      'App updates',
      'Account',
      'About',
    ]);
    await page.locator('select[data-setting="theme"]').selectOption('light');
    await until(
      async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === 'light',
      'the light theme overrides the system preference',
    );
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.body).backgroundColor),
      'rgb(255, 255, 255)',
    );
    await page.locator('select[data-setting="theme"]').selectOption('dark');
    await until(
      async () => (await page.evaluate(() => getComputedStyle(document.body).backgroundColor)) === 'rgb(23, 28, 26)',
      'the dark paper colour',
    );

    await nav(page, 'library').click();
    assert.equal(await page.locator('.topbar [role="status"]').textContent(), 'Saved on this device');
    assert.equal(await page.locator('#search').getAttribute('placeholder'), 'Search title, content or tags');
    assert.equal(await page.locator('footer').textContent(), 'Local first · 1 visible · Exports can be read without this app');
  });

  test('in English the core answers in English, and its word for waiting changes is translated', async () => {
    await life.core.vault('settings', { ...(await life.core.vault('snapshot')).settings, locale: 'en' });
    await assert.rejects(life.core.vault('delete', { id: 'no-such-entry' }), /^Error: Entry not found$/);
    const page = await open({
      overrides: {
        snapshot: async (payload, core) => ({
          ...(await core.vault('snapshot')),
          owner: 'account-1',
          status: '等待同步',
        }),
      },
    });
    assert.equal(await page.locator('.topbar [role="status"]').textContent(), 'Waiting to sync');
  });

  test('a setting the core refuses is shown and the controls keep the stored value', async () => {
    const page = await open({ overrides: { settings: async () => { throw new Error('无效设置'); } } });
    await nav(page, 'settings').click();
    await page.locator('select[data-setting="theme"]').selectOption('dark');
    await toast(page).filter({ hasText: '无效设置' }).waitFor();
    assert.equal(await page.locator('select[data-setting="theme"]').inputValue(), 'system');
  });

  test('a failed first load shows the recovery panel, and Retry loads the library', async () => {
    let failures = 1;
    const page = await open({
      overrides: {
        snapshot: async (payload, source) => {
          if (failures-- > 0) throw new Error('数据库暂不可用，请重新启动应用');
          return source.vault('snapshot');
        },
      },
      ready: '.load-failure',
    });
    await page.locator('.load-failure').waitFor();
    assert.equal(await page.locator('.load-failure h1').textContent(), '岚笺暂时无法打开资料库');
    assert.equal(await page.locator('.load-failure .error').textContent(), '数据库暂不可用，请重新启动应用');
    await page.locator('.load-failure button').click();
    await page.locator('.topbar h1').filter({ hasText: '提示词库' }).waitFor();
  });

  test('the security policy blocks inline script', async () => {
    const page = await open();
    const ran = await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inline = true';
      document.body.append(script);
      return window.__inline === true;
    });
    assert.equal(ran, false);
    life.opened.problems.length = 0;
  });

  test('a narrow window stacks the list above the editor', async () => {
    await seed(life.core, [{ title: 'One', body: 'b', tags: [] }]);
    const page = await open({ viewport: { width: 560, height: 720 } });
    await rows(page).locator('button[data-id]').click();
    const list = await page.locator('.list-column').boundingBox();
    const editor = await page.locator('.editor').boundingBox();
    assert.ok(list.y + list.height <= editor.y, 'the editor sits below the list');
    assert.equal(await page.locator('.brand').isVisible(), false);
  });
});
