'use strict';

// The one escaping both pages use wherever they make markup from text: a title, a tag or a
// search's highlighted piece must never become markup of its own.

/* exported escapeHtml */

const escapeHtml = (() => {
  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
  return (value) => String(value).replace(/[&<>"']/g, (c) => ESCAPES[c]);
})();
