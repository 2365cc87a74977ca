'use strict';

// Answers that overtake each other, change events and the prompt a save names: the page never
// goes back in time and asks for no snapshot it already has.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { pageLife, openPage, seed, prompt, until } = require('./harness');

const life = pageLife();

const snapshotCalls = (opened) => opened.calls.filter((call) => call.action === 'snapshot').length;
const rowTitles = (page) => page.locator('#list li.row .row-title').allTextContents();

// Counts the page's vault calls whose answers have reached it, so a test knows when a held
// answer has been handled.
async function countSettled(page) {
  await page.evaluate(() => {
    const handler = window.webkit.messageHandlers.vault;
    const post = handler.postMessage.bind(handler);
    window.settledCalls = 0;
    handler.postMessage = (text) =>
      post(text).finally(() => {
        window.settledCalls += 1;
      });
  });
  return () => page.evaluate(() => window.settledCalls);
}

// A gate for the next answer to `action`: `held` is true once the core has answered and the
// answer waits; `release()` lets it through.
function gate(action) {
  const gated = { armed: false, held: false, release: null };
  const opened = new Promise((resolve) => {
    gated.release = resolve;
  });
  gated.hold = (called) => {
    if (!gated.armed || called !== action) return undefined;
    gated.armed = false;
    gated.held = true;
    return opened;
  };
  return gated;
}

describe('answers and change events', () => {
  test('an answer older than the snapshot shown is dropped, so an edit is never reverted', async () => {
    await seed(life.core, [{ title: 'Draft', body: 'first', tags: [] }]);
    const reload = gate('snapshot');
    const page = await life.open({ hold: reload.hold });
    const settled = await countSettled(page);
    await page.locator('#list button[data-id]').click();

    // A change from elsewhere: the page's reload is built now and its answer held back.
    reload.armed = true;
    await life.core.vault('save', prompt({ title: 'Elsewhere', body: 'x' }));
    await until(() => reload.held, 'the reload was answered and held');

    // The page's own save is built later and overtakes it.
    await page.locator('#editor-form [name="body"]').fill('second');
    await page.locator('#save-button').click();
    await page.locator('.toast').filter({ hasText: '已保存到本机' }).waitFor();
    const shown = await page.evaluate(() => state.snapshot.ticket);
    const before = await settled();

    reload.release();
    await until(async () => (await settled()) > before, 'the held answer reached the page');
    assert.equal(await page.evaluate(() => state.snapshot.ticket), shown, 'the older answer was dropped');
    assert.equal(await page.locator('#editor-form [name="body"]').inputValue(), 'second');
    assert.deepEqual((await rowTitles(page)).sort(), ['Draft', 'Elsewhere']);
  });

  test('a burst of change events asks for at most one snapshot in flight and one queued', async () => {
    const reload = gate('snapshot');
    const opened = await openPage(life.core, { hold: reload.hold });
    life.opened = opened;
    const settled = await countSettled(opened.page);
    const before = snapshotCalls(opened);

    reload.armed = true;
    await opened.page.evaluate(() => {
      for (let i = 0; i < 5; i += 1) window.dispatchEvent(new CustomEvent('vault-changed', { detail: null }));
    });
    await until(() => reload.held, 'the first reload was answered and held');
    assert.equal(snapshotCalls(opened), before + 1, 'one reload in flight');

    reload.release();
    await until(async () => (await settled()) >= 2, 'the reload and the queued one answered');
    assert.equal(snapshotCalls(opened), before + 2, 'the other four events share the queued reload');
  });

  test('a save opens the prompt its answer names, also when another new prompt arrived with it', async () => {
    const page = await life.open({
      overrides: {
        // A prompt pulled in meanwhile, under an id that sorts before any new one.
        save: async (payload, core) => {
          await core.vault('save', prompt({ id: '0', title: 'Pulled meanwhile', body: 'p' }));
          return core.vault('save', payload);
        },
      },
    });
    await page.locator('.toolbar [data-action="new"]').click();
    await page.locator('#editor-form [name="title"]').fill('Mine');
    await page.locator('#editor-form [name="body"]').fill('my body');
    await page.locator('#save-button').click();
    await page.locator('.toast').filter({ hasText: '已保存到本机' }).waitFor();

    assert.equal(await page.locator('#list li.row.active .row-title').textContent(), 'Mine');
    assert.equal(await page.locator('#editor-form [name="title"]').inputValue(), 'Mine');
    const mine = (await life.core.vault('snapshot')).entries.find((entry) => entry.title === 'Mine');
    assert.equal(await page.evaluate(() => state.selectedId), mine.id);
  });

  test('the window that made a change does not reload for it; the other window does', async () => {
    await seed(life.core, [{ title: 'Shared', body: 'b', tags: [] }]);
    const main = await openPage(life.core);
    life.opened = main;
    const quick = await openPage(life.core, { quick: true });
    try {
      const mainBefore = snapshotCalls(main);
      const quickBefore = snapshotCalls(quick);

      await main.page.locator('#list button[data-id]').click();
      await main.page.locator('#editor-form [name="title"]').fill('Renamed');
      await main.page.locator('#save-button').click();
      await main.page.locator('.toast').filter({ hasText: '已保存到本机' }).waitFor();

      await until(() => snapshotCalls(quick) > quickBefore, 'the quick window reloaded');
      await quick.page.locator('#list .row-title').filter({ hasText: 'Renamed' }).waitFor();
      // The event reached the main page before the quick page's reload came back; one more
      // round trip lets any reload it started reach the harness.
      await main.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.equal(snapshotCalls(main), mainBefore, 'the main window used its answer');
      assert.ok(
        life.core.events.some((event) => event.event === 'vault-changed' && event.sender === 'main'),
        'the event named the main window',
      );
      assert.deepEqual(quick.problems, []);
    } finally {
      await quick.close();
    }
  });
});
