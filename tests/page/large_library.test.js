'use strict';

// A library too large to fold for search within a frame: the search texts are prepared in
// slices after a snapshot arrives, and a search typed before they are ready must show exactly
// what it shows once they are.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { pageLife, until } = require('./harness');

const life = pageLife();

// More prompts than a search folds by itself while the slices are still under way.
const COUNT = 2600;
const TITLES = ['Review the plan', '请根据以下要点写周报', 'ＲＥＶＩＥＷ in full width', 'Revew with a typo', 'Notes for later', '翻译成英文'];
const TAGS = [[], ['工作'], ['dev', 'review'], ['周报'], ['email']];
const BODIES = ['Please review the draft below.', '本周完成的工作与下周计划。', 'Nothing to see here.', 'A Long Body In Capitals REVIEW'];

// The core's own snapshot of an empty library, holding the generated prompts: the page takes
// it as the answer to every snapshot it asks for.
async function largeSnapshot() {
  const snapshot = await life.core.vault('snapshot');
  const entries = [];
  for (let i = 0; i < COUNT; i += 1) {
    entries.push({
      base_revision: 0,
      body: BODIES[i % BODIES.length],
      conflict_of: null,
      created_at: `2025-01-01T00:00:${String(i % 60).padStart(2, '0')}.000Z`,
      deleted_at: i % 97 === 0 ? '2025-02-01T00:00:00.000Z' : null,
      id: `${i.toString(16).padStart(8, '0')}-0000-4000-8000-000000000000`,
      last_used_at: null,
      operation_id: null,
      purged_at: null,
      revision: 1,
      tags: TAGS[i % TAGS.length],
      title: `${TITLES[i % TITLES.length]} ${i}`,
      updated_at: `2025-01-${String(1 + (i % 28)).padStart(2, '0')}T00:00:00.000Z`,
    });
  }
  return { ...snapshot, entries, order: 'edited' };
}

const rowTitles = (page) => page.locator('#list li.row .row-title').allTextContents();
const footer = (page) => page.locator('footer').textContent();

// What the page shows: the rows built and the count.
async function shown(page) {
  return { titles: await rowTitles(page), footer: await footer(page) };
}

// The search box's attribute is written by a render: the list shows `query`'s rows.
const listed = (page, query) =>
  until(async () => (await page.locator('#search').getAttribute('value')) === query, `the list for ${query}`);

async function closePage() {
  assert.deepEqual(life.opened.problems, [], 'the page logged no errors');
  await life.opened.close();
  life.opened = null;
}

describe('a large library', () => {
  test('a search typed while the texts are being prepared shows what it shows once they are', async () => {
    const snapshot = await largeSnapshot();
    const overrides = { snapshot: () => snapshot };
    const queries = ['review', 'zb', '#dev review', 'revieq', 'ＲＥＶＩＥＷ', 'nothing-matches-this'];

    // The answer after preparation: a page left to prepare its texts before any key.
    const settled = await life.open({ overrides });
    await settled.evaluate(() => new Promise((resolve) => whenSearchPrepared(resolve)));
    const expected = {};
    for (const query of queries) {
      await settled.locator('#search').fill(query);
      await listed(settled, query);
      expected[query] = await shown(settled);
    }
    // The searches found something and ranked: exact title matches before the typo forgiven.
    assert.match(expected.review.footer, / 2\d\d\d 条可见 /);
    assert.match(expected.review.titles[0], /^(Review the plan|ＲＥＶＩＥＷ in full width) /);
    assert.match(expected.zb.titles[0], /^请根据以下要点写周报/);
    assert.ok(expected['#dev review'].titles.length > 0);
    assert.match(expected.revieq.titles.at(-1), /^(Review the plan|ＲＥＶＩＥＷ in full width|Revew with a typo)/);
    assert.match(expected['nothing-matches-this'].footer, / 0 条可见 /);
    await closePage();

    // Each query typed into a page whose clock stands still, so that no slice has run yet.
    for (const query of queries) {
      const page = await life.open({
        overrides,
        before: async (opened) => {
          await opened.clock.install();
          await opened.clock.pauseAt(Date.now() + 1000);
        },
      });
      const before = await shown(page);
      await page.locator('#search').fill(query);
      // The keys are taken; the list waits for the texts rather than folding them under the key.
      assert.equal(await page.locator('#search').inputValue(), query);
      assert.deepEqual(await shown(page), before, `${query}: the list waits`);
      await page.clock.runFor(1000);
      await listed(page, query);
      assert.deepEqual(await shown(page), expected[query], `${query}: the same rows and count`);
      await closePage();
    }
  });

  test('snapshots arriving before the last was prepared keep what earlier ones had folded', async () => {
    const snapshot = await largeSnapshot();
    const page = await life.open({ overrides: { snapshot: () => snapshot } });
    // Three copies of the library in quick succession (a script's or a reload's whole answers):
    // only the first is folded in part before the next arrives; no slice runs in between.
    const kept = await page.evaluate((text) => {
      const first = JSON.parse(text);
      acceptSnapshot(first);
      const folded = searchIndex(first.entries[7]);
      acceptSnapshot(JSON.parse(text));
      const third = JSON.parse(text);
      acceptSnapshot(third);
      return searchIndex(third.entries[7]) === folded;
    }, JSON.stringify(snapshot));
    assert.equal(kept, true);
  });
});
