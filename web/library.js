'use strict';

// What the page holds: the person's prompts as the server last gave them (tombstones and the
// trash too: the search's views leave them out), this browser's own uses of them, and the
// view. `state.snapshot` is the shape the shared search reads: `entries`, `order`, `usage`,
// `pinned`; a new one is made whenever any of them changes.

/* global prepareSearch */
/* exported state, madeFrom, setPrompts, putPrompts, recordUse, promptById, originalOf */

const { state, madeFrom, setPrompts, putPrompts, recordUse, promptById, originalOf } = (() => {
  const USES_KEY = 'lanjian-web-uses';

  const state = {
    snapshot: null,
    view: 'library',
    query: '',
    // The prompt shown on its own, and the form's prompt while one is edited (null for none).
    openId: null,
    editing: null,
    dirty: false,
    shownRows: 0,
  };

  // The shared search reorders piece by piece after a snapshot it is told was made from the
  // one before; this page tells it nothing, so every change orders the list anew.
  const madeFrom = new WeakMap();

  const prompts = new Map();

  // The last use of each prompt in this browser, by id: {last_used_at}. Kept in this
  // browser only, as each desktop keeps its own.
  function readUses() {
    const text = localStorage.getItem(USES_KEY);
    if (text === null) return {};
    try {
      const uses = JSON.parse(text);
      if (uses && typeof uses === 'object' && !Array.isArray(uses)) return uses;
    } catch (error) {
      if (!(error instanceof SyntaxError)) throw error;
    }
    // Written by nothing but this page: a value it cannot read orders the list by change only.
    localStorage.removeItem(USES_KEY);
    return {};
  }

  function remake() {
    const uses = readUses();
    const usage = Object.create(null);
    for (const id of prompts.keys()) if (uses[id] && typeof uses[id].last_used_at === 'string') usage[id] = uses[id];
    state.snapshot = { entries: [...prompts.values()], order: 'used', usage, pinned: [] };
    prepareSearch(state.snapshot);
  }

  // The server's whole list.
  function setPrompts(list) {
    prompts.clear();
    for (const prompt of list) prompts.set(prompt.id, prompt);
    remake();
  }

  // Prompts the server stored, as its acknowledgements give them.
  function putPrompts(list) {
    for (const prompt of list) prompts.set(prompt.id, prompt);
    remake();
  }

  function recordUse(id) {
    const uses = readUses();
    uses[id] = { last_used_at: new Date().toISOString() };
    for (const known of Object.keys(uses)) if (!prompts.has(known)) delete uses[known];
    localStorage.setItem(USES_KEY, JSON.stringify(uses));
    remake();
  }

  function promptById(id) {
    return prompts.get(id) || null;
  }

  // The prompt a conflict copy was made beside, while it is still in the library.
  function originalOf(prompt) {
    const original = prompt.conflict_of ? prompts.get(prompt.conflict_of) : null;
    return original && !original.purged_at ? original : null;
  }

  return { state, madeFrom, setPrompts, putPrompts, recordUse, promptById, originalOf };
})();
