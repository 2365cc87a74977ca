'use strict';

// Builds `#app` from the state on every change; a search's answer redraws the list alone.

/* global IMPORT_ACCEPT, LOAD_FAILED, ORDERS, applyRovingFocus, bodyExcerpt, conflictCount, currentOrder,
  editorMarks, entryById, escapeHtml, isGuest, markedHtml, matchRanges, parseQuery, pendingCount, pinnedIds,
  searchIndex, showQuickPreview, state, t, userEmail, visibleEntries */
/* exported darkScheme, applyTheme, exportLabel, LIMITS, counterText, saveLabel, render,
  renderSearchResults, appendRows, renderSettingsIfShown, renderLoadFailure, announce */

const {
  darkScheme, applyTheme, exportLabel, LIMITS, counterText, saveLabel, render, renderSearchResults,
  appendRows, renderSettingsIfShown, renderLoadFailure, announce,
} = (() => {
  const ROW_PREVIEW = 180;
  // The list is built in pages so that a keystroke over a large library touches a few
  // hundred rows; the rest follow as the list scrolls.
  const ROWS_PER_PAGE = 50;

  // Rows of the current list that are not yet in the document.
  let pendingRows = [];
  let rowObserver = null;

  const darkScheme = window.matchMedia('(prefers-color-scheme: dark)');

  // The sync state last told to a screen reader; the first render only shows it.
  let announcedStatus = null;
  let announceTimer = null;
  let toAnnounce = [];

  // Says `text` through the page's one live region. Emptied first, so the same words said
  // twice ("Copied", "Copied") are heard twice; what comes together is said together.
  function announce(text) {
    const region = document.getElementById('announcer');
    if (!region) return;
    region.textContent = '';
    toAnnounce.push(text);
    clearTimeout(announceTimer);
    announceTimer = setTimeout(() => {
      region.textContent = toAnnounce.join(' ');
      toAnnounce = [];
    }, 50);
  }

  function announceStatus() {
    // Said when the state changes, not each minute the time since the last sync moves on.
    const status = statusText({ withTime: false });
    if (announcedStatus !== null && status !== announcedStatus && status !== '') announce(status);
    announcedStatus = status;
  }

  function applyTheme() {
    const chosen = state.snapshot ? state.snapshot.settings.theme : 'system';
    const theme = chosen === 'system' ? (darkScheme.matches ? 'dark' : 'light') : chosen;
    document.documentElement.dataset.theme = theme;
  }

  // How long ago `time` (the core's timestamp) was, in the words of the status line.
  function agoText(time) {
    const minutes = Math.floor((Date.now() - Date.parse(time)) / 60000);
    // Also a clock set behind the one that stamped it.
    if (!(minutes >= 1)) return t('agoNow');
    if (minutes < 60) return t('agoMinutes', { count: minutes });
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return t('agoHours', { count: hours });
    return t('agoDays', { count: Math.floor(hours / 24) });
  }

  function statusText({ withTime = true } = {}) {
    if (!state.snapshot) return '';
    if (isGuest()) return t('statusGuest');
    const { status, offline, last_synced: lastSynced } = state.snapshot;
    const ago = withTime && lastSynced ? agoText(lastSynced) : '';
    const pending = pendingCount();
    const waiting = pending > 0 ? t('statusPending', { count: pending }) : '';
    // The service was not reached: what waits, else when it last was, stays in view.
    if (offline) {
      const words = waiting || (ago && t('statusLastSynced', { ago }));
      return words ? t('statusOfflineWith', { words }) : t('statusOffline');
    }
    if (waiting) return waiting;
    if (status === 'synced') return ago ? t('statusSyncedAgo', { ago }) : t('statusSynced');
    if (status === 'syncing') return t('statusSyncing');
    // The core's word for changes that wait (after a sign-in, say) is Chinese in its snapshot.
    if (status === 'local' || status === '等待同步') return t('statusLocal');
    return status;
  }

  // The time since the last sync moves on between snapshots.
  const STATUS_TICK_MS = 15000;
  setInterval(() => {
    const line = document.querySelector('.topbar .status');
    if (line && line.textContent !== statusText()) line.textContent = statusText();
  }, STATUS_TICK_MS);

  function button(action, label, { kind = '', disabled = false, extra = '' } = {}) {
    const classes = kind ? ` class="${kind}"` : '';
    return `<button type="button" data-action="${action}"${classes}${disabled ? ' disabled' : ''}${extra}>${escapeHtml(label)}</button>`;
  }

  function renderSidebar() {
    const views = [
      ['library', t('navLibrary')],
      ['conflicts', t('navConflicts') + (conflictCount() > 0 ? ` · ${conflictCount()}` : '')],
      ['trash', t('navTrash')],
      ['settings', t('navSettings')],
    ];
    const nav = views
      .map(([view, label]) => {
        const current = view === state.view ? ' aria-current="page"' : '';
        return `<li><button type="button" data-view="${view}"${current}>${escapeHtml(label)}</button></li>`;
      })
      .join('');
    const account = isGuest() ? t('guest') : userEmail() || state.snapshot.owner;
    const accountButton = isGuest() ? button('login', t('login')) : button('logout', t('logout'));
    return `<aside class="sidebar">
    <div class="brand" lang="zh-CN">${escapeHtml(t('brand'))}</div>
    <nav aria-label="${escapeHtml(t('navLabel'))}"><ul class="nav">${nav}</ul></nav>
    <section class="account" aria-label="${escapeHtml(t('accountLabel'))}">
      <p class="account-name">${escapeHtml(account)}</p>${accountButton}
    </section>
    ${button('quit', t('quit'), { extra: ' aria-keyshortcuts="Control+Q"' })}
  </aside>`;
  }

  function headingText() {
    if (state.quick) return t('headingQuick');
    return t(
      { settings: 'headingSettings', trash: 'headingTrash', conflicts: 'headingConflicts' }[state.view] ||
        'headingLibrary',
    );
  }

  // The sync line is said through the announcer when its state changes; the line itself stays
  // quiet while the time since the last sync moves on.
  function renderTopbar() {
    const action = state.quick
      ? button('open-main', t('openMain'))
      : button('sync', t('sync'), { disabled: isGuest() });
    return `<header class="topbar">
    <h1>${escapeHtml(headingText())}</h1>
    <p class="status" role="status" aria-live="off">${escapeHtml(statusText())}</p>
    ${action}
  </header>`;
  }

  function renderNotices() {
    const snapshot = state.snapshot;
    let html = '';
    if (snapshot.warning) html += `<p class="notice warning" role="alert">${escapeHtml(snapshot.warning)}</p>`;
    if (!isGuest() && snapshot.guest_count > 0) {
      html += `<div class="notice guest-notice"><p>${escapeHtml(t('guestNotice', { count: snapshot.guest_count }))}</p>${button('merge-guest', t('mergeGuest'))}</div>`;
    }
    return html;
  }

  function exportLabel() {
    const count = state.selection.size;
    return t('exportMenu') + (count > 0 ? ` · ${count}` : '');
  }

  function renderToolbar() {
    const tools = state.quick
      ? ''
      : renderOrder() + button('new', t('newPrompt'), { kind: 'primary' }) + button('export-menu', exportLabel());
    return `<div class="toolbar">
    <input type="search" id="search" class="search" aria-label="${escapeHtml(t('searchLabel'))}" placeholder="${escapeHtml(t('searchPlaceholder'))}" value="${escapeHtml(state.query)}" autocomplete="off" spellcheck="false">
    ${tools}
  </div>`;
  }

  const ORDER_TEXTS = { used: 'orderUsed', edited: 'orderEdited', title: 'orderTitle', created: 'orderCreated' };

  function renderOrder() {
    const current = currentOrder();
    const options = ORDERS.map((order) => option(order, t(ORDER_TEXTS[order]), current)).join('');
    return `<select id="order" class="order" aria-label="${escapeHtml(t('orderLabel'))}">${options}</select>`;
  }

  const DAY_MS = 24 * 60 * 60 * 1000;
  const TRASH_DAYS = 30;

  function localDate(time) {
    const pad = (number) => String(number).padStart(2, '0');
    return `${time.getFullYear()}-${pad(time.getMonth() + 1)}-${pad(time.getDate())}`;
  }

  // When an entry in the trash was deleted and how many whole days it has left there.
  function trashLine(entry) {
    const deleted = new Date(entry.deleted_at);
    if (Number.isNaN(deleted.getTime())) return '';
    const days = Math.max(0, Math.ceil((deleted.getTime() + TRASH_DAYS * DAY_MS - Date.now()) / DAY_MS));
    return t('deletedOn', { date: localDate(deleted), days });
  }

  // The small line of a row: its state, its tags as buttons that filter by them, and in the
  // trash when it goes. Nothing is pending in a guest library, which never syncs.
  function rowMeta(entry, words) {
    const parts = [];
    if (entry.conflict_of) parts.push(escapeHtml(t('conflictCopy')));
    const pieces = searchIndex(entry).tagPieces;
    entry.tags.forEach((tag, i) => {
      parts.push(
        `<button type="button" class="tag" data-tag="${escapeHtml(tag)}" aria-label="${escapeHtml(
          t('filterTag', { tag }),
        )}">${markedHtml(tag, matchRanges(tag, words, pieces[i]))}</button>`,
      );
    });
    if (entry.operation_id && !isGuest()) parts.push(escapeHtml(t('pending')));
    if (state.view === 'trash' && entry.deleted_at) parts.push(escapeHtml(trashLine(entry)));
    return parts.join(' · ');
  }

  function rowHtml(entry) {
    const words = parseQuery(state.query).words;
    const title = entry.title || t('untitled');
    const active = entry.id === state.selectedId ? ' active' : '';
    const id = escapeHtml(entry.id);
    const check = state.quick
      ? ''
      : `<input type="checkbox" data-select="${id}"${state.selection.has(entry.id) ? ' checked' : ''} aria-label="${escapeHtml(`${t('select')} ${title}`)}">`;
    const pinned = pinnedIds().has(entry.id);
    const pin =
      state.quick || entry.deleted_at
        ? ''
        : `<button type="button" class="pin" data-pin="${id}" aria-pressed="${pinned}" aria-label="${escapeHtml(
            t(pinned ? 'unpin' : 'pin'),
          )}" title="${escapeHtml(t(pinned ? 'unpin' : 'pin'))}">${pinned ? '★' : '☆'}</button>`;
    const titleHtml = entry.title
      ? markedHtml(entry.title, matchRanges(entry.title, words, searchIndex(entry).titlePieces))
      : escapeHtml(title);
    const excerpt = bodyExcerpt(entry, words, ROW_PREVIEW);
    const bodyHtml = escapeHtml(excerpt.prefix) + markedHtml(excerpt.text, matchRanges(excerpt.text, words, null));
    return `<li class="row${active}${pinned ? ' pinned' : ''}">${check}<button type="button" class="row-button" data-id="${id}"${active ? ' aria-current="true"' : ''}><strong class="row-title">${titleHtml}</strong><span class="row-body">${bodyHtml}</span></button><small class="row-meta">${rowMeta(entry, words)}</small>${pin}</li>`;
  }

  function renderEmpty() {
    let heading = 'emptyLibrary';
    let line = 'emptyTryAgain';
    if (state.query !== '') heading = 'emptyNoMatch';
    else if (state.view === 'trash') [heading, line] = ['emptyTrash', 'emptyTrashLine'];
    else if (state.view === 'conflicts') [heading, line] = ['emptyConflicts', 'emptyConflictsLine'];
    else if (state.view === 'library' && !isGuest()) [heading, line] = ['emptyAccount', 'emptyAccountLine'];
    else if (state.view === 'library') line = 'emptyFirst';
    return `<li class="empty"><h2>${escapeHtml(t(heading))}</h2><p>${escapeHtml(t(line))}</p></li>`;
  }

  function takeRows() {
    const page = pendingRows.slice(0, ROWS_PER_PAGE);
    pendingRows = pendingRows.slice(ROWS_PER_PAGE);
    return page.map(rowHtml).join('') + (pendingRows.length > 0 ? '<li class="more" aria-hidden="true"></li>' : '');
  }

  function renderList(entries) {
    pendingRows = entries;
    const rows = entries.length === 0 ? renderEmpty() : takeRows();
    return `<section class="list-column" aria-label="${escapeHtml(t('listLabel'))}"><ul class="list" id="list">${rows}</ul></section>`;
  }

  function renderEditor() {
    if (state.quick) return `<aside class="quick-preview" id="quick-preview" aria-label="${escapeHtml(t('quickPreviewLabel'))}"></aside>`;
    const draft = state.draft;
    if (!draft) {
      return `<section class="editor idle" aria-label="${escapeHtml(t('editorLabel'))}">
      <h2>${escapeHtml(t('editorIdleTitle'))}</h2>
      <p>${escapeHtml(t('editorIdleLine'))}</p>
      ${button('new', t('createPrompt'), { kind: 'primary' })}
    </section>`;
    }
    const deleted = Boolean(draft.deleted_at);
    const marks = editorMarks(draft);
    let notice = '';
    if (draft.conflict_of && entryById(draft.conflict_of)) {
      const original = entryById(draft.conflict_of);
      const compare = draft.id && !deleted && !original.deleted_at ? button('review-conflict', t('compareConflict'), { kind: 'primary' }) : '';
      notice = `<div class="notice conflict-notice"><p>${escapeHtml(t('conflictCopyNotice'))}</p>${compare}<button type="button" data-original="${escapeHtml(draft.conflict_of)}">${escapeHtml(t('viewOriginal'))}</button></div>`;
    }
    let buttons;
    if (deleted) {
      buttons = button('restore', t('restoreEntry')) + button('purge', t('purge'), { kind: 'danger' });
    } else {
      buttons = `<button type="submit" class="primary" id="save-button">${escapeHtml(saveLabel())}</button>${button('copy', t('copy'))}`;
      if (draft.id) buttons += button('history', t('history')) + button('delete', t('moveToTrash'), { kind: 'danger' });
      if (draft.conflict_of) buttons += button('resolve', t('resolve'));
    }
    return `<section class="editor" aria-label="${escapeHtml(t('editorLabel'))}">
    ${notice}
    <form id="editor-form" novalidate>
      <label class="field"><span>${escapeHtml(t('fieldTitle'))}${counterHtml('title', draft.title)}</span><input name="title" maxlength="${LIMITS.title}" value="${escapeHtml(draft.title)}" autocomplete="off"></label>
      <label class="field grow"><span>${escapeHtml(t('fieldBody'))}${counterHtml('body', draft.body)}</span><span class="body-box"><span class="body-marks" aria-hidden="true">${marks.marks}</span><textarea name="body" maxlength="${LIMITS.body}" required aria-describedby="body-error body-problems"${deleted ? ' readonly' : ''}>${escapeHtml(draft.body)}</textarea></span></label>
      <ul class="template-problems" id="body-problems"${marks.problems ? '' : ' hidden'}>${marks.problems}</ul>
      <p class="field-error" id="body-error" role="alert" hidden></p>
      <label class="field"><span>${escapeHtml(t('fieldTags'))}</span><input name="tags" value="${escapeHtml(draft.tags.join(', '))}" autocomplete="off"></label>
      <div class="buttons">${buttons}</div>
      <p class="hint" id="editor-hint">${escapeHtml(editorHint())}</p>
    </form>
  </section>`;
  }

  // The longest title and body the core accepts (`within_limits`), in UTF-16 code units, as
  // `length` counts; a page test holds the two to the same numbers.
  const LIMITS = { title: 200, body: 50000 };
  // A field shows its counter from this share of its limit on.
  const COUNTER_FROM = 0.8;

  function counterText(field, value) {
    if (value.length < LIMITS[field] * COUNTER_FROM) return '';
    return t('counter', { count: value.length, limit: LIMITS[field] });
  }

  function counterHtml(field, value) {
    return ` <small class="counter" id="${field}-counter">${escapeHtml(counterText(field, value))}</small>`;
  }

  function saveLabel() {
    return t('saveLocally') + (state.dirty ? ' *' : '');
  }

  function editorHint() {
    if (state.dirty) return t('unsaved');
    return state.draft && state.draft.id ? t('savedHere') : t('saveToUse');
  }

  function option(value, label, current) {
    return `<option value="${escapeHtml(value)}"${value === current ? ' selected' : ''}>${escapeHtml(label)}</option>`;
  }

  // The restore file's input is the page's one input of a single file: the desktop opens its
  // chooser in the owner's backups folder (shell/gtk/restore_chooser), the others' where the
  // file chooser likes.
  function renderSettings() {
    const settings = state.snapshot.settings;
    const checkbox = (name, label) =>
      `<label class="check"><input type="checkbox" data-setting="${name}"${settings[name] ? ' checked' : ''}><span>${escapeHtml(t(label))}</span></label>`;
    const select = (name, label, options) =>
      `<label class="field"><span>${escapeHtml(t(label))}</span><select data-setting="${name}">${options
        .map(([value, text]) => option(value, text, settings[name]))
        .join('')}</select></label>`;
    const flow = state.update;
    let updateButtons = button('check-update', t('checkUpdate'), { disabled: flow.checking });
    if (flow.offer) {
      updateButtons += button('install-update', flow.downloaded ? t('restartInstall') : t('downloadUpdate'), {
        kind: 'primary',
        disabled: flow.downloading,
      });
    }
    updateButtons += button('downloads', t('downloads'));
    const account = isGuest()
      ? `<p>${escapeHtml(t('guestMode'))}</p>${button('login', t('loginSync'), { kind: 'primary' })}`
      : `<p>${escapeHtml(userEmail() || state.snapshot.owner)}</p>${button('logout', t('logout'))}`;
    return `<section class="settings" aria-label="${escapeHtml(t('headingSettings'))}">
    <section class="group"><h2>${escapeHtml(t('groupPreferences'))}</h2>
      ${checkbox('tray', 'tray')}
      <p class="note">${escapeHtml(t('trayNote'))}</p>
      ${state.snapshot.tray_hosted === false ? `<p class="note warning" id="tray-unhosted">${escapeHtml(t('trayUnhosted'))}</p>` : ''}
      ${
        state.snapshot.shortcut_bound === false
          ? `<p class="note warning" id="shortcut-unbound">${escapeHtml(t('shortcutUnbound'))} <code>lanjian --quick</code></p>`
          : ''
      }
      ${select('after_pick', 'afterPick', [
          ['paste', t('afterPickPaste')],
          ['copy', t('afterPickCopy')],
        ])}
      <p class="note">${escapeHtml(t('afterPickNote'))}</p>
      ${state.snapshot.paste_supported === false ? `<p class="note warning" id="paste-unavailable">${escapeHtml(t('pasteUnavailable'))}</p>` : ''}
      ${select('theme', 'theme', [
          ['system', t('themeSystem')],
          ['light', t('themeLight')],
          ['dark', t('themeDark')],
        ])}
      ${select('locale', 'locale', [
          ['zh', '中文'],
          ['en', 'English'],
        ])}
    </section>
    <section class="group"><h2>${escapeHtml(t('groupBackups'))}</h2>
      ${checkbox('backup', 'backupSetting')}
      <p class="path" aria-label="${escapeHtml(t('backupDirLabel'))}">${escapeHtml(state.snapshot.backup_dir)}</p>
      <p class="note">${escapeHtml(t('backupNote'))}</p>
      <div class="buttons">${button('choose-backup', t('chooseBackup'))}${button('open-backups', t('openBackups'))}${button('backup', t('backupNow'))}${button('import-file', t('importFile'))}${button('import-other', t('importOther'))}</div>
      <input type="file" id="import-input" accept=".json,application/json" hidden>
      <input type="file" id="import-other-input" accept="${IMPORT_ACCEPT}" multiple hidden>
    </section>
    <section class="group"><h2>${escapeHtml(t('groupUpdates'))}</h2>
      ${select('update_mode', 'updateMode', [
          ['download', t('modeDownload')],
          ['notify', t('modeNotify')],
          ['manual', t('modeManual')],
        ])}
      <p class="note" role="status" id="update-status">${escapeHtml(updateLine())}</p>
      <div class="buttons">${updateButtons}</div>
    </section>
    <section class="group"><h2>${escapeHtml(t('groupAccount'))}</h2>
      ${account}
      <div class="buttons">${button('export-menu', t('exportAllContent'))}</div>
    </section>
    <section class="group" id="about"><h2>${escapeHtml(t('groupAbout'))}</h2>
      <p>${escapeHtml(t('aboutVersion', { version: state.snapshot.version }))}</p>
    </section>
  </section>`;
  }

  function updateLine() {
    const status = state.update.status;
    return status ? t(status.key, status.values) : t('updateDefault');
  }

  function renderFooter(visible) {
    const text = state.quick
      ? t('footerQuick')
      : `${t('footerLocal')}${visible} ${t('footerVisible')} · ${t('footerExports')}`;
    return `<footer class="footer">${escapeHtml(text)}</footer>`;
  }

  function render() {
    if (!state.snapshot) return;
    document.documentElement.lang = state.snapshot.settings.locale === 'zh' ? 'zh-CN' : 'en';
    applyTheme();
    document.querySelector('.skip-link').textContent = t('skip');
    const focused = focusMemo();
    const scrolled = scrollMemo();
    let body;
    let footer;
    if (state.view === 'settings' && !state.quick) {
      body = renderSettings();
      footer = renderFooter(visibleEntries().length);
    } else {
      const entries = visibleEntries();
      let notice = '';
      if (state.view === 'trash') notice = `<p class="notice">${escapeHtml(t('trashNotice'))}</p>`;
      if (state.view === 'conflicts') notice = `<p class="notice">${escapeHtml(t('conflictsNotice'))}</p>`;
      body = `${renderToolbar()}${notice}<div class="columns">${renderList(entries)}${renderEditor()}</div>`;
      footer = renderFooter(entries.length);
    }
    const sidebar = state.quick ? '' : renderSidebar();
    document.getElementById('app').innerHTML = `${sidebar}<main id="workspace" class="workspace" tabindex="-1">${renderTopbar()}${renderNotices()}${body}${footer}</main>`;
    restoreScroll(scrolled);
    watchMoreRows();
    restoreFocus(focused);
    applyRovingFocus();
    announceStatus();
    showQuickPreviewOfFocus();
  }

  function showQuickPreviewOfFocus() {
    if (state.quick) showQuickPreview(document.activeElement?.matches('#list button[data-id]') ? document.activeElement : null);
  }

  // A search changes only the list and its count, so only they are built again: the box keeps
  // its focus and caret, and a key does not lay out the page around them twice over (focusing a
  // rebuilt box forces a layout of its own before the frame's).
  function renderSearchResults() {
    const column = document.querySelector('#workspace .list-column');
    const footer = document.querySelector('#workspace > .footer');
    const search = document.getElementById('search');
    if (!state.snapshot || (state.view === 'settings' && !state.quick) || !column || !footer || !search) {
      render();
      return;
    }
    const scrolled = scrollMemo();
    const entries = visibleEntries();
    column.outerHTML = renderList(entries);
    footer.outerHTML = renderFooter(entries.length);
    // The box's markup names the query its list shows, as a full render writes it; a search
    // started elsewhere (a row's tag) shows its query in the box.
    search.defaultValue = state.query;
    if (search.value !== state.query) search.value = state.query;
    restoreScroll(scrolled);
    watchMoreRows();
    applyRovingFocus();
    showQuickPreviewOfFocus();
  }

  // Boxes that keep their scroll position through a rebuild of the same list. The list keeps
  // the row at its top in place rather than a pixel offset: rows out of sight are laid out by
  // estimate, so the same offset can land on another row after a rebuild.
  const SCROLLERS = ['.editor', '.settings', '.sidebar'];
  let shownList = '';

  function scrollMemo() {
    const list = `${state.view}\n${state.query}`;
    const same = list === shownList;
    shownList = list;
    if (!same) return null;
    const boxes = SCROLLERS.map((selector) => [selector, document.querySelector(selector)?.scrollTop ?? 0]);
    return { boxes, anchor: listAnchor() };
  }

  function listAnchor() {
    const column = document.querySelector('.list-column');
    if (!column || column.scrollTop === 0) return null;
    const top = column.getBoundingClientRect().top;
    for (const row of column.querySelectorAll('button[data-id]')) {
      const box = row.getBoundingClientRect();
      if (box.bottom > top) return { id: row.dataset.id, offset: box.top - top };
    }
    return null;
  }

  function restoreScroll(memo) {
    if (!memo) return;
    for (const [selector, top] of memo.boxes) {
      const box = document.querySelector(selector);
      if (box && top !== 0) box.scrollTop = top;
    }
    if (!memo.anchor) return;
    const selector = `#list button[data-id="${CSS.escape(memo.anchor.id)}"]`;
    // The rows further down are built as the list scrolls; build them up to the anchor.
    while (!document.querySelector(selector) && document.querySelector('#list > li.more')) appendRows();
    const row = document.querySelector(selector);
    const column = document.querySelector('.list-column');
    if (!row || !column) return;
    column.scrollTop += row.getBoundingClientRect().top - column.getBoundingClientRect().top - memo.anchor.offset;
  }

  // A full rebuild replaces the focused element; the same control gets the focus back.
  function focusMemo() {
    const active = document.activeElement;
    if (!active || active === document.body || !document.getElementById('app').contains(active)) return null;
    for (const attribute of ['id', 'data-view', 'data-action', 'data-setting', 'data-id', 'data-select', 'data-pin', 'name']) {
      const value = active.getAttribute(attribute);
      if (value !== null) {
        return { selector: `[${attribute}="${CSS.escape(value)}"]`, start: active.selectionStart, end: active.selectionEnd };
      }
    }
    return null;
  }

  function restoreFocus(memo) {
    if (!memo) return;
    const element = document.getElementById('app').querySelector(memo.selector);
    if (!element) return;
    element.focus({ preventScroll: true });
    if (typeof memo.start === 'number' && typeof element.setSelectionRange === 'function') {
      try {
        element.setSelectionRange(memo.start, memo.end);
      } catch {
        // Check boxes and buttons have no caret.
      }
    }
  }

  function appendRows() {
    const more = document.querySelector('#list > li.more');
    if (!more) return;
    more.remove();
    document.getElementById('list').insertAdjacentHTML('beforeend', takeRows());
    watchMoreRows();
  }

  function watchMoreRows() {
    const more = document.querySelector('#list > li.more');
    if (!more) return;
    if (!rowObserver) {
      rowObserver = new IntersectionObserver(
        (records) => {
          if (records.some((record) => record.isIntersecting)) appendRows();
        },
        { rootMargin: '600px' },
      );
    }
    rowObserver.disconnect();
    rowObserver.observe(more);
  }

  function renderSettingsIfShown() {
    if (state.view === 'settings' && !state.quick && !state.dirty) render();
  }

  function renderLoadFailure(message) {
    applyTheme();
    document.getElementById('app').innerHTML = `<section class="load-failure" role="alert">
    <h1>${escapeHtml(LOAD_FAILED.heading)}</h1>
    <p class="error">${escapeHtml(message)}</p>
    <p>${escapeHtml(LOAD_FAILED.line)}</p>
    <button type="button" data-action="retry" class="primary">${escapeHtml(LOAD_FAILED.retry)}</button>
  </section>`;
  }

  return {
    darkScheme, applyTheme, exportLabel, LIMITS, counterText, saveLabel, render, renderSearchResults,
    appendRows, renderSettingsIfShown, renderLoadFailure, announce,
  };
})();
