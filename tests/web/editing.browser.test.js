'use strict';

// Editing from the web library as one more device, against a running lanjian-server and a
// lanjian-cli device (SQLite, or PostgreSQL inside tests/server/with-postgres): what the
// browser writes reaches the device at its sync, and an edit made from both sides on the
// same revision ends as a conflict copy on both.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Device, signInDevice } = require('../server/lanjian_processes');
const { serverForTests, signedInPage, putPrompts, rowTitles, openRow, assertNothingRan } = require('./web_session');

const account = (name) => ({ email: `${name}@example.com`, password: `the password of ${name}` });
const ACCOUNTS = { edits: account('edits'), conflict: account('conflict'), refused: account('refused'), newer: account('newer') };

const running = serverForTests(Object.values(ACCOUNTS));

// A device of `who`, signed in and synced.
async function deviceOf(who) {
  const device = new Device(path.join(running.root, `device-${who.email}`), running.server.url);
  await signInDevice(running.browser, device, who);
  return device;
}

async function deviceEntries(device) {
  const synced = await device.call('sync');
  assert.equal(synced.status, 'synced');
  return synced.entries;
}

async function toast(page) {
  await page.waitForSelector('#toast:not([hidden])');
  const text = await page.textContent('#toast');
  await page.evaluate(() => (document.getElementById('toast').hidden = true));
  return text;
}

async function fillEditor(page, { title, body, tags }) {
  if (title !== undefined) await page.fill('#editor [name="title"]', title);
  if (body !== undefined) await page.fill('#editor [name="body"]', body);
  if (tags !== undefined) await page.fill('#editor [name="tags"]', tags);
}

test('new, edit, trash and restore in the browser reach a device at its sync, and its prompts the browser', async () => {
  const device = await deviceOf(ACCOUNTS.edits);
  const session = await signedInPage(running.browser, running.server, ACCOUNTS.edits);
  try {
    const { page } = session;
    await page.click('#new');
    await fillEditor(page, { title: '  浏览器新建  ', body: '第一版正文', tags: 'a，b、a, ,' });
    await page.click('#editor [type="submit"]');
    assert.equal(await toast(page), '已保存并同步');
    let [made] = (await deviceEntries(device)).filter((entry) => entry.title === '浏览器新建');
    assert.ok(made, 'the new prompt reached the device');
    assert.deepEqual([made.body, made.tags], ['第一版正文', ['a', 'b']]);

    await page.click('#detail [data-action="edit"]');
    await fillEditor(page, { body: '第二版正文' });
    await page.click('#editor [type="submit"]');
    assert.equal(await toast(page), '已保存并同步');
    [made] = (await deviceEntries(device)).filter((entry) => entry.id === made.id);
    assert.equal(made.body, '第二版正文');
    assert.equal(made.conflict_of, null);

    await page.click('#detail [data-action="trash"]');
    assert.equal(await toast(page), '已移至回收站');
    assert.deepEqual(await rowTitles(page), []);
    [made] = (await deviceEntries(device)).filter((entry) => entry.id === made.id);
    assert.ok(made.deleted_at, 'the device has it in the trash');

    await page.click('[data-view="trash"]');
    await openRow(page, '浏览器新建');
    await page.click('#detail [data-action="restore"]');
    assert.equal(await toast(page), '已恢复');
    [made] = (await deviceEntries(device)).filter((entry) => entry.id === made.id);
    assert.equal(made.deleted_at, null);

    // The device's own prompt shows in the browser once it comes back to the page.
    await device.call('save', { id: '', title: '设备写的', body: '来自桌面', tags: [], created_at: '', updated_at: '' });
    await deviceEntries(device);
    await page.reload();
    await page.waitForSelector('#list li.row');
    assert.deepEqual((await rowTitles(page)).sort(), ['设备写的', '浏览器新建'].sort());
    assertNothingRan(session);
  } finally {
    await session.context.close();
    await device.stop();
  }
});

