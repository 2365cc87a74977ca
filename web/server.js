'use strict';

// The three requests the page makes of its server: the person's prompts, a push of changes
// (the devices' own push, so the same rules decide), and the sign-out. A session that has
// ended sends the browser to the sign-in page; any other refusal is the server's own words.

/* global randomUuid */
/* exported fetchPrompts, pushChange, signOut, changeOf, blankPrompt */

const { fetchPrompts, pushChange, signOut, changeOf, blankPrompt } = (() => {
  const PROTOCOL = 2;

  const csrfToken = () => document.querySelector('meta[name="csrf-token"]').content;

  async function refusal(response) {
    if (response.status === 401) {
      window.location.assign('/login/');
      // The page is going away; nothing after this must act on the answer.
      return new Promise(() => {});
    }
    let words = `${response.status} ${response.statusText}`;
    const type = response.headers.get('content-type') || '';
    if (type.includes('application/json')) {
      const answer = await response.json();
      if (typeof answer.error === 'string') words = answer.error;
    }
    throw new Error(words);
  }

  // Every prompt of the account, tombstones included.
  async function fetchPrompts() {
    // Asked again each time; the server answers 304 from its tag when nothing changed.
    const response = await fetch('/web/prompts', { cache: 'no-cache', credentials: 'same-origin' });
    if (!response.ok) return refusal(response);
    const answer = await response.json();
    if (answer.protocol !== PROTOCOL || !Array.isArray(answer.changes)) throw new Error(`protocol ${answer.protocol}`);
    return answer.changes;
  }

  // A change of `prompt` as read from the server, with `edits` over it: every member the
  // server gave is kept, so members a newer version adds survive an edit from here. A new
  // prompt is a change of a blank one at revision 0.
  function changeOf(prompt, edits) {
    return {
      ...prompt,
      ...edits,
      updated_at: new Date().toISOString(),
      base_revision: prompt.revision,
      operation_id: randomUuid(),
      purged: false,
    };
  }

  function blankPrompt() {
    const now = new Date().toISOString();
    return {
      id: randomUuid(),
      title: '',
      body: '',
      tags: [],
      created_at: now,
      updated_at: now,
      last_used_at: null,
      deleted_at: null,
      purged_at: null,
      conflict_of: null,
      revision: 0,
    };
  }

  async function post(path, body) {
    return fetch(path, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRF-Token': csrfToken() },
      body,
    });
  }

  // Pushes one change; answers its acknowledgement ({accepted, prompt, conflict?}).
  async function pushChange(change) {
    const response = await post('/web/sync', JSON.stringify({ changes: [change], protocol: PROTOCOL }));
    if (!response.ok) return refusal(response);
    const answer = await response.json();
    const acknowledgement = (answer.acknowledgements || []).find((item) => item.operation_id === change.operation_id);
    if (!acknowledgement) throw new Error(`no acknowledgement of ${change.operation_id}`);
    return acknowledgement;
  }

  async function signOut() {
    const response = await post('/web/logout', '');
    if (!response.ok && response.status !== 401) return refusal(response);
    window.location.assign('/login/');
    return undefined;
  }

  return { fetchPrompts, pushChange, signOut, changeOf, blankPrompt };
})();
