'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { pageLife, FakeShell, openPage, seed, until } = require('./harness');

const life = pageLife();

async function open(options) {
  life.opened = await openPage(life.core, options);
  await life.opened.page.locator('nav [data-view="settings"]').click();
  return life.opened.page;
}

const toast = (page) => page.locator('.toast');
const dialog = (page) => page.locator('dialog[open]');
const updateStatus = (page) => page.locator('#update-status');
const shellActions = () => life.opened.shell.actions();

async function setUpdateMode(mode) {
  const settings = (await life.core.vault('snapshot')).settings;
  await life.core.vault('settings', { ...settings, update_mode: mode });
}

function restoreContent(prompts, fields = {}) {
  return { format: 'tavrin-vault', version: 1, prompts, ...fields };
}

function restoreFile(content) {
  const text = typeof content === 'string' ? content : JSON.stringify(content);
  return { name: 'restore.json', mimeType: 'application/json', buffer: Buffer.from(text) };
}

describe('restore from a backup file', () => {
  test('the preview counts new, conflicting and identical prompts as the core restores them', async () => {
    const entries = await seed(life.core, [
      { title: 'Tagged', body: 'same body', tags: ['x', 'y'] },
      { title: 'Same', body: 'unchanged', tags: ['k'] },
      { title: 'Trashed', body: 'in the trash', tags: [] },
    ]);
    const byTitle = (title) => entries.find((entry) => entry.title === title);
    await life.core.vault('delete', { id: byTitle('Trashed').id });
    const page = await open();
    const backedUp = [
      // Tag order is a difference; times and revision are not; nor is deletion alike.
      { ...byTitle('Tagged'), tags: ['y', 'x'] },
      { ...byTitle('Same'), updated_at: '2024-03-01T00:00:00.000Z', revision: 7 },
      { ...byTitle('Trashed'), deleted_at: null },
      { ...byTitle('Same'), id: 'f0000000-0000-4000-8000-000000000001', title: '', created_at: '2024-01-01T00:00:00.000Z' },
      { ...byTitle('Same'), id: 'f0000000-0000-4000-8000-000000000002', title: 'Gone', purged_at: '2024-01-02T00:00:00.000Z' },
    ];
    await page.locator('#import-input').setInputFiles(restoreFile(restoreContent(backedUp)));
    await dialog(page).waitFor();
    assert.equal(await dialog(page).locator('h2').textContent(), '恢复预览');
    assert.deepEqual(await dialog(page).locator('.dialog-body p').allTextContents(), [
      '共 4 条：新增 1 条，冲突 2 条，相同 1 条将跳过。',
      '保留现有内容，冲突保存为独立副本。恢复前自动备份当前库。',
      'Tagged\nSame\nTrashed\n无标题',
    ]);
    assert.deepEqual(await dialog(page).locator('[data-choice]').allTextContents(), ['取消', '确认合并恢复']);
    await dialog(page).locator('[data-choice="cancel"]').click();
    assert.equal(life.opened.calls.some((call) => call.action === 'import'), false);

    // The core restores exactly the new and conflicting ones the preview counted.
    await page.locator('#import-input').setInputFiles(restoreFile(restoreContent(backedUp)));
    await dialog(page).locator('[data-choice="restore"]').click();
    await toast(page).filter({ hasText: '已恢复 3 条' }).waitFor();
    assert.equal((await life.core.vault('snapshot')).entries.length, 6);
  });

  test('a file that is not a restore file is refused before any question, as the core refuses it', async () => {
    const page = await open();
    for (const [label, content] of [
      ['another format', restoreContent([], { format: 'other' })],
      ['version 2', restoreContent([], { version: 2 })],
      ['version as text', restoreContent([], { version: '1' })],
      ['no prompts array', restoreContent({})],
      ['not JSON', '{"format":'],
    ]) {
      await page.locator('#import-input').setInputFiles(restoreFile(content));
      await toast(page).filter({ hasText: '请选择备份中的 restore.json' }).waitFor();
      assert.equal(await dialog(page).count(), 0, label);
      await page.evaluate(() => document.querySelector('.toast').remove());
      if (typeof content !== 'string') await assert.rejects(life.core.vault('import', content), Error, label);
    }
    assert.equal((await life.core.vault('import', restoreContent([]))).count, 0, 'the well-formed file is taken');
  });

  test('a file over 20 MB is refused without being read', async () => {
    const page = await open({
      before: (p) =>
        p.addInitScript(() => {
          window.__reads = 0;
          const text = Blob.prototype.text;
          Blob.prototype.text = function counted() {
            window.__reads += 1;
            return text.call(this);
          };
        }),
    });
    // The file is made inside the page: sending 21 MB through the browser's protocol takes long
    // enough on a loaded machine to outlast the toast's wait.
    await page.evaluate(() => {
      const input = document.getElementById('import-input');
      const files = new DataTransfer();
      files.items.add(new File([new Uint8Array(21 * 1024 * 1024).fill(0x20)], 'restore.json', { type: 'application/json' }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await toast(page).filter({ hasText: '备份文件不能超过 20 MB' }).waitFor();
    assert.equal(await page.evaluate(() => window.__reads), 0);
    assert.equal(await dialog(page).count(), 0);
  });
});

describe('import from other tools', () => {
  const file = (name, text) => ({ name, mimeType: 'text/plain', buffer: Buffer.from(text) });

  test('the preview counts what the core adds, lists what it leaves out, and writes nothing before the question', async () => {
    await seed(life.core, [{ title: 'Kept', body: 'already here', tags: [] }]);
    const page = await open();
    const csv = 'act,prompt,source\nKept,already here,web\n翻译,"把下面的话译成英文, 保留语气",web\n';
    const notes = file('周报.md', '---\ntags: [工作]\n---\n写一份周报。\n');

    await page.locator('#import-other-input').setInputFiles([file('mine.csv', csv), notes]);
    await dialog(page).waitFor();
    assert.equal(await dialog(page).locator('h2').textContent(), '导入预览');
    assert.deepEqual(await dialog(page).locator('.dialog-body p').allTextContents(), [
      '文件中有 3 条提示词：2 条将新增，1 条与库中已有的（标题和正文相同）重复，不会导入。',
      '以下内容未能完整转换：',
    ]);
    assert.deepEqual(await dialog(page).locator('.problems li').allTextContents(), ['mine.csv: 列“source”不会导入']);
    await dialog(page).locator('[data-choice="cancel"]').click();
    assert.equal((await life.core.vault('snapshot')).entries.length, 1, 'the preview wrote nothing');

    await page.locator('#import-other-input').setInputFiles([file('mine.csv', csv), notes]);
    await dialog(page).locator('[data-choice="import"]').click();
    await toast(page).filter({ hasText: '已导入 2 条' }).waitFor();
    const titles = (await life.core.vault('snapshot')).entries.map((entry) => entry.title).sort();
    assert.deepEqual(titles, ['Kept', '周报', '翻译']);
  });

  test('a file the core cannot read is refused with the line, before any question', async () => {
    const page = await open();
    await page.locator('#import-other-input').setInputFiles(file('bad.csv', 'title,body\nA,"never closed\n'));
    await toast(page).filter({ hasText: '第 2 行开始的引号没有闭合' }).waitFor();
    assert.equal(await dialog(page).count(), 0);
    assert.equal((await life.core.vault('snapshot')).entries.length, 0);
  });
});

describe('settings', () => {
  test('the controls show the stored settings and a change stores exactly that one key', async () => {
    const page = await open();
    assert.equal(await page.locator('[data-setting="tray"]').isChecked(), true);
    assert.equal(await page.locator('[data-setting="backup"]').isChecked(), true);
    assert.equal(await page.locator('[data-setting="update_mode"]').inputValue(), 'download');
    assert.equal(await page.locator('[data-setting="after_pick"]').inputValue(), 'paste');
    assert.equal(await page.locator('.settings .path').textContent(), `${life.core.dataDir}/backups`);
    assert.equal(await updateStatus(page).textContent(), '当前已是最新版本', 'the load check found nothing');

    await page.locator('[data-setting="tray"]').uncheck();
    await until(async () => (await life.core.vault('snapshot')).settings.tray === false, 'tray stored');
    assert.deepEqual((await life.core.vault('snapshot')).settings, {
      after_pick: 'paste',
      backup: true,
      backup_dir: '',
      locale: 'zh',
      theme: 'system',
      tray: false,
      update_mode: 'download',
    });
    assert.equal(await page.locator('[data-setting="tray"]').isChecked(), false);
  });
});

describe('backups', () => {
  test('back up now, change the location and open the folder', async () => {
    await seed(life.core, [{ title: 'Kept', body: 'b', tags: [] }]);
    const page = await open();
    await page.locator('[data-action="backup"]').click();
    const saved = await toast(page).filter({ hasText: /^备份已保存：/ }).textContent();
    const folder = saved.slice('备份已保存：'.length);
    assert.ok(folder.startsWith(`${life.core.dataDir}/backups`), folder);
    assert.ok(fs.existsSync(path.join(folder, 'prompts.md')));

    const chosen = fs.mkdtempSync(path.join(life.core.dataDir, 'chosen-'));
    await life.core.answerNextDialog(chosen);
    await page.locator('[data-action="choose-backup"]').click();
    await page.locator('.settings .path').filter({ hasText: chosen }).waitFor();
    assert.equal((await life.core.vault('snapshot')).settings.backup_dir, chosen);

    await page.locator('[data-action="open-backups"]').click();
    await until(() => life.core.events.some((event) => event.event === 'open' && event.target === chosen), 'the folder was life.opened');
  });

  test('a failed automatic backup is announced above the library', async () => {
    await seed(life.core, [{ title: 'Kept', body: 'b', tags: [] }]);
    const blocker = path.join(life.core.dataDir, 'not-a-folder');
    fs.writeFileSync(blocker, 'a file where the backups should go');
    const settings = (await life.core.vault('snapshot')).settings;
    await life.core.vault('settings', { ...settings, backup_dir: blocker });
    await life.core.vault('save', { ...(await life.core.vault('snapshot')).entries[0], body: 'changed' });
    life.opened = await openPage(life.core);
    const alert = life.opened.page.locator('.workspace [role="alert"]');
    assert.match(await alert.textContent(), /^自动备份失败：.+。请检查备份目录，或从设置手动备份。$/);
  });
});

describe('updates', () => {
  const offer = (version, fields = {}) => ({ handle: version, version, body: `notes ${version}`, manifest: {}, ...fields });
  const compatibleUnless = (payload) => (payload.macos > 20 ? { compatible: false, current: 14, required: payload.macos } : { compatible: true });

  test('manual mode never checks by itself; a forced check that fails sets the line and toasts', async () => {
    await setUpdateMode('manual');
    const shell = new FakeShell();
    const page = await open({ shell });
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(shellActions(), []);
    assert.equal(
      await updateStatus(page).textContent(),
      '安装前备份数据；系统不兼容时保留当前版本。',
    );
    shell.checkAnswers.push(new Error('network down'));
    await page.locator('[data-action="check-update"]').click();
    await toast(page).filter({ hasText: 'network down' }).waitFor();
    assert.equal(await updateStatus(page).textContent(), '暂时无法检查更新。可重试或打开下载页。');
    assert.deepEqual(shell.calls[0], { action: 'check', payload: { timeout: 15000 } });
  });

  test('a download refused for its signature says so, not that the check failed', async () => {
    await setUpdateMode('download');
    const shell = new FakeShell();
    shell.checkAnswers.push(offer('3.0.0'));
    const refused = '更新文件与签名不符（不完整或被改动），已拒绝';
    shell.failDownload = refused;
    const page = await open({ shell, overrides: { 'update-compatible': compatibleUnless } });
    await updateStatus(page).filter({ hasText: `更新下载失败：${refused}` }).waitFor();
    assert.deepEqual(shellActions(), ['check', 'download']);
    assert.equal(await page.locator('[data-action="install-update"]').textContent(), '下载更新');
  });

  test('an update the system cannot run is dropped and never downloaded', async () => {
    const shell = new FakeShell();
    shell.checkAnswers.push(offer('9.0.0', { manifest: { minimum_os: { macos: 99 } } }));
    const page = await open({ shell, overrides: { 'update-compatible': compatibleUnless } });
    await updateStatus(page).filter({ hasText: '新版不支持当前系统，已保留当前版本。' }).waitFor();
    assert.deepEqual(life.opened.calls.find((call) => call.action === 'update-compatible').payload, { macos: 99 });
    assert.deepEqual(shellActions(), ['check', 'release']);
    assert.equal(await page.locator('[data-action="install-update"]').count(), 0);
  });

  test('download mode fetches a compatible update; 6 hours pass before the next check; the same version keeps the download', async () => {
    await setUpdateMode('manual');
    const shell = new FakeShell();
    const page = await open({
      shell,
      overrides: { 'update-compatible': compatibleUnless },
      before: (p) => p.clock.install(),
    });
    shell.checkAnswers.push(offer('1.0.0'));
    await page.locator('[data-setting="update_mode"]').selectOption('download');
    await toast(page).filter({ hasText: '更新已下载，等待你确认重启安装。' }).waitFor();
    assert.deepEqual(shellActions(), ['check', 'download']);
    assert.deepEqual(life.opened.calls.find((call) => call.action === 'update-compatible').payload, {});
    assert.equal(await page.locator('[data-action="install-update"]').textContent(), '重启并安装更新');

    await page.locator('[data-setting="update_mode"]').selectOption('notify');
    await until(async () => (await life.core.vault('snapshot')).settings.update_mode === 'notify', 'stored');
    assert.deepEqual(shellActions(), ['check', 'download'], 'no second check within 6 hours');

    shell.checkAnswers.push(offer('1.0.0'));
    await page.clock.fastForward('06:00:01');
    await until(async () => shellActions().length === 4, 'the timer checked again');
    assert.deepEqual(shellActions(), ['check', 'download', 'check', 'release']);
    // The line follows at once, and reads so when the view is shown again.
    await updateStatus(page).filter({ hasText: '更新已下载，等待确认安装。' }).waitFor();
    await page.locator('nav [data-view="library"]').click();
    await page.locator('nav [data-view="settings"]').click();
    assert.equal(await updateStatus(page).textContent(), '更新已下载，等待确认安装。');
    assert.equal(await page.locator('[data-action="install-update"]').textContent(), '重启并安装更新');
  });

  test('the About section shows the version the core reports', async () => {
    const { version } = JSON.parse(fs.readFileSync(path.join(__dirname, '../../bundle.json'), 'utf8'));
    const page = await open();
    assert.equal(await page.locator('#about p').textContent(), `岚笺 · 提示词库 ${version}`);
  });

  // A system package's page (the .deb's), offered 2.0.0.
  function openSystemPackage(overrides = {}) {
    const shell = new FakeShell();
    shell.checkAnswers.push(offer('2.0.0'));
    return open({
      shell,
      overrides: {
        'update-compatible': compatibleUnless,
        snapshot: async (payload, source) => ({ ...(await source.vault('snapshot')), update_supported: false }),
        ...overrides,
      },
    });
  }

  test('an installation that cannot update itself is pointed at apt and the downloads page', async () => {
    const page = await openSystemPackage();
    await updateStatus(page)
      .filter({ hasText: '当前安装方式不能自行更新：.deb 安装请运行 sudo apt update && sudo apt upgrade，其他请从下载页更新。' })
      .waitFor();
    assert.deepEqual(shellActions(), ['check']);
    assert.equal(await page.locator('[data-action="install-update"]').textContent(), '下载更新');
    const opened = () => life.core.events.filter((event) => event.event === 'open');
    assert.deepEqual(opened(), [], 'a check by itself opens nothing');

    // Asked, it opens the system's software tool on this application.
    await page.locator('[data-action="install-update"]').click();
    await updateStatus(page)
      .filter({ hasText: '已在系统的软件中心打开岚笺，请在其中更新；也可运行 sudo apt update && sudo apt upgrade。' })
      .waitFor();
    assert.deepEqual(opened(), [{ event: 'open', target: 'appstream://app.lanjian.prompts' }]);
    assert.deepEqual(shellActions(), ['check'], 'nothing is downloaded');
    await page.locator('[data-setting="locale"]').selectOption('en');
    await updateStatus(page)
      .filter({ hasText: 'Your software centre is open at 岚笺: update it there, or run sudo apt update && sudo apt upgrade.' })
      .waitFor();
  });

  test('without a software tool to open, the update button names the apt command', async () => {
    const page = await openSystemPackage({
      'software-updates': async () => {
        throw new Error('no application handles appstream links');
      },
    });
    await page.locator('[data-setting="locale"]').selectOption('en');
    await page.locator('[data-action="install-update"]').click();
    await until(
      () => life.opened.calls.some((call) => call.action === 'software-updates'),
      'the page asked for the software tool',
    );
    await updateStatus(page)
      .filter({
        hasText:
          'This installation cannot update itself: for the .deb, run sudo apt update && sudo apt upgrade; otherwise update from the downloads page.',
      })
      .waitFor();
    assert.deepEqual(shellActions(), ['check']);
  });

  test('a running download shows its percentage in the status line, in either language', async () => {
    await setUpdateMode('notify');
    const shell = new FakeShell();
    let finishDownload;
    shell.downloadGate = new Promise((resolve) => {
      finishDownload = resolve;
    });
    shell.checkAnswers.push(offer('4.0.0'));
    const page = await open({ shell, overrides: { 'update-compatible': compatibleUnless } });
    await updateStatus(page).filter({ hasText: '发现新版 4.0.0' }).waitFor();
    const progress = (done, total) =>
      page.evaluate(([d, t]) => window.dispatchEvent(new CustomEvent('update-progress', { detail: { done: d, total: t } })), [done, total]);
    // Before a download runs, a stray report changes nothing.
    await progress(1, 2);
    assert.equal(await updateStatus(page).textContent(), '发现新版 4.0.0');

    await page.locator('[data-action="install-update"]').click();
    await updateStatus(page).filter({ hasText: '正在下载更新，完成后等待确认安装。' }).waitFor();
    await progress(4219, 10000);
    await updateStatus(page).filter({ hasText: '正在下载更新（42%），完成后等待确认安装。' }).waitFor();
    // A size not known yet leaves the last percentage standing.
    await progress(6000, 0);
    assert.equal(await updateStatus(page).textContent(), '正在下载更新（42%），完成后等待确认安装。');
    await page.locator('[data-setting="locale"]').selectOption('en');
    await updateStatus(page).filter({ hasText: 'Downloading update (42%). Installation requires confirmation.' }).waitFor();
    await progress(10000, 10000);
    await updateStatus(page).filter({ hasText: 'Downloading update (100%). Installation requires confirmation.' }).waitFor();

    finishDownload();
    await updateStatus(page).filter({ hasText: 'Update downloaded. Ready when you confirm installation.' }).waitFor();
    assert.deepEqual(shellActions(), ['check', 'download']);
  });

  test('the core drops an update whose minimum_os names a newer Linux than this one', async () => {
    const shell = new FakeShell();
    shell.checkAnswers.push(offer('5.0.0', { manifest: { version: '5.0.0', minimum_os: { linux: 9999 } } }));
    const page = await open({ shell });
    await updateStatus(page).filter({ hasText: '新版不支持当前系统，已保留当前版本。' }).waitFor();
    assert.deepEqual(life.opened.calls.find((call) => call.action === 'update-compatible').payload, { linux: 9999 });
    assert.deepEqual(shellActions(), ['check', 'release']);
  });

  test('installing backs up first; a refusal installs nothing; a failed download can be retried', async () => {
    await setUpdateMode('notify');
    const shell = new FakeShell();
    shell.checkAnswers.push(offer('3.0.0', { body: '' }));
    let refusal = '请先同步待上传内容，再安装更新。';
    const page = await open({
      shell,
      overrides: {
        'update-compatible': compatibleUnless,
        'before-update': async () => {
          if (refusal) throw new Error(refusal);
          return { ok: true };
        },
      },
    });
    await updateStatus(page).filter({ hasText: '发现新版 3.0.0' }).waitFor();
    assert.deepEqual(shellActions(), ['check'], 'notify mode does not download');

    shell.failDownload = 'disk full';
    const install = page.locator('[data-action="install-update"]');
    await install.click();
    await toast(page).filter({ hasText: 'disk full' }).waitFor();
    assert.equal(await install.textContent(), '下载更新');
    shell.failDownload = null;
    await install.click();
    await install.filter({ hasText: '重启并安装更新' }).waitFor();

    await install.click();
    assert.equal(await dialog(page).locator('h2').textContent(), '备份后重启安装？');
    assert.equal(
      await dialog(page).locator('.dialog-body').textContent(),
      '请确认已完成当前工作。安装前会备份数据库和可阅读文本。',
    );
    assert.deepEqual(await dialog(page).locator('[data-choice]').allTextContents(), ['稍后', '备份并安装']);
    await dialog(page).locator('[data-choice="install"]').click();
    await toast(page).filter({ hasText: refusal }).waitFor();
    assert.deepEqual(shellActions(), ['check', 'download', 'download']);

    refusal = null;
    await install.click();
    await dialog(page).locator('[data-choice="install"]').click();
    await until(async () => shellActions().includes('restart'), 'restarted');
    assert.deepEqual(shellActions().slice(-2), ['install', 'restart']);
    assert.equal(life.opened.calls.filter((call) => call.action === 'before-update').length, 2);
  });
});