test('the browser and a device edit the same revision: the later one becomes a conflict copy on both', async () => {
  const device = await deviceOf(ACCOUNTS.conflict);
  await device.call('save', { id: '', title: '共同的提示词', body: '原文', tags: ['共享'], created_at: '', updated_at: '' });
  const [shared] = await deviceEntries(device);

  const session = await signedInPage(running.browser, running.server, ACCOUNTS.conflict);
  try {
    const { page } = session;
    await openRow(page, '共同的提示词');
    await page.click('#detail [data-action="edit"]');
    await fillEditor(page, { body: '浏览器的改法' });

    // The device saves its own edit of the same revision first.
    await device.call('save', { ...shared, body: '桌面的改法' });
    await deviceEntries(device);

    await page.click('#editor [type="submit"]');
    assert.equal(await toast(page), '另一台设备同时改了这条提示词：两个版本都已保留，你的修改在冲突副本里。');
    assert.equal(await page.textContent('#detail .prompt-body'), '浏览器的改法');
    assert.match(await page.textContent('#detail .notice'), /此条为冲突副本。/);
    assert.equal(await page.textContent('[data-view="conflicts"]'), '冲突版本 · 1');

    const entries = await deviceEntries(device);
    const original = entries.find((entry) => entry.id === shared.id);
    const copy = entries.find((entry) => entry.conflict_of === shared.id);
    assert.equal(original.body, '桌面的改法');
    assert.ok(copy, 'the device has the conflict copy');
    assert.equal(copy.body, '浏览器的改法');

    // The browser shows the same two, and the copy leads to its original.
    await page.click('#detail [data-original]');
    assert.equal(await page.textContent('#detail .prompt-body'), '桌面的改法');
    await page.click('[data-view="conflicts"]');
    assert.deepEqual(await rowTitles(page), ['共同的提示词']);
    await openRow(page, '共同的提示词');
    await page.click('#detail [data-action="resolve"]');
    assert.equal(await toast(page), '冲突已标记为解决');
    assert.equal(await page.textContent('[data-view="conflicts"]'), '冲突版本');
    const resolved = (await deviceEntries(device)).find((entry) => entry.id === copy.id);
    assert.equal(resolved.conflict_of, null);
    assertNothingRan(session);
  } finally {
    await session.context.close();
    await device.stop();
  }
});

test('a change the server refuses shows its words and changes nothing', async () => {
  const session = await signedInPage(running.browser, running.server, ACCOUNTS.refused);
  try {
    const { page } = session;
    await page.click('#new');
    await fillEditor(page, { title: '标签太多', body: '正文', tags: Array.from({ length: 21 }, (unused, i) => `t${i}`).join(',') });
    await page.click('#editor [type="submit"]');
    const words = await toast(page);
    // The server's own words, as it gave them.
    assert.match(words, /标签/);
    assert.equal(await page.inputValue('#editor [name="title"]'), '标签太多', 'the input stays for another try');
    // The server kept nothing: a second tab finds the library empty.
    const fresh = await session.context.newPage();
    await fresh.goto(`${running.server.url}/`);
    await fresh.waitForSelector('#list li.empty h2');
    assert.deepEqual(await rowTitles(fresh), []);
  } finally {
    await session.context.close();
  }
});

test('an edit keeps the members a newer version of the prompt carries', async () => {
  const session = await signedInPage(running.browser, running.server, ACCOUNTS.newer);
  try {
    const { page } = session;
    const later = { colour_of_a_later_version: 'teal', pinned_on_a_later_device: [1, { deep: true }] };
    await putPrompts(session, [{ title: '新版本的提示词', body: '原文', members: later }]);
    await openRow(page, '新版本的提示词');
    await page.click('#detail [data-action="edit"]');
    await fillEditor(page, { body: '改过的正文' });
    await page.click('#editor [type="submit"]');
    assert.equal(await toast(page), '已保存并同步');
    const pulled = await page.evaluate(() => fetch('/web/prompts', { cache: 'no-store' }).then((response) => response.json()));
    const [prompt] = pulled.changes;
    assert.equal(prompt.body, '改过的正文');
    assert.equal(prompt.revision, 2);
    assert.deepEqual([prompt.colour_of_a_later_version, prompt.pinned_on_a_later_device], [later.colour_of_a_later_version, later.pinned_on_a_later_device]);
    assertNothingRan(session);
  } finally {
    await session.context.close();
  }
});
