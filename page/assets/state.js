'use strict';

// The page's one state object and what it derives from the last snapshot.

/* global prepareSearch */
/* exported state, acceptSnapshot, madeFrom, withEntryChanges, entryById, copyOf,
  reloadDraft, blankPrompt, isGuest, pendingCount, conflictCount, userEmail, splitTags */

const {
  state, acceptSnapshot, madeFrom, withEntryChanges, entryById, copyOf, reloadDraft,
  blankPrompt, isGuest, pendingCount, conflictCount, userEmail, splitTags,
} = (() => {
  const state = {
    snapshot: null,
    view: 'library',
    query: '',
    selectedId: null,
    selection: new Set(),
    draft: null,
    dirty: false,
    saving: false,
    quick: new URLSearchParams(window.location.search).get('quick') === '1',
    // The updater's progress, changed only by update_flow.js.
    update: {
      // The shell's newer version ({handle, version, body, manifest}), held until released.
      offer: null,
      downloaded: false,
      // The status line of the updates group as a text key (and its values), so that it
      // follows a change of language; null shows the default line.
      status: null,
      lastCheck: 0,
      checking: false,
      downloading: false,
    },
  };

  // Every call runs on a task of its own, so answers can overtake each other. The core
  // numbers its snapshots in the order it built them (`ticket`): one older than the snapshot
  // shown is dropped, so the page never goes back in time. Returns whether it was taken.
  function acceptSnapshot(snapshot) {
    if (state.snapshot && snapshot.ticket < state.snapshot.ticket) return false;
    state.snapshot = snapshot;
    prepareSearch(snapshot);
    return true;
  }

  // A snapshot made whole from changes → {held, touched: the ids changed or removed}, so that
  // what the page derived from `held` can be carried over (search.js keeps its order).
  const madeFrom = new WeakMap();

  // A snapshot answer that carries only the entries changed since `held`, made whole. The
  // entries that did not change stay `held`'s own objects, so what the page derived from them
  // (search.js folds each once) is kept. The page orders the list itself, so new ones go last.
  function withEntryChanges(held, answer) {
    const { changed, removed } = answer.entry_changes;
    const gone = new Set(removed);
    const fresh = new Map(changed.map((entry) => [entry.id, entry]));
    const entries = [];
    for (const entry of held.entries) {
      if (gone.has(entry.id)) continue;
      const next = fresh.get(entry.id);
      fresh.delete(entry.id);
      entries.push(next || entry);
    }
    entries.push(...fresh.values());
    const whole = { ...answer, entries };
    delete whole.entry_changes;
    madeFrom.set(whole, { held, touched: [...changed.map((entry) => entry.id), ...removed] });
    return whole;
  }

  function entryById(id) {
    if (!state.snapshot || !id) return null;
    return state.snapshot.entries.find((entry) => entry.id === id) || null;
  }

  function copyOf(id) {
    const entry = entryById(id);
    return entry ? structuredClone(entry) : null;
  }

  // After new data arrives the open prompt is read again; a prompt that is gone closes.
  function reloadDraft() {
    if (!state.selectedId) return;
    state.draft = copyOf(state.selectedId);
    if (!state.draft) state.selectedId = null;
  }

  function blankPrompt() {
    return {
      id: '',
      title: '',
      body: '',
      tags: [],
      created_at: '',
      updated_at: '',
      last_used_at: null,
      deleted_at: null,
      purged_at: null,
      conflict_of: null,
      revision: 0,
    };
  }

  function isGuest() {
    return !state.snapshot || state.snapshot.owner === 'guest';
  }

  // Counted once per snapshot: each render shows both, and a large library's count is not free.
  const counted = new WeakMap();

  function counts() {
    const snapshot = state.snapshot;
    let known = counted.get(snapshot);
    if (!known) {
      known = { pending: 0, conflicts: 0 };
      for (const entry of snapshot.entries) {
        if (entry.operation_id) known.pending += 1;
        if (entry.conflict_of && !entry.deleted_at && !entry.purged_at) known.conflicts += 1;
      }
      counted.set(snapshot, known);
    }
    return known;
  }

  function pendingCount() {
    return counts().pending;
  }

  function conflictCount() {
    return counts().conflicts;
  }

  function userEmail() {
    const user = state.snapshot && state.snapshot.user;
    return user && typeof user.email === 'string' ? user.email : '';
  }

  // The separators are the ones the core refuses inside a tag (`tag_has_separator`, checked by
  // `within_limits` when a prompt is saved), less the line breaks a one-line field cannot hold;
  // a page test holds the two to the same set.
  function splitTags(text) {
    return text
      .split(/[,，、]/)
      .map((tag) => tag.trim())
      .filter((tag) => tag !== '');
  }

  return {
    state, acceptSnapshot, madeFrom, withEntryChanges, entryById, copyOf,
    reloadDraft, blankPrompt, isGuest, pendingCount, conflictCount, userEmail, splitTags,
  };
})();
