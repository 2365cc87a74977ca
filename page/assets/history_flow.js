'use strict';

// The earlier wordings of the open prompt, and a conflict copy beside the prompt it came from.
// Both show what differs with the same marks; what is chosen is saved as an edit of the
// prompt, so the words it replaces stay in the prompt's history, and Ctrl+Z takes it back.

/* global copyOf, diffSides, entryById, escapeHtml, guard, modal, perform, promptPayload, render,
  revealRow, saveBack, state, t, toast, vault */
/* exported openHistory, reviewConflict */

const { openHistory, reviewConflict } = (() => {
  function sideHtml(label, words) {
    return `<section class="diff-side"><h3>${escapeHtml(label)}</h3>
      <p class="diff-title">${words.title}</p>
      <div class="diff-body">${words.body}</div>
      <p class="diff-tags">${words.tags}</p></section>`;
  }

  // `before` and `after` side by side: what went is struck through on the left, what came
  // underlined on the right.
  function comparison(before, after, labels) {
    const sides = diffSides(before, after);
    const legend = sides.same ? t('sameWords') : t('diffLegend');
    return `<p class="diff-legend">${escapeHtml(legend)}</p><div class="diff">${sideHtml(labels[0], sides.before)}${sideHtml(labels[1], sides.after)}</div>`;
  }

  function localTime(at) {
    const time = new Date(at);
    if (Number.isNaN(time.getTime())) return at;
    const locale = state.snapshot.settings.locale === 'en' ? 'en' : 'zh-CN';
    return time.toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' });
  }

  // ─── history ─────────────────────────────────────────────────────────────────────────────

  function historyHtml(current, versions) {
    const heading = `<h2 id="dialog-heading">${escapeHtml(t('historyTitle', { title: current.title || t('untitled') }))}</h2>`;
    if (versions.length === 0) {
      return `${heading}<div class="dialog-body"><p>${escapeHtml(t('historyEmpty'))}</p></div><div class="buttons"><button type="button" data-choice="close">${escapeHtml(t('close'))}</button></div>`;
    }
    const items = versions
      .map(
        (version, index) =>
          `<li><button type="button" data-at="${escapeHtml(version.at)}" aria-pressed="${index === 0}">${escapeHtml(localTime(version.at))}</button></li>`,
      )
      .join('');
    return `${heading}<div class="dialog-body history">
      <ol class="versions" aria-label="${escapeHtml(t('versionsLabel'))}">${items}</ol>
      <div class="history-comparison" aria-live="polite"></div>
    </div>
    <div class="buttons"><button type="button" data-choice="close">${escapeHtml(t('close'))}</button><button type="button" class="primary" data-choice="restore">${escapeHtml(t('restoreVersion'))}</button></div>`;
  }

  // Resolves with the `at` of the version to restore, or null.
  function chooseVersion(current, versions) {
    return modal(historyHtml(current, versions), {
      className: 'dialog history-dialog',
      dismissed: null,
      wire: (dialog, settle) => {
        let chosen = versions[0];
        const show = () => {
          const comparisonBox = dialog.querySelector('.history-comparison');
          if (!comparisonBox) return;
          comparisonBox.innerHTML = comparison(chosen, current, [t('thisVersion', { time: localTime(chosen.at) }), t('currentVersion')]);
          for (const item of dialog.querySelectorAll('[data-at]')) item.setAttribute('aria-pressed', String(item.dataset.at === chosen.at));
        };
        show();
        dialog.addEventListener('click', (event) => {
          const item = event.target.closest('[data-at]');
          if (item) {
            chosen = versions.find((version) => version.at === item.dataset.at) || chosen;
            show();
            return;
          }
          const choice = event.target.closest('[data-choice]');
          if (!choice) return;
          settle(choice.dataset.choice === 'restore' ? chosen.at : null);
        });
      },
    });
  }

  async function openHistory() {
    const id = state.draft && state.draft.id;
    const current = id && entryById(id);
    if (!current) return;
    const versions = await vault('history', { id });
    const at = await chooseVersion(current, versions);
    if (!at || !(await guard())) return;
    const before = copyOf(id);
    await perform('restore-version', { id, at });
    showPrompt(id);
    toast(t('versionRestored'), () => saveBack(before));
  }

  function showPrompt(id) {
    state.selectedId = id;
    state.draft = copyOf(id);
    render();
    revealRow(id);
  }

  // ─── a conflict copy beside its original ─────────────────────────────────────────────────

  function conflictHtml(original, copy) {
    const field = (name, label, control) => `<label class="field"><span>${escapeHtml(t(label))}</span>${control}</label>`;
    return `<h2 id="dialog-heading">${escapeHtml(t('conflictReviewTitle'))}</h2>
    <div class="dialog-body">
      ${comparison(original, copy, [t('originalSide'), t('conflictCopy')])}
      <form class="conflict-edit" hidden>
        ${field('title', 'fieldTitle', `<input name="title" value="${escapeHtml(copy.title)}" autocomplete="off">`)}
        ${field('body', 'fieldBody', `<textarea name="body" rows="8">${escapeHtml(copy.body)}</textarea>`)}
        ${field('tags', 'fieldTags', `<input name="tags" value="${escapeHtml(copy.tags.join(', '))}" autocomplete="off">`)}
      </form>
    </div>
    <div class="buttons">
      <button type="button" data-choice="cancel">${escapeHtml(t('cancel'))}</button>
      <button type="button" data-choice="edit">${escapeHtml(t('editAndKeep'))}</button>
      <button type="button" data-choice="original">${escapeHtml(t('keepOriginal'))}</button>
      <button type="button" class="primary" data-choice="copy">${escapeHtml(t('keepCopy'))}</button>
      <button type="button" class="primary" data-choice="edited" hidden>${escapeHtml(t('keepEdited'))}</button>
    </div>`;
  }

  // Resolves with the words to keep ({ title, body, tags }), the original's own as null, or
  // undefined when nothing is to change.
  function chooseWords(original, copy) {
    return modal(conflictHtml(original, copy), {
      dismissed: undefined,
      className: 'dialog conflict-dialog',
      wire: (dialog, settle) =>
        dialog.addEventListener('click', (event) => {
          const choice = event.target.closest('[data-choice]')?.dataset.choice;
          if (!choice) return;
          const form = dialog.querySelector('.conflict-edit');
          if (choice === 'edit') {
            form.hidden = false;
            dialog.querySelector('[data-choice="edit"]').hidden = true;
            dialog.querySelector('[data-choice="edited"]').hidden = false;
            form.elements.body.focus();
            return;
          }
          if (choice === 'cancel') return settle(undefined);
          if (choice === 'original') return settle(null);
          if (choice === 'copy') return settle({ title: copy.title, body: copy.body, tags: copy.tags });
          if (form.elements.body.value.trim() === '') return form.elements.body.focus();
          const edited = promptPayload(original, { title: form.elements.title.value, body: form.elements.body.value, tags: form.elements.tags.value });
          settle({ title: edited.title, body: edited.body, tags: edited.tags });
        }),
    });
  }

  // The original keeps its identity (its pins, uses and history stay, and other devices see an
  // edit): the chosen words are saved into it, and the copy goes to the trash.
  async function reviewConflict() {
    const copy = state.draft && state.draft.id && entryById(state.draft.id);
    const original = copy && copy.conflict_of && entryById(copy.conflict_of);
    if (!original || original.deleted_at) return;
    const words = await chooseWords(original, copy);
    if (words === undefined || !(await guard())) return;
    const before = copyOf(original.id);
    if (words) await perform('save', { ...copyOf(original.id), ...words });
    await perform('delete', { id: copy.id });
    showPrompt(original.id);
    toast(t('conflictResolved'), async () => {
      if (words) await saveBack(before);
      await perform('restore', { id: copy.id });
      showPrompt(copy.id);
    });
  }

  return { openHistory, reviewConflict };
})();
