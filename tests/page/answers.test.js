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

// Keeps the `entry_changes` of every answer that reaches the page.
async function recordChanges(page) {
  await page.evaluate(() => {
    const handler = window.webkit.messageHandlers.vault;
    const post = handler.postMessage.bind(handler);
    window.entryChanges = [];
    handler.postMessage = (text) =>
      post(text).then((answer) => {
        const changes = JSON.parse(answer).entry_changes;
        if (changes) window.entryChanges.push(changes);
        return answer;
      });
  });
  return () => page.evaluate(() => window.entryChanges);
}

const entryTexts = (entries) => entries.map((entry) => JSON.stringify(entry)).sort();

// The list's order as the page carried it over from the snapshot it held is the one a whole
// sort gives.
async function orderIsWhole(page, what) {
  const [carried, sorted] = await page.evaluate(() => {
    const ids = (entries) => entries.map((entry) => entry.id);
    return [ids(orderedEntries()), ids(sortedEntries(state.snapshot.entries, currentOrder()))];
  });
  assert.deepEqual(carried, sorted, what);
}

describe('answers and change events', () => {
  test('answers carry only the entries that changed, and the page keeps the same list as the core', async () => {
    // Enough prompts that a change of one carries the held order over.
    const others = Array.from({ length: 16 }, (_, i) => `Other ${i}`);
    await seed(life.core, ['One', 'Two', 'Three', ...others].map((title) => ({ title, body: title.toLowerCase(), tags: [] })));
    const page = await life.open();
    const changes = await recordChanges(page);
    const sameAsCore = async (what) =>
      assert.deepEqual(
        entryTexts(await page.evaluate(() => state.snapshot.entries)),
        entryTexts((await life.core.vault('snapshot')).entries),
        what,
      );
    const lastChanges = async () => {
      const { changed, removed } = (await changes()).at(-1);
      return { changed: changed.map((entry) => entry.title), removed };
    };

    await page.locator('#list button[data-id]').filter({ hasText: 'Two' }).click();
    await page.locator('#editor-form [name="body"]').fill('two, edited');
    await page.locator('#save-button').click();
    await page.locator('.toast').filter({ hasText: '已保存到本机' }).waitFor();
    assert.deepEqual(await lastChanges(), { changed: ['Two'], removed: [] });
    await sameAsCore('after an edit');
    await orderIsWhole(page, 'after an edit');

    await page.locator('.toolbar [data-action="new"]').click();
    await page.locator('#editor-form [name="title"]').fill('Four');
    await page.locator('#editor-form [name="body"]').fill('four');
    await page.locator('#save-button').click();
    await page.locator('.toast').filter({ hasText: '已保存到本机' }).waitFor();
    assert.deepEqual(await lastChanges(), { changed: ['Four'], removed: [] });
    assert.equal(await page.locator('#list li.row.active .row-title').textContent(), 'Four');
    await sameAsCore('after a new prompt');
    await orderIsWhole(page, 'after a new prompt');

    // A change elsewhere: the page's reload carries only that prompt.
    const before = (await changes()).length;
    await life.core.vault('save', prompt({ title: 'Elsewhere', body: 'e' }));
    await page.locator('#list .row-title').filter({ hasText: 'Elsewhere' }).waitFor();
    await until(async () => (await changes()).length > before, 'the reload answered with changes');
    assert.deepEqual(await lastChanges(), { changed: ['Elsewhere'], removed: [] });
    await sameAsCore('after a change elsewhere');
    await orderIsWhole(page, 'after a change elsewhere');
    assert.deepEqual((await rowTitles(page)).sort(), ['Elsewhere', 'Four', 'One', 'Three', 'Two', ...others].sort());


    await page.locator('#list button[data-id]').filter({ hasText: 'One' }).locator('..').locator('[data-pin]').click();
    await page.locator('#list li.row.pinned .row-title').filter({ hasText: 'One' }).waitFor();
    await orderIsWhole(page, 'after a pin');
    for (const order of ['title', 'created', 'edited']) {
      await page.locator('#order').selectOption(order);
      await page.locator('#list button[data-id]').filter({ hasText: 'Three' }).click();
      await page.locator('#editor-form [name="title"]').fill(`Three ${order}`);
      await page.locator('#save-button').click();
      await page.locator('.toast').filter({ hasText: '已保存到本机' }).waitFor();
      await orderIsWhole(page, `after an edit in the order ${order}`);
    }
  });

  test('a prompt the answer names as removed leaves the list', async () => {
    // The core removes a row only when the service acknowledges its deletion or at sign-out;
    // here the answer says so in its place.
    const [one] = await seed(life.core, [
      { title: 'Acknowledged', body: 'a', tags: [] },
      { title: 'Stays', body: 's', tags: [] },
    ]).then((entries) => entries.filter((entry) => entry.title === 'Acknowledged'));
    let loads = 0;
    const page = await life.open({
      overrides: {
        snapshot: async (payload, core) => {
          const whole = await core.vault('snapshot');
          loads += 1;
          if (loads === 1) return whole;
          const { entries, ...rest } = whole;
          return { ...rest, entry_changes: { changed: [], removed: [one.id] } };
        },
      },
    });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('vault-changed', { detail: null })));
    await page.locator('#list .row-title').filter({ hasText: 'Acknowledged' }).waitFor({ state: 'detached' });
    assert.deepEqual(await rowTitles(page), ['Stays']);
    assert.deepEqual(
      await page.evaluate(() => state.snapshot.entries.map((entry) => entry.title)),
      ['Stays'],
    );
  });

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
