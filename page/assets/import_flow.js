'use strict';

// Prompts from other tools' files (CSV, JSON, a text expander's YAML, Markdown): each file is
// read and compared by the core, the preview says what it holds and what is left out, and
// nothing is written before the person confirms.

/* global ask, escapeHtml, refresh, scheduleSync, t, toast, vault */
/* exported importOtherFiles, IMPORT_ACCEPT */

const { importOtherFiles, IMPORT_ACCEPT } = (() => {
  const IMPORT_LIMIT_BYTES = 20 * 1024 * 1024;
  // What the file picker offers; the core tells the format by the name and refuses others.
  const IMPORT_ACCEPT = '.csv,.json,.yaml,.yml,.md,.markdown';
  const PROBLEMS_SHOWN = 8;

  async function readAll(files) {
    const read = [];
    for (const file of files) {
      if (file.size > IMPORT_LIMIT_BYTES) throw new Error(t('importTooLarge', { name: file.name }));
      read.push({ name: file.name, text: await file.text() });
    }
    return read;
  }

  function previewBody(totals) {
    const paragraphs = [t('importCounts', totals)];
    if (totals.problems.length > 0) paragraphs.push(t('importProblems'));
    const shown = totals.problems.slice(0, PROBLEMS_SHOWN);
    if (totals.problems.length > shown.length) shown.push('…');
    return (
      paragraphs.map((text) => `<p>${escapeHtml(text)}</p>`).join('') +
      (shown.length > 0 ? `<ul class="problems">${shown.map((text) => `<li>${escapeHtml(text)}</li>`).join('')}</ul>` : '')
    );
  }

  // Several files (a folder of Markdown notes) are previewed together and then added file by
  // file; a file the core refuses stops everything before anything is written.
  async function importOtherFiles(files) {
    if (files.length === 0) return;
    const read = await readAll(files);
    const totals = { count: 0, added: 0, duplicates: 0, problems: [] };
    for (const file of read) {
      const preview = await vault('import-other', { ...file, apply: false });
      totals.count += preview.count;
      totals.duplicates += preview.duplicates;
      totals.problems.push(...preview.problems.map((problem) => (read.length > 1 ? `${file.name}: ${problem}` : problem)));
    }
    totals.added = totals.count - totals.duplicates;
    const choices = [['cancel', t('cancel')]];
    if (totals.added > 0) choices.push(['import', t('importConfirm', totals), 'primary']);
    const choice = await ask(t('importPreviewTitle'), previewBody(totals), choices);
    if (choice !== 'import') return;
    let added = 0;
    for (const file of read) added += (await vault('import-other', { ...file, apply: true })).count;
    await refresh();
    scheduleSync();
    toast(t('imported', { count: added }));
  }

  return { importOtherFiles, IMPORT_ACCEPT };
})();
