'use strict';

// Copying a prompt: its text as it stands, or, when it is a template, filled through a form
// of its fields (the syntax and the includes are the desktop's, template_syntax.js). A
// browser has neither the desktop's selection nor, without asking, its clipboard:
// `{{clipboard}}` and `{{selection}}` become fields of the form for the person to paste into.

/* global agreeingFields, expandedPieces, filledText, INCLUDE_LIMIT, IncludeProblem, randomUuid, state, t */
/* exported copyPrompt */

const { copyPrompt } = (() => {
  const ASKED_BUILT_INS = { clipboard: 'fieldClipboard', selection: 'fieldSelection' };

  const titleOf = (prompt) => prompt.title || t('untitled');

  // The body's pieces, includes expanded, with the built-ins a browser cannot fill as fields.
  function fillablePieces(prompt) {
    let pieces;
    try {
      pieces = expandedPieces(prompt.body, { prompts: state.snapshot.entries, titleOf }, [prompt], { left: INCLUDE_LIMIT });
    } catch (error) {
      if (error instanceof IncludeProblem) throw new Error(t(error.problem.key, error.problem.values));
      throw error;
    }
    return pieces.map((piece) => (piece.kind === 'builtin' && ASKED_BUILT_INS[piece.name] ? askedPiece(piece) : piece));
  }

  // `{{clipboard}}` or `{{selection}}` as a field of several lines named for what it wants.
  function askedPiece(piece) {
    return { kind: 'field', source: piece.source, name: t(ASKED_BUILT_INS[piece.name]), form: 'long', fallback: '' };
  }

  function control(field) {
    if (field.form === 'choice') {
      const select = document.createElement('select');
      for (const option of field.options) select.append(new Option(option, option));
      return select;
    }
    const input = document.createElement(field.form === 'long' ? 'textarea' : 'input');
    if (field.form === 'long') input.rows = 4;
    input.value = field.fallback;
    input.autocomplete = 'off';
    return input;
  }

  // The fields' values by name, or null when the form was cancelled.
  function askForValues(prompt, fields) {
    const dialog = document.createElement('dialog');
    dialog.className = 'dialog';
    dialog.setAttribute('aria-labelledby', 'fill-heading');
    const form = document.createElement('form');
    const heading = document.createElement('h2');
    heading.id = 'fill-heading';
    heading.textContent = t('fillTitle');
    const name = document.createElement('p');
    name.textContent = titleOf(prompt);
    form.append(heading, name);
    const controls = fields.map((field) => {
      const label = document.createElement('label');
      label.className = 'field';
      const caption = document.createElement('span');
      caption.textContent = field.name;
      const input = control(field);
      input.dataset.variable = field.name;
      label.append(caption, input);
      form.append(label);
      return input;
    });
    const buttons = document.createElement('div');
    buttons.className = 'buttons';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = t('cancel');
    const submit = document.createElement('button');
    submit.type = 'submit';
    submit.className = 'primary';
    submit.textContent = t('fillAndCopy');
    buttons.append(cancel, submit);
    form.append(buttons);
    dialog.append(form);
    document.body.append(dialog);
    return new Promise((resolve) => {
      const settle = (values) => {
        dialog.close();
        dialog.remove();
        resolve(values);
      };
      cancel.addEventListener('click', () => settle(null));
      dialog.addEventListener('cancel', (event) => {
        event.preventDefault();
        settle(null);
      });
      form.addEventListener('submit', (event) => {
        event.preventDefault();
        // Without a prototype, so that a field named `__proto__` is a value like any other.
        const values = Object.create(null);
        controls.forEach((input, i) => (values[fields[i].name] = input.value));
        settle(values);
      });
      dialog.showModal();
      controls[0].focus();
    });
  }

  // The clipboard API exists only on https and on this machine's own addresses; elsewhere the
  // older copy command of a selected text serves.
  async function writeClipboard(text) {
    if (navigator.clipboard && window.isSecureContext) return navigator.clipboard.writeText(text);
    const area = document.createElement('textarea');
    area.value = text;
    area.className = 'offscreen';
    document.body.append(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    if (!copied) throw new Error(t('copyFailed'));
    return undefined;
  }

  // Copies the prompt's text, filled in; answers whether anything was copied (the form can
  // be cancelled). A missing or circular include refuses with its words.
  async function copyPrompt(prompt) {
    const { pieces, fields } = agreeingFields(fillablePieces(prompt));
    let values = {};
    if (fields.length > 0) {
      values = await askForValues(prompt, fields);
      if (!values) return false;
    }
    // The asked built-ins are fields by now: the context's clipboard and selection stay unused.
    await writeClipboard(filledText(pieces, values, { now: new Date(), uuid: randomUuid(), clipboard: '', selection: '' }));
    return true;
  }

  return { copyPrompt };
})();
