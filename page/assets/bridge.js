'use strict';

// The bridge to the core: one JSON text per call; the answer is JSON text, a failure is the
// core's message.

/* global state, withEntryChanges */
/* exported errorText, vault, takeFirstSnapshot, shell */

const { errorText, vault, takeFirstSnapshot, shell } = (() => {
  const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

  function wellFormed(text) {
    return typeof text.toWellFormed === 'function' ? text.toWellFormed() : text.replace(LONE_SURROGATE, '\uFFFD');
  }

  // JSON.stringify writes a lone surrogate as an escape, which the core's reader refuses, so
  // every text (keys included) is made well-formed before it is serialised.
  function wellFormedValue(value) {
    if (typeof value === 'string') return wellFormed(value);
    if (Array.isArray(value)) return value.map(wellFormedValue);
    if (value && typeof value === 'object') {
      const copy = {};
      for (const key of Object.keys(value)) copy[wellFormed(key)] = wellFormedValue(value[key]);
      return copy;
    }
    return value;
  }

  function errorText(error) {
    if (error instanceof Error) return error.message;
    return String(error);
  }

  async function post(handler, action, payload, held) {
    const message = { action };
    if (payload !== undefined) message.payload = wellFormedValue(payload);
    if (held !== undefined) message.held = held;
    const answer = await window.webkit.messageHandlers[handler].postMessage(JSON.stringify(message));
    return typeof answer === 'string' ? JSON.parse(answer) : answer;
  }

  // Every call names the snapshot the page holds: a snapshot answer then carries only the
  // entries changed since (`entry_changes`), and the page makes it whole from that snapshot.
  async function vault(action, payload) {
    const held = state.snapshot;
    const answer = await post('vault', action, payload, held ? held.ticket : undefined);
    return answer && answer.entry_changes ? withEntryChanges(held, answer) : answer;
  }

  // The first snapshot is asked for as soon as the bridge exists: the core answers while the
  // page's other scripts load and run, and `start` takes the answer (or the failure, which it
  // shows). The handled copy only keeps an early failure from counting as unhandled.
  let firstSnapshot = post('vault', 'snapshot');
  firstSnapshot.catch(() => {});

  // The first snapshot's answer, once: later callers get null and ask again.
  function takeFirstSnapshot() {
    const asked = firstSnapshot;
    firstSnapshot = null;
    return asked;
  }

  function shell(action, payload) {
    return post('shell', action, payload);
  }

  return { errorText, vault, takeFirstSnapshot, shell };
})();
