'use strict';

// A query typed key by key, as a user types it, shows exactly what the same query shows when it
// is searched afresh: searches narrowed from earlier ones (and what they kept of where each word
// was found), searches in slices overtaken by the next key, searches typed while the texts are
// being prepared, and long bodies ruled out by their signatures all agree with a plain search.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { pageLife, openPage, until } = require('./harness');

const life = pageLife();

// Enough prompts that a search takes several slices and the texts several frames to prepare.
const COUNT = 12600;
const FILLER = 'Plain words about nothing in particular, written to make a body long enough to be signed. ';

// Each kind of prompt, chosen for a way a narrowed search could go wrong.
const KINDS = [
  // The word grows where its start was first found.
  { title: 'Notes', body: 'review the draft', tags: [] },
  // Its start is found first where the word is not; the word comes later, past a long stretch.
  { title: 'Memo', body: `rev. 2 of the plan. ${FILLER.repeat(4)}Please review it.`, tags: [] },
  // Only the start, never the word.
  { title: 'Changelog', body: `${FILLER.repeat(3)}rev only`, tags: ['dev'] },
  // A word's typo forgiven only once three letters are typed: "xbc" is one letter from "abc".
  { title: 'Abc plan', body: FILLER.repeat(3), tags: ['sql'] },
  { title: 'Xylophone', body: 'music', tags: [] },
  // Pinyin initials in the title, the word in a tag.
  { title: '请根据以下要点写周报', body: `${FILLER.repeat(3)}本周完成的工作。`, tags: ['review', 'dev'] },
  // Full-width letters fold to the plain ones.
  { title: 'ＲＥＶＩＥＷ in full width', body: 'short', tags: ['sql', 'dev'] },
  // Its start found in the title, so its body not looked at until the word outgrows the title.
  { title: 'Kiwi', body: 'an orchard of kiwifruit', tags: [] },
  // The word only in a long body, in capitals.
  { title: 'Report', body: `${FILLER.repeat(5)}A LONG BODY IN CAPITALS: REVIEW.`, tags: ['sql'] },
];

function entries() {
  const list = [];
  for (let i = 0; i < COUNT; i += 1) {
    const kind = KINDS[i % KINDS.length];
    list.push({
      base_revision: 0,
      body: kind.body,
      conflict_of: null,
      created_at: '2025-01-01T00:00:00.000Z',
      deleted_at: null,
      id: `${i.toString(16).padStart(8, '0')}-0000-4000-8000-000000000000`,
      last_used_at: null,
      operation_id: null,
      purged_at: null,
      revision: 1,
      tags: kind.tags,
      title: `${kind.title} ${i}`,
      updated_at: `2025-01-${String(1 + (i % 28)).padStart(2, '0')}T00:00:00.000Z`,
    });
  }
  return list;
}

// Queries typed one after another, each the text of the search box after a key.
const SEQUENCES = [
  ['r', 're', 'rev', 'revi', 'revie', 'review'],
  ['review', 'review ', 'review z', 'review zb', 'review zb 周报', 'review zb', 'review z', 'review', 'revie'],
  ['x', 'xb', 'xbc'],
  ['#dev', '#dev r', '#dev re', '#dev rev', '#dev #sql rev', '#sql rev', '#sql review'],
  ['ｒ', 'ｒｅ', 'ｒｅｖ', 'ＲＥＶＩＥＷ'],
  ['revi', 'reviq', 'revieq'],
  ['周', '周报', 'zb', 'zbx'],
  ['n', 'no', 'nothing-matches'],
  ['kiw', 'kiwi', 'kiwifr', 'kiwif'],
];

// The rows and count each query shows when searched afresh: a page whose clock stands still, so
// that nothing is prepared or signed ahead, each query searched in a list that remembers no
// earlier search.
async function freshResults(snapshot, queries) {
  const opened = await openPage(life.core, {
    overrides: { snapshot: () => snapshot },
    before: async (page) => {
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
    },
  });
  const results = await opened.page.evaluate((all) => {
    const out = {};
    for (const query of all) {
      acceptSnapshot(structuredClone(state.snapshot));
      state.query = query;
      out[query] = visibleEntries().map((entry) => entry.id);
    }
    return out;
  }, queries);
  assert.deepEqual(opened.problems, [], 'the page logged no errors');
  await opened.close();
  return results;
}

