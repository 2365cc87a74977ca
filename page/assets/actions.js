'use strict';

// What the user's actions do: dialogs, saving and changing entries, account, settings and
// restore from a file.

/* global LIMITS, acceptSnapshot, announce, appendRows, blankPrompt, checkUpdate, copyOf,
  counterText, editorMarks, entryById, errorText, escapeHtml, isGuest, pendingCount, pinnedIds, reloadDraft,
  render, report, saveLabel, searchFor, splitTags, state, t, tagFilter, userEmail,
  vault */
/* exported toast, modal, ask, guard, refresh, changedElsewhere, scheduleSync, copyText, pinEntry,
  changeOrder, applyTag, refuseLongPaste, openEntry, changeView, startNew, save, editorInput,
  changeEntry, undoLast, exportDialog, signOut, mergeGuest, syncNow, changeSetting, restoreFromFile,
  perform, promptPayload, saveBack, revealRow */

const {
  toast, modal, ask, guard, refresh, changedElsewhere, scheduleSync, copyText, pinEntry,
  changeOrder, applyTag, refuseLongPaste, openEntry, changeView, startNew, save, editorInput,
  changeEntry, undoLast, exportDialog, signOut, mergeGuest, syncNow, changeSetting, restoreFromFile,
  perform, promptPayload, saveBack, revealRow,
} = (() => {
  const SYNC_DELAY_MS = 350;
  const TOAST_MS = 6500;
  const RESTORE_LIMIT_BYTES = 20 * 1024 * 1024;
  const PREVIEW_TITLES = 12;

  let syncTimer = null;
  let toastTimer = null;
  // The last step Ctrl+Z takes back (a move to the trash, a restore, a saved edit), once.
  let lastUndo = null;
  // The refresh in flight, and the one queued behind it for whatever changed meanwhile: a
  // burst of change events costs at most two snapshots.
  let refreshRunning = null;
  let refreshQueued = null;

  // `undo`, when given, becomes what Ctrl+Z takes back, and the toast offers it as a button
  // naming the key; either way it runs once and closes the toast.
  function toast(message, undo) {
    lastUndo = undo || null;
    const old = document.querySelector('.toast');
    if (old) old.remove();
    clearTimeout(toastTimer);
    const element = document.createElement('div');
    element.className = 'toast';
    element.textContent = message;
    announce(undo ? `${message} ${t('undoKey')}` : message);
    if (undo) {
      const undoButton = document.createElement('button');
      undoButton.type = 'button';
      undoButton.className = 'toast-undo';
      undoButton.textContent = t('undoKey');
      undoButton.addEventListener('click', () => report(undoLast()), { once: true });
      element.append(' ', undoButton);
    }
    document.body.append(element);
    toastTimer = setTimeout(() => element.remove(), TOAST_MS);
  }

  // Takes back the last undoable step; false when there is none.
  function undoLast() {
    const undo = lastUndo;
    if (!undo) return false;
    lastUndo = null;
    document.querySelector('.toast')?.remove();
    return undo();
  }

  // Shows a modal dialog holding `html` (markup built from escaped pieces) and resolves with
  // what `wire(dialog, settle)` settles it with, or with `dismissed` when Escape closes it.
  // It settles exactly once, then closes and is removed.
  function modal(html, { className = 'dialog', dismissed, wire }) {
    return new Promise((resolve) => {
      const dialog = document.createElement('dialog');
      dialog.className = className;
      dialog.setAttribute('aria-labelledby', 'dialog-heading');
      dialog.innerHTML = html;
      // The keyboard goes back where it was when the dialog closes.
      const opener = document.activeElement;
      let settled = false;
      const settle = (answer) => {
        if (settled) return;
        settled = true;
        // The page comes back first, so that the keyboard can go back to it.
        behind.inert = [...document.querySelectorAll('dialog[open]')].some((other) => other !== dialog);
        if (dialog.open) dialog.close();
        dialog.remove();
        if (opener && opener.isConnected && opener !== document.body) opener.focus();
        resolve(answer);
      };
      dialog.addEventListener('cancel', (event) => {
        event.preventDefault();
        settle(dismissed);
      });
      // A dialog closed by other means (the browser's own Escape handling) still answers.
      dialog.addEventListener('close', () => settle(dismissed));
      dialog.addEventListener('keydown', keepTabInside);
      wire(dialog, settle);
      document.body.append(dialog);
      // The page behind is out of reach, also for assistive technology, and draws no
      // scrollbar over the dialog (app.css).
      const behind = document.getElementById('app');
      behind.inert = true;
      dialog.showModal();
    });
  }

  // Tab and Shift+Tab go round the dialog's own controls rather than out of the page.
  function keepTabInside(event) {
    if (event.key !== 'Tab') return;
    const dialog = event.currentTarget;
    const controls = [...dialog.querySelectorAll('button, input, select, textarea, a[href], [tabindex]')].filter(
      (control) => !control.disabled && control.tabIndex >= 0 && control.getClientRects().length > 0,
    );
    if (controls.length === 0) return;
    const first = controls[0];
    const last = controls[controls.length - 1];
    const leaving = event.shiftKey ? document.activeElement === first || !dialog.contains(document.activeElement) : document.activeElement === last;
    if (!leaving) return;
    event.preventDefault();
    (event.shiftKey ? last : first).focus();
  }

  // A modal question. `body` is markup built from escaped pieces; the answer is the chosen
  // choice's name, or 'cancel' when dismissed with Escape.
  function ask(heading, body, choices) {
    const buttons = choices
      .map(([choice, label, kind]) => `<button type="button" data-choice="${choice}"${kind ? ` class="${kind}"` : ''}>${escapeHtml(label)}</button>`)
      .join('');
    return modal(`<h2 id="dialog-heading">${escapeHtml(heading)}</h2><div class="dialog-body">${body}</div><div class="buttons">${buttons}</div>`, {
      dismissed: 'cancel',
      wire: (dialog, settle) =>
        dialog.addEventListener('click', (event) => {
          const target = event.target.closest('[data-choice]');
          if (target) settle(target.dataset.choice);
        }),
    });
  }

  function lines(...texts) {
    return texts.map((text) => `<p>${escapeHtml(text)}</p>`).join('');
  }

  async function guard() {
    if (!state.dirty) return true;
    const choice = await ask(t('discardTitle'), lines(t('discardLine')), [
      ['cancel', t('keepEditing')],
      ['discard', t('discard'), 'danger'],
    ]);
    return choice === 'discard';
  }

  // Returns the answer, also when a newer snapshot is already shown (it holds the change too).
  // `choose`, when given, runs on the answer before the one render (a save selects the prompt
  // it stored).
  async function perform(action, payload, choose) {
    const snapshot = await vault(action, payload);
    acceptSnapshot(snapshot);
    state.dirty = false;
    if (choose) choose(snapshot);
    reloadDraft();
    render();
    if (!isGuest()) scheduleSync();
    return snapshot;
  }

  async function loadSnapshot() {
    if (!acceptSnapshot(await vault('snapshot')) || state.dirty) return;
    reloadDraft();
    render();
  }

  function refresh() {
    if (!refreshRunning) {
      refreshRunning = loadSnapshot().finally(() => {
        refreshRunning = null;
      });
      return refreshRunning;
    }
    if (!refreshQueued) {
      refreshQueued = refreshRunning
        .catch(() => {})
        .then(() => {
          refreshQueued = null;
          return refresh();
        });
    }
    return refreshQueued;
  }

  // Another window's change, or the core's own (a sync): this window's own calls come back
  // with their answers. The change names the window by the label every snapshot answered to
  // this page carries (`window`).
  function changedElsewhere(event) {
    const own = state.snapshot && state.snapshot.window;
    return !(own && event.detail && event.detail.sender === own);
  }

  function scheduleSync() {
    clearTimeout(syncTimer);
    syncTimer = setTimeout(runScheduledSync, SYNC_DELAY_MS);
  }

  async function runScheduledSync() {
    syncTimer = null;
    try {
      acceptSnapshot(await vault('sync'));
      if (!state.dirty) {
        reloadDraft();
        render();
      }
    } catch (error) {
      try {
        await refresh();
      } catch {
        // The sync's own message says more than the reload's.
      }
      toast(errorText(error));
    }
  }

  async function copyText(text) {
    await navigator.clipboard.writeText(text);
    toast(t('copied'));
  }

  // Brings the row of `id` into the document (the list is built in pages) and into view.
  function revealRow(id) {
    const selector = `#list button[data-id="${CSS.escape(id)}"]`;
    while (!document.querySelector(selector) && document.querySelector('#list > li.more')) appendRows();
    const row = document.querySelector(selector)?.closest('li');
    const column = document.querySelector('.list-column');
    if (!row || !column) return;
    const box = row.getBoundingClientRect();
    const visible = column.getBoundingClientRect();
    if (box.top < visible.top || box.bottom > visible.bottom) row.scrollIntoView({ block: 'nearest' });
  }

  async function pinEntry(id) {
    const pinned = !pinnedIds().has(id);
    acceptSnapshot(await vault('pin', { id, pinned }));
    if (!state.dirty) reloadDraft();
    render();
  }

  async function changeOrder(order) {
    acceptSnapshot(await vault('order', { order }));
    if (!state.dirty) reloadDraft();
    render();
  }

  // A tag's button adds its filter to the search (once).
  function applyTag(tag) {
    const filter = tagFilter(tag);
    const words = state.query.split(/\s+/).filter((word) => word !== '');
    if (!words.includes(filter)) words.push(filter);
    searchFor(`${words.join(' ')} `);
  }

  // A paste that would take the title or the body past its limit is refused whole, with a
  // message, rather than cut short by the field.
  function refuseLongPaste(event) {
    const field = event.target;
    const limit = LIMITS[field.name];
    if (!limit || !field.closest('#editor-form')) return;
    const pasted = event.clipboardData ? event.clipboardData.getData('text/plain') : '';
    const count = field.value.length - (field.selectionEnd - field.selectionStart) + pasted.length;
    if (count <= limit) return;
    event.preventDefault();
    toast(t('pasteTooLong', { field: t(field.name === 'title' ? 'fieldTitle' : 'fieldBody'), limit, count }));
  }

  async function openEntry(id) {
    if (!(await guard())) return;
    state.selectedId = id;
    state.draft = copyOf(id);
    state.dirty = false;
    render();
    // A row opened at the edge of the list (or grown by its active style) is shown whole.
    document.querySelector(`#list button[data-id="${CSS.escape(id)}"]`)?.closest('li')?.scrollIntoView({ block: 'nearest' });
  }

  async function changeView(view) {
    if (!(await guard())) return;
    state.view = view;
    state.query = '';
    state.selectedId = null;
    state.draft = null;
    state.dirty = false;
    state.selection.clear();
    render();
  }

  // A captured text's first line with words, made to fit a title whole characters at a time.
  function titleFrom(text) {
    const line = text.split('\n').find((candidate) => candidate.trim() !== '') || '';
    const characters = [...line.trim()];
    while (characters.join('').length > LIMITS.title) characters.pop();
    return characters.join('');
  }

  // A new prompt, blank or holding a `captured` text (the desktop's selection) as its body,
  // trimmed as a save trims it, titled after its first line and unsaved until the person
  // saves it.
  async function startNew(captured = '') {
    if (!(await guard())) return;
    const body = captured.trim();
    state.view = 'library';
    state.selectedId = null;
    state.draft = { ...blankPrompt(), title: titleFrom(body), body };
    state.dirty = body !== '';
    render();
    document.querySelector('#editor-form [name="title"]').focus();
  }

  function formValues() {
    const form = document.getElementById('editor-form');
    return { title: form.elements.title.value, body: form.elements.body.value, tags: form.elements.tags.value };
  }

  // Every member the core sent comes back as it was (a newer version's too), with the words
  // the person edited.
  function promptPayload(draft, values) {
    const tags = [];
    for (const tag of splitTags(values.tags)) if (!tags.includes(tag)) tags.push(tag);
    return { ...draft, title: values.title.trim(), body: values.body.trim(), tags };
  }

  async function save() {
    if (state.saving || !state.draft) return;
    state.saving = true;
    try {
      const wasNew = !state.draft.id;
      const before = wasNew ? null : entryById(state.draft.id);
      await perform('save', promptPayload(state.draft, formValues()), (answer) => {
        if (wasNew && entryById(answer.saved_id)) state.selectedId = answer.saved_id;
      });
      if (state.selectedId) revealRow(state.selectedId);
      toast(t('savedToast'), before && (() => saveBack(before)));
    } finally {
      state.saving = false;
    }
  }

  // Undoes a saved edit: the prompt as it now stands, with the words it had before.
  async function saveBack(before) {
    const current = entryById(before.id);
    if (!current || !(await guard())) return;
    await perform('save', { ...copyOf(before.id), title: before.title, body: before.body, tags: before.tags });
    state.selectedId = before.id;
    state.draft = copyOf(before.id);
    render();
    revealRow(before.id);
  }

  function editorInput() {
    const values = formValues();
    state.dirty = true;
    state.draft.title = values.title;
    state.draft.body = values.body;
    state.draft.tags = splitTags(values.tags);
    document.getElementById('editor-hint').textContent = t('unsaved');
    document.getElementById('title-counter').textContent = counterText('title', values.title);
    document.getElementById('body-counter').textContent = counterText('body', values.body);
    const marks = editorMarks(state.draft);
    document.querySelector('#editor-form .body-marks').innerHTML = marks.marks;
    const problems = document.getElementById('body-problems');
    problems.innerHTML = marks.problems;
    problems.hidden = marks.problems === '';
    const saveButton = document.getElementById('save-button');
    if (saveButton) saveButton.textContent = saveLabel();
  }

  // Acts on the prompt `id` (by default the open one).
  async function changeEntry(action, id = state.draft?.id) {
    if (!id || !entryById(id)) return;
    if (!(await guard())) return;
    if (action === 'purge') {
      const choice = await ask(t('purgeTitle'), lines(t('purgeLine')), [
        ['cancel', t('cancel')],
        ['delete', t('purge'), 'danger'],
      ]);
      if (choice !== 'delete') return;
    }
    await perform(action, { id });
    if (state.selectedId === id || state.draft?.id === id) {
      state.selectedId = null;
      state.draft = null;
    }
    render();
    // The trash is one step back: each way offers the other.
    if (action === 'delete') toast(t('movedToTrash'), () => undoTrash('restore', id));
    if (action === 'restore') toast(t('restoredEntry'), () => undoTrash('delete', id));
  }

  async function undoTrash(action, id) {
    if (!(await guard())) return;
    await perform(action, { id });
    state.selectedId = id;
    state.draft = copyOf(id);
    render();
    revealRow(id);
  }

  async function exportDialog() {
    const count = state.selection.size;
    const line = count > 0 ? t('exportSelected', { count }) : t('exportAll');
    const choice = await ask(t('exportTitle'), lines(line), [
      ['cancel', t('cancel')],
      ['md', t('exportMd'), 'primary'],
      ['txt', t('exportTxt')],
      ['json', t('exportJson')],
      ['csv', t('exportCsv')],
    ]);
    if (!['md', 'txt', 'json', 'csv'].includes(choice)) return;
    const result = await vault('export', { ids: [...state.selection], format: choice });
    if (result.saved) toast(t('exported'));
  }

  async function signOut() {
    if (!(await guard())) return;
    const pending = pendingCount();
    const body = lines(t('signOutLine'), ...(pending > 0 ? [t('signOutPending', { count: pending })] : []));
    let choice = await ask(t('signOutTitle'), body, [
      ['cancel', t('cancel')],
      ['keep', t('keepAndSignOut'), 'primary'],
      ['clear', t('clearAndSignOut'), 'danger'],
    ]);
    if (choice === 'clear') {
      choice = await ask(t('clearTitle'), lines(t('clearLine')), [
        ['cancel', t('cancel')],
        ['clear', t('clearData'), 'danger'],
      ]);
    }
    if (choice !== 'keep' && choice !== 'clear') return;
    state.selectedId = null;
    state.draft = null;
    state.selection.clear();
    await perform('logout', { clear: choice === 'clear' });
  }

  async function mergeGuest() {
    const choice = await ask(
      t('mergeTitle'),
      lines(t('mergeLine', { count: state.snapshot.guest_count, email: userEmail() })),
      [
        ['cancel', t('cancel')],
        ['merge', t('merge'), 'primary'],
      ],
    );
    if (choice === 'merge') await perform('merge-guest');
  }

  async function syncNow() {
    try {
      acceptSnapshot(await vault('sync'));
    } finally {
      await refresh();
    }
  }

  async function changeSetting(control) {
    const key = control.dataset.setting;
    const value = control.type === 'checkbox' ? control.checked : control.value;
    try {
      await perform('settings', { ...state.snapshot.settings, [key]: value });
    } catch (error) {
      render();
      throw error;
    }
    if (key === 'update_mode') checkUpdate(false);
  }

  // The page's estimate of a restore; the core's merge (`Store::restore`) decides. "Same" is
  // the core's `same_content`: title, body, tags in order and deletion, never the times; a page
  // test holds the preview's counts to the number the core restores.
  function restorePreview(parsed) {
    const byId = new Map(state.snapshot.entries.map((entry) => [entry.id, entry]));
    const considered = parsed.prompts.filter((prompt) => prompt && !prompt.purged_at);
    let identical = 0;
    let conflicts = 0;
    for (const prompt of considered) {
      const current = byId.get(prompt.id);
      if (!current) continue;
      const sameTags =
        Array.isArray(prompt.tags) &&
        prompt.tags.length === current.tags.length &&
        prompt.tags.every((tag, index) => tag === current.tags[index]);
      const same =
        prompt.title === current.title &&
        prompt.body === current.body &&
        (prompt.deleted_at ?? null) === (current.deleted_at ?? null) &&
        sameTags;
      if (same) identical += 1;
      else conflicts += 1;
    }
    const titles = considered.slice(0, PREVIEW_TITLES).map((prompt) => (prompt.title ? String(prompt.title) : t('untitled')));
    return { total: considered.length, added: considered.length - identical - conflicts, conflicts, identical, titles };
  }

  async function restoreFromFile(file) {
    if (file.size > RESTORE_LIMIT_BYTES) throw new Error(t('backupTooLarge'));
    let parsed;
    try {
      parsed = JSON.parse(await file.text());
    } catch {
      parsed = null;
    }
    // The core's `read_restore_file` checks the same (`kRestoreFormat`, `kRestoreVersion`); this
    // early check spares a question about a file it would refuse.
    if (!parsed || parsed.format !== 'tavrin-vault' || parsed.version !== 1 || !Array.isArray(parsed.prompts)) {
      throw new Error(t('chooseRestoreJson'));
    }
    const preview = restorePreview(parsed);
    const body =
      lines(t('previewCounts', preview), t('previewLine')) +
      `<p class="titles">${escapeHtml(preview.titles.join('\n'))}</p>`;
    const choice = await ask(t('previewTitle'), body, [
      ['cancel', t('cancel')],
      ['restore', t('mergeRestore'), 'primary'],
    ]);
    if (choice !== 'restore') return;
    const result = await vault('import', parsed);
    await refresh();
    scheduleSync();
    toast(t('restored', { count: result.count }));
  }

  return {
    toast, modal, ask, guard, refresh, changedElsewhere, scheduleSync, copyText, pinEntry,
    changeOrder, applyTag, refuseLongPaste, openEntry, changeView, startNew, save, editorInput,
    changeEntry, undoLast, exportDialog, signOut, mergeGuest, syncNow, changeSetting, restoreFromFile,
    perform, promptPayload, saveBack, revealRow,
  };
})();
