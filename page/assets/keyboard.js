'use strict';

// The keyboard: the main window's map (with its help dialog), the quick window as a picker,
// and quitting through the discard guard.

/* global appendRows, ask, changeEntry, copyEntry, entryById, escapeHtml, guard, openEntry, render,
  report, searchFor, startNew, state, t, toast, undoLast, vault, visibleEntries */
/* exported applyRovingFocus, pickAndDismiss, showQuickPreview, quit, wireKeyboard */

const { applyRovingFocus, pickAndDismiss, showQuickPreview, quit, wireKeyboard } = (() => {
  // Long enough to read why a pick was only copied, the one time it is said.
  const UNAVAILABLE_MS = 2500;

  // The main window's map, in the order the help dialog lists it.
  const KEY_MAP = [
    ['Ctrl+F  /', 'keySearch'],
    ['Ctrl+N', 'keyNew'],
    ['Ctrl+S', 'keySave'],
    ['Enter', 'keyOpen'],
    ['↑  ↓', 'keyMove'],
    ['Ctrl+Enter  Ctrl+Shift+C', 'keyCopy'],
    ['Delete', 'keyTrash'],
    ['Ctrl+Z', 'keyUndo'],
    ['Esc', 'keyLeave'],
    ['Ctrl+Q', 'keyQuit'],
    ['F1  ?', 'keyHelp'],
    ['Ctrl+Alt+Space', 'keyQuick'],
  ];

  let quickHideTimer = null;
  // The quick window says once per run that this desktop lets it copy only.
  let toldPasteUnavailable = false;

  function typingIn(element) {
    return Boolean(element) && (element.matches('input, textarea, select') || element.isContentEditable);
  }

  function focusSearch() {
    const search = document.getElementById('search');
    if (!search) return false;
    search.focus();
    search.select();
    return true;
  }

  function rowButtons() {
    return [...document.querySelectorAll('#list button[data-id]')];
  }

  // ─── the list: one Tab stop, ↑/↓ inside ──────────────────────────────────────────────────

  // The row that takes the list's Tab stop: the open prompt's, else the first.
  function rovingRow() {
    const rows = rowButtons();
    return rows.find((row) => row.dataset.id === state.selectedId) || rows[0] || null;
  }

  // Called after every render: only one control of the list is reached by Tab.
  function applyRovingFocus() {
    const roving = rovingRow();
    for (const control of document.querySelectorAll('#list button[data-id], #list input[data-select]')) {
      control.tabIndex = control === roving ? 0 : -1;
    }
  }

  function moveInList(event) {
    const active = document.activeElement;
    const rows = rowButtons();
    if (rows.length === 0) return false;
    let next = null;
    if (active && active.id === 'search') {
      if (event.key === 'ArrowDown') next = rows[0];
    } else if (active && active.matches('#list input[data-select]')) {
      // ← and → step between a row's check box and its button.
      if (event.key === 'ArrowRight') next = active.closest('li').querySelector('button[data-id]');
    } else if (active && active.matches('#list button[data-id]')) {
      const index = rows.indexOf(active);
      if (event.key === 'ArrowLeft') next = active.closest('li').querySelector('input[data-select]');
      if (event.key === 'ArrowDown') {
        if (index + 1 === rows.length) appendRows();
        next = rowButtons()[index + 1] || null;
      }
      if (event.key === 'ArrowUp') next = index === 0 && state.quick ? document.getElementById('search') : rows[index - 1];
    }
    if (!next) return false;
    for (const control of document.querySelectorAll('#list [tabindex="0"]')) control.tabIndex = -1;
    next.tabIndex = 0;
    next.focus();
    next.scrollIntoView({ block: 'nearest' });
    return true;
  }

  // ─── the quick window ───────────────────────────────────────────────────────────────────

  // Each time the window is shown it starts from an empty search at the top of the list,
  // whatever was open when it last hid: a template's form left open belongs to that showing,
  // and typing into it now would copy the old prompt with a blank value.
  function readyQuickSearch() {
    // Cancelled as Esc cancels it, at once, so that its keyboard goes back before ours is set.
    for (const open of document.querySelectorAll('dialog[open]')) open.dispatchEvent(new Event('cancel'));
    // The last pick's "Copied" belongs to the last showing.
    document.querySelector('.toast')?.remove();
    if (state.query !== '') searchFor('');
    const column = document.querySelector('.list-column');
    if (column) column.scrollTop = 0;
    focusSearch();
    showQuickPreview(null);
  }

  // The window goes at once, so that the keyboard is back where the user came from for the
  // paste, or for the user's own Ctrl+V. The next time it is shown it starts empty: what the
  // user types next is a new search, and Enter never copies the previous prompt again.
  function dismiss(action) {
    clearTimeout(quickHideTimer);
    quickHideTimer = null;
    report(vault(action));
    state.query = '';
    render();
  }

  // A pick is copied, then pasted into the window the quick window was summoned over, unless
  // the settings or Shift ask for a copy only.
  async function pickAndDismiss(entry, { copyOnly = false } = {}) {
    if (!(await copyEntry(entry))) return;
    const paste = !copyOnly && state.snapshot.settings.after_pick !== 'copy';
    if (!paste || state.snapshot.paste_supported) return dismiss(paste ? 'paste-quick' : 'hide-quick');
    if (toldPasteUnavailable) return dismiss('hide-quick');
    toldPasteUnavailable = true;
    toast(t('pasteUnavailable'));
    clearTimeout(quickHideTimer);
    quickHideTimer = setTimeout(() => dismiss('hide-quick'), UNAVAILABLE_MS);
  }

  function quickKey(event) {
    // An open dialog (a template's form) takes its own keys: Esc closes it, and only it.
    if (document.querySelector('dialog[open]')) return;
    const active = document.activeElement;
    if (event.key === 'Escape') {
      event.preventDefault();
      if (state.query !== '') {
        searchFor('');
        focusSearch();
      } else {
        report(vault('hide-quick'));
      }
      return;
    }
    // Enter picks the first match from the search, or the row the keyboard is on; with Shift
    // the pick is only copied.
    if (event.key === 'Enter' && active && !event.isComposing) {
      const row = active.matches('#list button[data-id]') ? entryById(active.dataset.id) : null;
      const entry = active.id === 'search' ? visibleEntries()[0] : row;
      if (active.id !== 'search' && !row) return;
      event.preventDefault();
      if (entry) report(pickAndDismiss(entry, { copyOnly: event.shiftKey }));
      return;
    }
    if ((event.key === 'ArrowDown' || event.key === 'ArrowUp') && moveInList(event)) event.preventDefault();
  }

  // The focused row's body beside the list, where the window is wide enough (the style sheet
  // hides the pane otherwise); the search box previews the row Enter would copy.
  function showQuickPreview(row) {
    const pane = document.getElementById('quick-preview');
    if (!pane) return;
    const entry = row ? entryById(row.dataset.id) : visibleEntries()[0];
    pane.textContent = entry ? entry.body : '';
  }

  // ─── the main window ────────────────────────────────────────────────────────────────────

  function showKeys() {
    const rows = KEY_MAP.map(([keys, text]) => `<tr><th scope="row"><kbd>${escapeHtml(keys)}</kbd></th><td>${escapeHtml(t(text))}</td></tr>`).join('');
    return ask(t('keysTitle'), `<table class="keys">${rows}</table>`, [['cancel', t('close'), 'primary']]);
  }

  async function quit() {
    if (!(await guard())) return;
    await vault('quit');
  }

  function leaveEditor() {
    const row = rovingRow();
    if (row) row.focus();
    else focusSearch();
  }

  // Delete acts on the row the keyboard is on, else on the open prompt; never on the trash.
  function deleteTarget(active) {
    const id = active && active.matches('#list button[data-id]') ? active.dataset.id : state.draft?.id;
    const entry = id ? entryById(id) : null;
    return entry && !entry.deleted_at ? id : null;
  }

  function mainKey(event) {
    if (document.querySelector('dialog[open]')) return;
    const active = document.activeElement;
    const ctrl = event.ctrlKey || event.metaKey;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    let run = null;
    if (ctrl && !event.shiftKey && key === 'f') run = () => focusSearch();
    else if (key === '/' && !ctrl && !typingIn(active)) run = () => focusSearch();
    else if (ctrl && key === 'n') run = () => report(startNew());
    else if (ctrl && key === 's') run = () => document.getElementById('editor-form')?.requestSubmit();
    else if (ctrl && key === 'q') run = () => report(quit());
    else if ((ctrl && key === 'Enter') || (ctrl && event.shiftKey && key === 'c')) {
      if (state.draft && !state.draft.deleted_at) run = () => report(copyEntry(state.draft));
    } else if (key === 'Delete' && !typingIn(active)) {
      const id = deleteTarget(active);
      if (id) run = () => report(changeEntry('delete', id));
    } else if (ctrl && !event.shiftKey && key === 'z' && !(typingIn(active) && state.dirty)) {
      // Unsaved typing is the field's own to undo; after that, the page's last step.
      run = () => report(undoLast());
    } else if (key === 'Enter' && active && active.id === 'search' && !event.isComposing) {
      const first = visibleEntries()[0];
      if (first) run = () => report(openEntry(first.id));
    } else if (key === 'Escape' && active && active.closest('.editor')) run = leaveEditor;
    else if (key === 'F1' || (key === '?' && !typingIn(active))) run = () => report(showKeys());
    else if (key.startsWith('Arrow') && moveInList(event)) run = () => {};
    if (!run) return;
    event.preventDefault();
    run();
  }

  function onKeyDown(event) {
    if (state.quick) quickKey(event);
    else mainKey(event);
  }

  function wireKeyboard() {
    document.addEventListener('keydown', onKeyDown);
    if (state.quick) {
      window.addEventListener('quick-shown', () => {
        // A copy's pending hide belongs to the previous showing.
        clearTimeout(quickHideTimer);
        quickHideTimer = null;
        if (state.snapshot) readyQuickSearch();
      });
      document.getElementById('app').addEventListener('focusin', (event) => {
        if (event.target.matches('#list button[data-id]')) showQuickPreview(event.target);
        else if (event.target.id === 'search') showQuickPreview(null);
      });
    } else {
      // The tray's Quit: unsaved input is asked about first.
      window.addEventListener('quit-requested', () => report(quit()));
    }
  }

  return { applyRovingFocus, pickAndDismiss, showQuickPreview, quit, wireKeyboard };
})();