// What the page shows for the query typed: the ids of its list, once the list drawn is the query's.
async function shownFor(page, query) {
  await until(async () => (await page.locator('#search').getAttribute('value')) === query, `the list for ${query}`);
  const ids = await page.evaluate(() => visibleEntries().map((entry) => entry.id));
  const drawn = await page.locator('#list li.row button[data-id]').evaluateAll((buttons) => buttons.map((button) => button.dataset.id));
  assert.deepEqual(drawn, ids.slice(0, drawn.length), `${query}: the rows drawn are the list's first`);
  const footer = await page.locator('footer').textContent();
  assert.match(footer, new RegExp(` ${ids.length} 条可见 `), `${query}: the count`);
  return ids;
}

async function typeInto(page, query) {
  await page.locator('#search').fill(query);
}

describe('a query typed key by key', () => {
  const snapshotFor = async () => ({ ...(await life.core.vault('snapshot')), entries: entries(), order: 'edited' });

  test('each key shows what the same query shows searched afresh', async () => {
    const snapshot = await snapshotFor();
    const expected = await freshResults(snapshot, [...new Set(SEQUENCES.flat())]);
    // The fixture reaches what it was built for.
    const per = COUNT / KINDS.length;
    assert.equal(expected.review.length, 5 * per, 'review: the five kinds that hold it');
    assert.equal(expected.rev.length, 6 * per, 'rev: the six kinds that hold it');
    assert.equal(expected.xbc.length, per, 'xbc: the typo forgiven in Abc');
    assert.equal(expected.xb.length, 0);
    assert.equal(expected.zb.length, per);
    assert.equal(expected.kiwifr.length, per, 'kiwifr: in the bodies of the kind whose title holds kiwi');
    assert.equal(expected['nothing-matches'].length, 0);

    const page = await life.open({ overrides: { snapshot: () => snapshot } });
    await page.evaluate(() => new Promise((resolve) => whenSearchPrepared(resolve)));
    // Long bodies are signed once no one has typed for a while.
    await page.waitForTimeout(1500);
    for (const sequence of SEQUENCES) {
      for (const query of sequence) {
        await typeInto(page, query);
        assert.deepEqual(await shownFor(page, query), expected[query], `typed ${sequence.join(' → ')}: ${query}`);
      }
      await typeInto(page, '');
      await shownFor(page, '');
    }
  });

  test('keys typed faster than the searches, and keys typed while the texts are prepared, end on the last query', async () => {
    const snapshot = await snapshotFor();
    const finals = SEQUENCES.map((sequence) => sequence.at(-1));
    const expected = await freshResults(snapshot, finals);

    // Each key in its own task, without waiting for the list: searches under way are overtaken.
    const page = await life.open({ overrides: { snapshot: () => snapshot } });
    await page.evaluate(() => new Promise((resolve) => whenSearchPrepared(resolve)));
    for (const sequence of SEQUENCES) {
      await page.locator('#search').focus();
      await page.evaluate(
        (queries) =>
          new Promise((resolve) => {
            const next = (i) => {
              if (i === queries.length) return resolve();
              // A render replaces the box.
              const box = document.getElementById('search');
              box.value = queries[i];
              box.dispatchEvent(new Event('input', { bubbles: true }));
              setTimeout(() => next(i + 1), 0);
            };
            next(0);
          }),
        sequence,
      );
      assert.deepEqual(await shownFor(page, sequence.at(-1)), expected[sequence.at(-1)], `overtaken: ${sequence.join(' → ')}`);
    }
    await life.opened.close();
    life.opened = null;

    // A page whose clock stands still has prepared nothing when the keys come.
    for (const sequence of SEQUENCES.slice(0, 4)) {
      const waiting = await life.open({
        overrides: { snapshot: () => snapshot },
        before: async (opened) => {
          await opened.clock.install();
          await opened.clock.pauseAt(Date.now() + 1000);
        },
      });
      for (const query of sequence) await typeInto(waiting, query);
      assert.equal(await waiting.locator('#search').inputValue(), sequence.at(-1));
      await waiting.clock.runFor(1000);
      assert.deepEqual(await shownFor(waiting, sequence.at(-1)), expected[sequence.at(-1)], `while preparing: ${sequence.join(' → ')}`);
      assert.deepEqual(life.opened.problems, [], 'the page logged no errors');
      await life.opened.close();
      life.opened = null;
    }
  });
});
