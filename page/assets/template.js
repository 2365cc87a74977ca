'use strict';

// Template variables: `{{name}}` in a body is filled in when the prompt is copied; `\{{`
// writes a literal `{{`. Names are letters, digits (any script, so Chinese too), `_`, `-`
// and inner spaces; spaces next to the braces are trimmed.

/* global acceptSnapshot, copyText, escapeHtml, modal, reloadDraft, render, state, t, usageOf,
  vault */
/* exported variableMarkup, copyEntry */

const { variableMarkup, copyEntry } = (() => {
  const VARIABLE = /\\\{\{|\{\{\s*([\p{L}\p{N}_-]+(?:[\p{L}\p{N}_ -]*[\p{L}\p{N}_-])?)\s*\}\}/gu;
  const BUILT_INS = ['date', 'time', 'clipboard'];

  // The distinct variable names of `body`, in order of first appearance.
  function variableNames(body) {
    const names = [];
    for (const [whole, name] of body.matchAll(VARIABLE)) {
      if (whole.startsWith('\\')) continue;
      if (!names.includes(name)) names.push(name);
    }
    return names;
  }

  // The names the user fills in: all but the built-in ones.
  function fieldNames(body) {
    return variableNames(body).filter((name) => !BUILT_INS.includes(name));
  }

  // Whether copying the body needs more than copying it: variables, or an escaped `{{`.
  function isTemplate(body) {
    return body.search(VARIABLE) >= 0;
  }

  function twoDigits(number) {
    return String(number).padStart(2, '0');
  }

  // The built-in values, in the local time of this machine.
  async function builtInValues(body) {
    const now = new Date();
    const values = {
      date: `${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}`,
      time: `${twoDigits(now.getHours())}:${twoDigits(now.getMinutes())}`,
    };
    if (variableNames(body).includes('clipboard')) values.clipboard = await navigator.clipboard.readText();
    return values;
  }

  // The body with every variable replaced by its value and every `\{{` by `{{`.
  function fillTemplate(body, values) {
    return body.replace(VARIABLE, (whole, name) => {
      if (whole.startsWith('\\')) return '{{';
      return Object.hasOwn(values, name) ? values[name] : whole;
    });
  }

  // Markup mirroring a body with its variables marked, for the layer behind the editor's
  // text area (same text, same wrapping, so the marks sit under the variables).
  function variableMarkup(body) {
    let html = '';
    let at = 0;
    for (const match of body.matchAll(VARIABLE)) {
      html += escapeHtml(body.slice(at, match.index));
      const kind = match[0].startsWith('\\') ? 'literal' : 'variable';
      html += `<mark class="${kind}">${escapeHtml(match[0])}</mark>`;
      at = match.index + match[0].length;
    }
    // A final line break needs a character after it to take up its line.
    return `${html}${escapeHtml(body.slice(at))} `;
  }

  // Asks for the prompt's variables (prefilled with the values last used for it) and resolves
  // with the filled values, or null when dismissed. Enter in any field fills and copies.
  function askForValues(entry, names) {
    const remembered = usageOf(entry.id)?.values || {};
    const fields = names
      .map(
        (name, i) =>
          `<label class="field"><span>${escapeHtml(name)}</span><input data-variable="${i}" value="${escapeHtml(
            typeof remembered[name] === 'string' ? remembered[name] : '',
          )}" autocomplete="off"></label>`,
      )
      .join('');
    const html = `<form method="dialog" class="fill-form"><h2 id="dialog-heading">${escapeHtml(t('fillTitle'))}</h2><p>${escapeHtml(
      entry.title || t('untitled'),
    )}</p>${fields}<div class="buttons"><button type="button" data-choice="cancel">${escapeHtml(
      t('cancel'),
    )}</button><button type="submit" class="primary" data-choice="fill">${escapeHtml(t('fillAndCopy'))}</button></div></form>`;
    return modal(html, {
      className: 'dialog fill-dialog',
      dismissed: null,
      wire: (dialog, settle) => {
        dialog.querySelector('[data-choice="cancel"]').addEventListener('click', () => settle(null));
        dialog.querySelector('form').addEventListener('submit', (event) => {
          event.preventDefault();
          const values = {};
          for (const input of dialog.querySelectorAll('[data-variable]')) values[names[Number(input.dataset.variable)]] = input.value;
          settle(values);
        });
        // The first field is ready to type over once the dialog is open.
        setTimeout(() => dialog.querySelector('[data-variable]')?.select(), 0);
      },
    });
  }

  // Copies an entry's body: at once when it has nothing to fill, else after the form. The use
  // is recorded (with the values filled in) so the order and the next form remember it.
  // Answers whether anything was copied (the form can be cancelled).
  async function copyEntry(entry) {
    let text = entry.body;
    let values;
    if (isTemplate(entry.body)) {
      const names = fieldNames(entry.body);
      if (names.length > 0) {
        values = await askForValues(entry, names);
        if (!values) return false;
      }
      text = fillTemplate(entry.body, { ...(await builtInValues(entry.body)), ...(values || {}) });
    }
    await copyText(text);
    if (!entry.id) return true;
    const payload = values ? { id: entry.id, values } : { id: entry.id };
    acceptSnapshot(await vault('touch', payload));
    if (!state.dirty) {
      reloadDraft();
      render();
    }
    return true;
  }

  return { variableMarkup, copyEntry };
})();
