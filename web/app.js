'use strict';

// What the person does, and the start: each change is pushed at once as one more device's
// and the list takes what the server stored (the edit, or the conflict copy made of it).

/* global ROWS_PER_PAGE, blankPrompt, changeOf, copyPrompt, fetchPrompts, promptById, pushChange, putPrompts,
  recordUse, render, renderList, setPrompts, showToast, signOut, state, switchLocale, t, tagFilter */

(() => {
  const byId = (id) => document.getElementById(id);

  // Tags as the desktop splits them: on commas of either width and the enumeration comma,
  // trimmed, empty and repeated ones dropped.
  const tagsOf = (text) => [...new Set(text.split(/[,，、]/).map((tag) => tag.trim()).filter(Boolean))];

  // Unsaved input is given up only when the person says so.
  function mayLeave() {
    return !state.dirty || window.confirm(t('discard'));
  }

  function show(changes) {
    Object.assign(state, { editing: null, dirty: false }, changes);
    render();
  }

  async function load() {
    try {
      setPrompts(await fetchPrompts());
    } catch (error) {
      if (state.snapshot) throw error;
      const item = document.createElement('li');
      item.className = 'empty';
      const retry = document.createElement('button');
      retry.type = 'button';
      retry.textContent = t('retry');
      retry.addEventListener('click', () => load().catch(report));
      item.append(t('loadFailed') + error.message, ' ', retry);
      byId('list').replaceChildren(item);
      return;
    }
    if (state.openId && !promptById(state.openId)) state.openId = null;
    render();
  }

  function report(error) {
    showToast(error.message);
  }

  // Pushes a change and shows what the server made of it.
  async function send(change, doneKey) {
    const acknowledgement = await pushChange(change);
    putPrompts([acknowledgement.prompt, acknowledgement.conflict].filter(Boolean));
    if (acknowledgement.conflict) {
      show({ openId: acknowledgement.conflict.id });
      showToast(t('conflictMade'));
    } else {
      show({ openId: acknowledgement.id });
      showToast(t(acknowledgement.accepted ? doneKey : 'notTaken'));
    }
  }

  const now = () => new Date().toISOString();

  const ACTIONS = {
    back: () => mayLeave() && show({ openId: null }),
    'cancel-edit': () => mayLeave() && show({}),
    edit: (prompt) => show({ editing: prompt }),
    copy: async (prompt) => {
      if (!(await copyPrompt(prompt))) return;
      recordUse(prompt.id);
      renderList();
      showToast(t('copied'));
    },
    trash: (prompt) => send(changeOf(prompt, { deleted_at: now() }), 'movedToTrash'),
    restore: (prompt) => send(changeOf(prompt, { deleted_at: null }), 'restored'),
    resolve: (prompt) => send(changeOf(prompt, { conflict_of: null }), 'resolved'),
  };

  function onClick(event) {
    const target = event.target.closest('button');
    if (!target || target.type === 'submit') return;
    const { id, view, action, original, tag } = target.dataset;
    if (id !== undefined || original !== undefined) {
      if (mayLeave()) show({ openId: id ?? original });
    } else if (view !== undefined) {
      if (mayLeave()) show({ view, query: '', openId: null, shownRows: ROWS_PER_PAGE });
    } else if (tag !== undefined) {
      if (mayLeave()) show({ view: 'library', query: tagFilter(tag), openId: null, shownRows: ROWS_PER_PAGE });
    } else if (action !== undefined) {
      const prompt = state.editing || promptById(state.openId);
      Promise.resolve(ACTIONS[action](prompt)).catch(report);
    }
  }

  async function onSubmit(event) {
    event.preventDefault();
    const form = event.target;
    const button = form.querySelector('[type="submit"]');
    if (button.disabled) return;
    button.disabled = true;
    try {
      const edits = { title: form.title.value.trim(), body: form.body.value.trim(), tags: tagsOf(form.tags.value) };
      await send(changeOf(state.editing, edits), 'saved');
    } catch (error) {
      button.disabled = false;
      report(error);
    }
  }

  function wire() {
    document.addEventListener('click', onClick);
    byId('detail').addEventListener('submit', (event) => onSubmit(event).catch(report));
    byId('detail').addEventListener('input', () => (state.dirty = true));
    byId('search').addEventListener('input', (event) => {
      state.query = event.target.value;
      state.shownRows = ROWS_PER_PAGE;
      renderList();
    });
    byId('more').addEventListener('click', () => {
      state.shownRows += ROWS_PER_PAGE;
      renderList();
    });
    byId('new').addEventListener('click', () => {
      if (!mayLeave()) return;
      show({ view: 'library', openId: null, editing: blankPrompt() });
      byId('detail').querySelector('[name="title"]').focus();
    });
    byId('language').addEventListener('click', () => {
      switchLocale();
      render();
    });
    byId('sign-out').addEventListener('click', () => mayLeave() && signOut().catch(report));
    window.addEventListener('beforeunload', (event) => {
      if (state.dirty) event.preventDefault();
    });
    // Another device's changes show when the person comes back to this tab.
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && !state.editing) load().catch(report);
    });
  }

  state.shownRows = ROWS_PER_PAGE;
  wire();
  render();
  load().catch(report);
})();
