'use strict';

// Filling a prompt's template (the syntax and the includes are template_syntax.js): one
// form field per name, the page's own values, and the marks the editor shows under the body
// with what is wrong with each malformed one.

/* global acceptSnapshot, agreeingFields, copyText, expandedPieces, filledText, escapeHtml, INCLUDE_LIMIT,
  includedPieces, IncludeProblem, modal, randomUuid, reloadDraft, render, shell, state, t, templatePieces,
  usageOf, vault */
/* exported editorMarks, copyEntry */

const { editorMarks, copyEntry } = (() => {
  const describe = (problem) => t(problem.key, problem.values);
  const titleOf = (entry) => entry.title || t('untitled');
  const library = () => ({ prompts: state.snapshot?.entries || [], titleOf });

  // The entry's text as pieces with every include expanded; a missing or circular include
  // throws its message.
  function fillablePieces(entry) {
    try {
      return agreeingFields(expandedPieces(entry.body, library(), [entry], { left: INCLUDE_LIMIT }));
    } catch (error) {
      if (error instanceof IncludeProblem) throw new Error(describe(error.problem));
      throw error;
    }
  }

  // What is wrong with each of the body's own pieces, as a copy would find it: a malformed
  // piece, an include that is missing or circular, and a field given another form than the
  // one its name had earlier, its includes' fields counted where they stand.
  function pieceProblems(draft, own) {
    const problems = new Map();
    const flat = [];
    const origins = [];
    for (const piece of own) {
      let expansion = [piece];
      if (piece.kind === 'include') {
        try {
          expansion = includedPieces(piece, library(), [draft], { left: INCLUDE_LIMIT });
        } catch (error) {
          if (!(error instanceof IncludeProblem)) throw error;
          problems.set(piece, describe(error.problem));
          expansion = [];
        }
      }
      for (const part of expansion) {
        flat.push(part);
        origins.push(piece);
      }
    }
    // An included prompt's own malformed pieces are for its editor to show; only a clash of
    // forms between it and this body is said here.
    agreeingFields(flat).pieces.forEach((checked, i) => {
      const origin = origins[i];
      if (checked.kind !== 'malformed' || problems.has(origin)) return;
      if (origin.kind === 'include' && checked.problem.key !== 'templateRedefined') return;
      problems.set(origin, describe(checked.problem));
    });
    return problems;
  }

  // What the editor shows for a draft: `marks`, markup mirroring the body with each `{{…}}`
  // marked, for the layer behind the text area (same text, same wrapping, so each mark sits
  // under its variable), and `problems`, one list item per malformed piece saying why.
  function editorMarks(draft) {
    const own = templatePieces(draft.body);
    const found = pieceProblems(draft, own);
    let marks = '';
    let problems = '';
    for (const piece of own) {
      if (piece.kind === 'text') {
        marks += escapeHtml(piece.source);
        continue;
      }
      const problem = found.get(piece);
      let kind = problem ? 'malformed' : 'variable';
      if (piece.kind === 'literal') kind = 'literal';
      marks += `<mark class="${kind}">${escapeHtml(piece.source)}</mark>`;
      if (problem) problems += `<li><code>${escapeHtml(piece.source)}</code> ${escapeHtml(problem)}</li>`;
    }
    // A final line break needs a character after it to take up its line.
    return { marks: `${marks} `, problems };
  }

  // The value a field starts with: the one last filled in for this prompt, else its default
  // (for a choice, the first option; a remembered value no longer offered is dropped).
  function startingValue(field, remembered) {
    const last = typeof remembered[field.name] === 'string' ? remembered[field.name] : '';
    if (field.form === 'choice') return field.options.includes(last) ? last : field.options[0];
    return last !== '' ? last : field.fallback;
  }

  function fieldControl(field, index, value) {
    const attributes = `data-variable="${index}"`;
    if (field.form === 'choice') {
      const options = field.options
        .map((option) => `<option value="${escapeHtml(option)}"${option === value ? ' selected' : ''}>${escapeHtml(option)}</option>`)
        .join('');
      return `<select ${attributes}>${options}</select>`;
    }
    if (field.form === 'long') return `<textarea ${attributes} rows="4">${escapeHtml(value)}</textarea>`;
    return `<input ${attributes} value="${escapeHtml(value)}" autocomplete="off">`;
  }

  // Enter fills and copies from any field; in a field of several lines it is a line break,
  // and Ctrl+Enter fills and copies.
  function submitOnEnter(event) {
    if (event.key !== 'Enter' || event.isComposing || !event.target.matches('[data-variable]')) return;
    if (event.target.tagName === 'TEXTAREA' && !event.ctrlKey && !event.metaKey) return;
    // The key is the form's: the window's own keys (Ctrl+Enter copies the open prompt) must
    // not see it once the form has closed.
    event.preventDefault();
    event.stopPropagation();
    event.currentTarget.requestSubmit();
  }

  // Asks for the fields' values (prefilled from the values last used for the prompt) and
  // resolves with them by name, or null when dismissed.
  function askForValues(entry, fields) {
    const remembered = usageOf(entry.id)?.values || {};
    const controls = fields
      .map(
        (field, i) =>
          `<label class="field"><span>${escapeHtml(field.name)}</span>${fieldControl(field, i, startingValue(field, remembered))}</label>`,
      )
      .join('');
    const longHint = fields.some((field) => field.form === 'long') ? `<p class="hint">${escapeHtml(t('fillLongHint'))}</p>` : '';
    const html = `<form method="dialog" class="fill-form"><h2 id="dialog-heading">${escapeHtml(t('fillTitle'))}</h2><p>${escapeHtml(
      titleOf(entry),
    )}</p>${controls}${longHint}<div class="buttons"><button type="button" data-choice="cancel">${escapeHtml(
      t('cancel'),
    )}</button><button type="submit" class="primary" data-choice="fill">${escapeHtml(t('fillAndCopy'))}</button></div></form>`;
    return modal(html, {
      className: 'dialog fill-dialog',
      dismissed: null,
      wire: (dialog, settle) => {
        const form = dialog.querySelector('form');
        dialog.querySelector('[data-choice="cancel"]').addEventListener('click', () => settle(null));
        form.addEventListener('keydown', submitOnEnter);
        form.addEventListener('submit', (event) => {
          event.preventDefault();
          // Without a prototype, so that a field named `__proto__` is a value like any other.
          const values = Object.create(null);
          for (const control of dialog.querySelectorAll('[data-variable]')) values[fields[Number(control.dataset.variable)].name] = control.value;
          settle(values);
        });
        // The first field is ready to type over once the dialog is open.
        setTimeout(() => {
          const first = dialog.querySelector('[data-variable]');
          first?.focus();
          if (first && first.tagName !== 'SELECT') first.select();
        }, 0);
      },
    });
  }

  const asksFor = (pieces, name) => pieces.some((piece) => piece.kind === 'builtin' && piece.name === name);

  // `selection` was read before the form opened: selecting in the form moves PRIMARY.
  async function fillContext(pieces, selection) {
    const context = { now: new Date(), uuid: randomUuid(), clipboard: '', selection };
    if (asksFor(pieces, 'clipboard')) context.clipboard = await navigator.clipboard.readText();
    return context;
  }

  // Copies an entry's body, filled in: at once when it asks for nothing, else after the form.
  // The use is recorded (with the values filled in) so the order and the next form remember
  // it. Answers whether anything was copied (the form can be cancelled); a missing or
  // circular include refuses with its message.
  async function copyEntry(entry) {
    const { pieces, fields } = fillablePieces(entry);
    // The quick window's shell answers what was selected when it was summoned.
    const selection = asksFor(pieces, 'selection') ? await shell('selection') : '';
    let values;
    if (fields.length > 0) {
      values = await askForValues(entry, fields);
      if (!values) return false;
    }
    await copyText(filledText(pieces, values || {}, await fillContext(pieces, selection)));
    if (!entry.id) return true;
    const payload = values ? { id: entry.id, values } : { id: entry.id };
    acceptSnapshot(await vault('touch', payload));
    if (!state.dirty) {
      reloadDraft();
      render();
    }
    return true;
  }

  return { editorMarks, copyEntry };
})();
