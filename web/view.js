'use strict';

// Drawing the page from `state`: the fixed parts' words, the list (a page of rows at a time,
// so a large library draws as fast as a small one), and the prompt shown or edited. Texts go
// in through textContent; only the search's marked pieces, which it escapes, as markup.

/* global bodyExcerpt, locale, markedHtml, matchRanges, originalOf, parseQuery, promptById, searchIndex,
  state, t, visibleEntries */
/* exported ROWS_PER_PAGE, render, renderList, showToast */

const { ROWS_PER_PAGE, render, renderList, showToast } = (() => {
  const ROWS_PER_PAGE = 100;
  const EXCERPT_LENGTH = 180;
  const TOAST_MS = 6500;

  const byId = (id) => document.getElementById(id);
  const titleOf = (prompt) => prompt.title || t('untitled');

  function element(tag, className, text) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }

  function button(text, dataset, className) {
    const made = element('button', className, text);
    made.type = 'button';
    Object.assign(made.dataset, dataset);
    return made;
  }

  function conflictCount() {
    return state.snapshot.entries.filter((prompt) => prompt.conflict_of && !prompt.deleted_at && !prompt.purged_at).length;
  }

  function renderChrome() {
    document.documentElement.lang = locale() === 'en' ? 'en' : 'zh-CN';
    document.title = t('documentTitle');
    byId('brand').textContent = t('brand');
    byId('language').textContent = t('otherLanguage');
    byId('language').lang = locale() === 'en' ? 'zh-CN' : 'en';
    byId('sign-out').textContent = t('signOut');
    byId('views').setAttribute('aria-label', t('navLabel'));
    const conflicts = state.snapshot ? conflictCount() : 0;
    const labels = { library: t('navLibrary'), conflicts: t('navConflicts') + (conflicts ? ` · ${conflicts}` : ''), trash: t('navTrash') };
    for (const view of byId('views').querySelectorAll('[data-view]')) {
      view.textContent = labels[view.dataset.view];
      if (view.dataset.view === state.view) view.setAttribute('aria-current', 'page');
      else view.removeAttribute('aria-current');
    }
    const search = byId('search');
    search.placeholder = t('searchPlaceholder');
    search.setAttribute('aria-label', t('searchLabel'));
    if (search.value !== state.query) search.value = state.query;
    byId('new').textContent = t('newPrompt');
    byId('list').setAttribute('aria-label', t('listLabel'));
    byId('detail').setAttribute('aria-label', t('editorLabel'));
  }

  function row(prompt, words) {
    const index = searchIndex(prompt);
    const item = element('li', prompt.id === state.openId ? 'row active' : 'row');
    const open = button('', { id: prompt.id });
    const title = element('strong');
    title.innerHTML = markedHtml(titleOf(prompt), prompt.title ? matchRanges(prompt.title, words, index.titlePieces) : []);
    const excerpt = bodyExcerpt(prompt, words, EXCERPT_LENGTH);
    const body = element('span', 'excerpt');
    body.innerHTML = (excerpt.prefix ? '…' : '') + markedHtml(excerpt.text, matchRanges(excerpt.text, words, null));
    const small = [prompt.conflict_of ? t('conflictCopy') : '', ...prompt.tags].filter(Boolean).join(' · ');
    open.append(title, body, element('small', prompt.conflict_of ? 'conflict' : '', small));
    item.append(open);
    return item;
  }

  function emptyItem() {
    const item = element('li', 'empty');
    let heading = t('emptyLibrary');
    if (state.query.trim() !== '') heading = t('emptySearch');
    else if (state.view === 'trash') heading = t('emptyTrash');
    else if (state.view === 'conflicts') heading = t('emptyConflicts');
    const line = state.view === 'library' && state.query.trim() === '' ? t('emptyLibraryLine') : t('emptyOtherLine');
    item.append(element('h2', '', heading), element('p', '', line));
    return item;
  }

  function renderList() {
    const list = byId('list');
    const more = byId('more');
    const notice = byId('list-notice');
    notice.hidden = state.view !== 'trash';
    notice.textContent = t('trashNotice');
    if (!state.snapshot) {
      list.replaceChildren(element('li', 'empty', t('loading')));
      more.hidden = true;
      byId('count').textContent = '';
      return;
    }
    const shown = visibleEntries();
    const words = parseQuery(state.query).words;
    const rows = shown.slice(0, state.shownRows || ROWS_PER_PAGE).map((prompt) => row(prompt, words));
    list.replaceChildren(...(rows.length ? rows : [emptyItem()]));
    const left = shown.length - rows.length;
    more.hidden = left <= 0;
    more.textContent = t('showMore', { count: Math.min(left, ROWS_PER_PAGE) });
    byId('count').textContent = t('visible', { count: shown.length });
  }

  function field(labelKey, control) {
    const label = element('label', 'field');
    label.append(element('span', '', t(labelKey)), control);
    return label;
  }

  function renderEditor(detail, prompt) {
    const form = element('form');
    form.id = 'editor';
    const title = element('input');
    title.name = 'title';
    title.maxLength = 200;
    title.value = prompt.title;
    const body = element('textarea');
    body.name = 'body';
    body.required = true;
    body.maxLength = 50000;
    body.rows = 10;
    body.value = prompt.body;
    const tags = element('input');
    tags.name = 'tags';
    tags.value = prompt.tags.join(', ');
    const buttons = element('div', 'buttons');
    const save = element('button', 'primary', t('save'));
    save.type = 'submit';
    buttons.append(save, button(t('cancel'), { action: 'cancel-edit' }));
    form.append(
      element('h2', '', prompt.revision ? t('editHeading') : t('newHeading')),
      field('fieldTitle', title),
      field('fieldBody', body),
      field('fieldTags', tags),
      buttons,
    );
    detail.append(form);
  }

  function renderPrompt(detail, prompt) {
    const original = originalOf(prompt);
    if (prompt.conflict_of) {
      const notice = element('div', 'notice', t('conflictCopyNotice'));
      if (original) notice.append(' ', button(t('viewOriginal'), { original: original.id }, 'link'));
      detail.append(notice);
    }
    if (prompt.deleted_at) detail.append(element('div', 'notice', t('inTrash')));
    detail.append(element('h2', 'prompt-title', titleOf(prompt)));
    if (prompt.tags.length) {
      const tags = element('p', 'tags');
      for (const tag of prompt.tags) tags.append(button(`#${tag}`, { tag }, 'tag'));
      detail.append(tags);
    }
    detail.append(element('pre', 'prompt-body', prompt.body));
    const buttons = element('div', 'buttons');
    if (prompt.deleted_at) {
      buttons.append(button(t('restore'), { action: 'restore' }, 'primary'));
    } else {
      buttons.append(button(t('copy'), { action: 'copy' }, 'primary'), button(t('edit'), { action: 'edit' }));
      if (prompt.conflict_of) buttons.append(button(t('resolve'), { action: 'resolve' }));
      buttons.append(button(t('moveToTrash'), { action: 'trash' }, 'danger'));
    }
    detail.append(buttons);
  }

  function renderDetail() {
    const detail = byId('detail');
    const prompt = state.editing || (state.openId && promptById(state.openId));
    document.body.classList.toggle('detail-open', Boolean(prompt));
    detail.hidden = !prompt;
    detail.replaceChildren();
    if (!prompt) return;
    detail.append(button(t('back'), { action: 'back' }, 'back'));
    if (state.editing) renderEditor(detail, state.editing);
    else renderPrompt(detail, prompt);
  }

  function render() {
    renderChrome();
    renderList();
    renderDetail();
  }

  let toastTimer = null;

  function showToast(text) {
    const toast = byId('toast');
    toast.textContent = text;
    toast.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => (toast.hidden = true), TOAST_MS);
  }

  return { ROWS_PER_PAGE, render, renderList, showToast };
})();
