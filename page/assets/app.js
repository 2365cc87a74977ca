'use strict';

// Events from `#app` to the actions, and the start of the page.

/* global acceptSnapshot, applyTag, applyTheme, changeEntry, changeOrder, changeSetting,
  changeView, changedElsewhere, checkUpdate, pickAndDismiss, copyEntry, darkScheme, editorInput,
  entryById, errorText, exportDialog, exportLabel, importOtherFiles, installUpdate, isGuest, mergeGuest, openEntry, openHistory,
  pinEntry, quit, refresh, refuseLongPaste, render, renderLoadFailure, renderSearchResults, restoreFromFile, reviewConflict, save,
  scheduleSync, signOut, startNew, state, syncNow, t, takeFirstSnapshot, toast, vault,
  watchForUpdates, whenSearchPrepared, whenSearched, wireKeyboard */
/* exported report, searchFor */

const { report, searchFor } = (() => {
  let subscribed = false;
  // Settles once the page has started (or failed to): a capture waits for it.
  let started = null;

  const ACTIONS = {
    retry: () => start(),
    new: startNew,
    'export-menu': exportDialog,
    logout: signOut,
    'merge-guest': mergeGuest,
    login: () => vault('login'),
    'open-main': () => vault('open-main'),
    'open-backups': () => vault('open-backups'),
    downloads: () => vault('downloads'),
    backup: async () => toast(t('backupSaved') + (await vault('backup')).path),
    'choose-backup': async () => {
      acceptSnapshot(await vault('choose-backup'));
      render();
    },
    sync: syncNow,
    copy: () => copyEntry(state.draft),
    delete: () => changeEntry('delete'),
    purge: () => changeEntry('purge'),
    restore: () => changeEntry('restore'),
    resolve: () => changeEntry('resolve'),
    history: openHistory,
    'review-conflict': reviewConflict,
    'import-file': () => document.getElementById('import-input').click(),
    'import-other': () => document.getElementById('import-other-input').click(),
    'check-update': () => checkUpdate(true),
    'install-update': installUpdate,
    quit: quit,
  };

  function report(promise) {
    Promise.resolve(promise).catch((error) => toast(errorText(error)));
  }

  function onClick(event) {
    const target = event.target.closest('button, input[type="checkbox"]');
    if (!target || !document.getElementById('app').contains(target)) return;
    if (target.matches('[data-view]')) return report(changeView(target.dataset.view));
    if (target.matches('[data-select]')) return toggleSelection(target);
    if (target.matches('[data-id]')) {
      const id = target.dataset.id;
      if (state.quick) {
        const entry = entryById(id);
        if (entry) report(pickAndDismiss(entry, { copyOnly: event.shiftKey }));
        return;
      }
      return report(openEntry(id));
    }
    if (target.matches('[data-tag]')) return applyTag(target.dataset.tag);
    if (target.matches('[data-pin]')) return report(pinEntry(target.dataset.pin));
    if (target.matches('[data-original]')) return report(openEntry(target.dataset.original));
    const action = target.dataset.action;
    if (action && ACTIONS[action]) report(ACTIONS[action]());
  }

  function toggleSelection(box) {
    const id = box.dataset.select;
    if (box.checked) state.selection.add(id);
    else state.selection.delete(id);
    const exportButton = document.querySelector('.toolbar [data-action="export-menu"]');
    if (exportButton) exportButton.textContent = exportLabel();
  }

  function onInput(event) {
    const target = event.target;
    if (target.id === 'search') {
      // Rebuilding under an input method's composition would break it; the final text follows.
      if (event.isComposing) return;
      searchFor(target.value);
      return;
    }
    if (target.closest('#editor-form')) {
      editorInput();
      if (target.name === 'body' && target.value.trim() !== '') document.getElementById('body-error').hidden = true;
    }
  }

  function searchFor(value) {
    state.query = value;
    whenSearchPrepared(() =>
      whenSearched(() => {
        renderSearchResults();
        const search = document.getElementById('search');
        if (search && document.activeElement !== search) search.focus();
      }),
    );
  }

  function onChange(event) {
    const target = event.target;
    if (target.matches('[data-setting]')) return report(changeSetting(target));
    if (target.id === 'order') return report(changeOrder(target.value));
    if (target.id === 'import-input') {
      const file = target.files && target.files[0];
      target.value = '';
      if (file) report(restoreFromFile(file));
    }
    if (target.id === 'import-other-input') {
      const files = [...(target.files || [])];
      target.value = '';
      report(importOtherFiles(files));
    }
  }

  function onSubmit(event) {
    if (event.target.id !== 'editor-form') return;
    event.preventDefault();
    if (!formIsComplete()) return;
    report(save());
  }

  // The form's checks speak the page's language; the browser's own bubble would speak the
  // system's (the form is `novalidate`).
  function formIsComplete() {
    const body = document.querySelector('#editor-form [name="body"]');
    const error = document.getElementById('body-error');
    const missing = body.value.trim() === '';
    error.hidden = !missing;
    error.textContent = missing ? t('bodyRequired') : '';
    body.setAttribute('aria-invalid', String(missing));
    if (missing) body.focus();
    return !missing;
  }

  // ─── start ───────────────────────────────────────────────────────────────────────────────

  async function start() {
    const asked = takeFirstSnapshot();
    let snapshot;
    try {
      snapshot = await (asked || vault('snapshot'));
    } catch (error) {
      renderLoadFailure(errorText(error));
      return;
    }
    acceptSnapshot(snapshot);
    render();
    if (!subscribed) {
      subscribed = true;
      window.addEventListener('vault-changed', (event) => {
        if (changedElsewhere(event)) report(refresh());
      });
    }
    document.getElementById('search')?.focus();
    if (!state.quick) watchForUpdates();
  }

  function wire() {
    if (state.quick) document.body.classList.add('quick');
    const app = document.getElementById('app');
    app.addEventListener('click', onClick);
    app.addEventListener('input', onInput);
    app.addEventListener('compositionend', (event) => {
      if (event.target.id === 'search') searchFor(event.target.value);
    });
    app.addEventListener('change', onChange);
    app.addEventListener('submit', onSubmit);
    app.addEventListener('paste', refuseLongPaste);
    app.addEventListener(
      'scroll',
      (event) => {
        // The marks behind the body follow its scrolling.
        if (event.target.name !== 'body') return;
        const marks = event.target.parentElement.querySelector('.body-marks');
        if (marks) marks.scrollTop = event.target.scrollTop;
      },
      true,
    );
    wireKeyboard();
    darkScheme.addEventListener('change', () => {
      if (state.snapshot) applyTheme();
    });
    window.addEventListener('online', () => {
      if (state.snapshot && !isGuest()) scheduleSync();
    });
    window.addEventListener('beforeunload', (event) => {
      if (!state.dirty) return;
      event.preventDefault();
      event.returnValue = '';
    });
    if (!state.quick) {
      // `lanjian --capture`: a new prompt holding the selected text, once the library is there.
      window.addEventListener('capture', (event) => {
        report(
          started.then(() => {
            if (state.snapshot) return startNew(event.detail?.text || '');
            return undefined;
          }),
        );
      });
    }
    started = start();
  }

  wire();

  return { report, searchFor };
})();
