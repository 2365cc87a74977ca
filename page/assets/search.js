'use strict';

// Finding prompts: the list's order, the search query (words that must all match, `#tag`
// filters), matching by folded text and by pinyin, ranking and the highlighted pieces.
// Uses PINYIN_TABLE (pinyin.js).

/* global PINYIN_TABLE, escapeHtml, madeFrom, state */
/* exported searchIndex, prepareSearch, whenSearchPrepared, whenSearched, parseQuery, tagFilter, ORDERS,
  currentOrder, usageOf, pinnedIds, orderedEntries, sortedEntries, visibleEntries, matchRanges,
  markedHtml, bodyExcerpt */

const {
  searchIndex, prepareSearch, whenSearchPrepared, whenSearched, parseQuery, tagFilter, ORDERS,
  currentOrder, usageOf, pinnedIds, orderedEntries, sortedEntries, visibleEntries, matchRanges,
  markedHtml, bodyExcerpt,
} = (() => {
  // Full-width and half-width forms alike (ＡＢＣ１ is abc1), any case.
  function fold(text) {
    return text.normalize('NFKC').toLowerCase();
  }

  const HAN = /\p{Script=Han}/u;
  // Readings by code point, from the first character of the table to its last (a search asks
  // for every character of a title it walks: an array is read faster than a map is).
  let readings = null;
  let firstReadable = 0;

  // Character (by its code point) → its toneless readings, built from the table on first use.
  function readingsOf(code) {
    if (!readings) {
      const byCode = new Map();
      for (const word of PINYIN_TABLE.split(' ')) {
        const syllable = word.match(/^[a-z]+/)[0];
        for (const han of word.slice(syllable.length)) {
          const key = han.codePointAt(0);
          const known = byCode.get(key);
          if (known) known.push(syllable);
          else byCode.set(key, [syllable]);
        }
      }
      firstReadable = Math.min(...byCode.keys());
      readings = new Array(Math.max(...byCode.keys()) - firstReadable + 1).fill(null);
      for (const [code, syllables] of byCode) readings[code - firstReadable] = syllables;
    }
    // Read within the array only: a read outside it is a slow look-up by name.
    const at = code - firstReadable;
    return at >= 0 && at < readings.length ? readings[at] : null;
  }

  // The bit of a lower-case latin letter in a set of 26.
  function letterBit(text) {
    return 1 << (text.charCodeAt(0) - 97);
  }

  // How many UTF-16 units the character of code point `code` takes.
  function characterLength(code) {
    return code > 0xffff ? 2 : 1;
  }

  // What pinyin can reach of a text: the letters its Chinese characters' readings start with
  // (`initials`, a set of letter bits), which a pinyin match must start on, and the text
  // `folded`, which gives the other characters' forms. Null for text without Chinese
  // characters, which pinyin cannot reach.
  function pinyinPieces(text, folded) {
    if (!HAN.test(text)) return null;
    let initials = 0;
    for (let i = 0; i < text.length; ) {
      const code = text.codePointAt(i);
      for (const reading of readingsOf(code) || []) initials |= letterBit(reading);
      i += characterLength(code);
    }
    return { text, initials, folded };
  }

  // Whether `word` from position `at` on is the start of `text` (or all of it).
  function startsFrom(text, word, at) {
    const length = word.length - at;
    if (length > text.length) return false;
    for (let i = 0; i < length; i += 1) if (text.charCodeAt(i) !== word.charCodeAt(at + i)) return false;
    return true;
  }

  // What a character without a reading is typed as: its folded form. Where folding the whole
  // text kept its length, that stands where the character stood; otherwise the character is
  // folded alone.
  function foldedCharacter(pieces, i, next) {
    if (pieces.folded.length === pieces.text.length) return pieces.folded.slice(i, next);
    return fold(pieces.text.slice(i, next));
  }

  // Where `word` (lower-case latin letters) is typed in pinyin from the character at `i` of the
  // text on: each Chinese character by its whole reading or its initial, the last one also by
  // the start of its reading, any other character as itself. Returns the index after the last
  // character used, or -1.
  function pinyinFrom(pieces, i, word, at) {
    if (at === word.length) return i;
    const text = pieces.text;
    if (i >= text.length) return -1;
    const code = text.codePointAt(i);
    const next = i + characterLength(code);
    const han = readingsOf(code);
    if (!han) {
      const own = foldedCharacter(pieces, i, next);
      return own !== '' && word.startsWith(own, at) ? pinyinFrom(pieces, next, word, at + own.length) : -1;
    }
    for (const reading of han) {
      if (reading.charCodeAt(0) !== word.charCodeAt(at)) continue;
      if (startsFrom(reading, word, at)) return next;
      if (word.startsWith(reading, at)) {
        const end = pinyinFrom(pieces, next, word, at + reading.length);
        if (end >= 0) return end;
      }
      const end = pinyinFrom(pieces, next, word, at + 1);
      if (end >= 0) return end;
    }
    return -1;
  }

  const LATIN_WORD = /^[a-z]+$/;

  // The original text's range [from, to) that `word` names in pinyin over the text's pieces
  // (`pinyinPieces`), or null. A match starts on a Chinese character, so that short latin
  // words do not wander into syllables.
  function pinyinMatch(pieces, word) {
    if (!pieces || !LATIN_WORD.test(word) || (pieces.initials & letterBit(word)) === 0) return null;
    const text = pieces.text;
    const first = word.charCodeAt(0);
    for (let i = 0; i < text.length; ) {
      const code = text.codePointAt(i);
      const han = readingsOf(code);
      if (han && han.some((reading) => reading.charCodeAt(0) === first)) {
        const end = pinyinFrom(pieces, i, word, 0);
        if (end > i) return [i, end];
      }
      i += characterLength(code);
    }
    return null;
  }

  // ─── ruling bodies out ───────────────────────────────────────────────────────────────────

  // Which characters, and pairs of neighbouring characters, a long folded body holds: each
  // sets one bit (by a hash) of 1,024. A word that needs a bit its body lacks cannot be in it,
  // so a search skips that body's scan; bits shared by chance only cost a scan. Shorter bodies
  // are scanned as they are. Made after a snapshot's texts are folded (`prepareSearch`): a
  // body not signed yet is scanned.
  const SIGNATURE_WORDS = 32;
  const SIGNED_FROM = 256;

  function signatureBit(key) {
    return Math.imul(key, 0x9e3779b1) >>> 22;
  }

  // The bits of `text`: one per character, one per pair of neighbours (keys apart from any
  // character's).
  function signature(text) {
    const bits = new Uint32Array(SIGNATURE_WORDS);
    let previous = -1;
    for (let i = 0; i < text.length; i += 1) {
      const code = text.charCodeAt(i);
      let bit = signatureBit(code);
      bits[bit >>> 5] |= 1 << (bit & 31);
      if (previous >= 0) {
        bit = signatureBit((previous << 16) | code | 0x10000000);
        bits[bit >>> 5] |= 1 << (bit & 31);
      }
      previous = code;
    }
    return bits;
  }

  function bodySignature(body) {
    return body.length < SIGNED_FROM ? null : signature(body);
  }

  // The bits a body holding `word` has, as pairs of [word of the set, mask]; made once per word.
  const wordSignatures = new Map();
  const WORD_SIGNATURES_KEPT = 256;

  function wordSignature(word) {
    let pairs = wordSignatures.get(word);
    if (pairs) return pairs;
    pairs = [];
    signature(word).forEach((mask, at) => {
      if (mask !== 0) pairs.push(at, mask | 0);
    });
    if (wordSignatures.size >= WORD_SIGNATURES_KEPT) wordSignatures.clear();
    wordSignatures.set(word, pairs);
    return pairs;
  }

  // Where the folded body first holds `word` from `from` on, or -1: ruled out by the signature
  // where it can be, else looked for.
  function bodyIndexOf(index, word, from) {
    const bits = index.bodyBits;
    if (bits) {
      const pairs = wordSignature(word);
      for (let i = 0; i < pairs.length; i += 2) if ((bits[pairs[i]] & pairs[i + 1]) !== pairs[i + 1]) return -1;
    }
    return index.body.indexOf(word, from);
  }

  // What a search needs of an entry, by id. Each snapshot starts a new map and takes over
  // from the last one every entry whose title, body and tags did not change, so a save folds
  // again only the prompt it changed.
  let searchIndexes = new Map();
  let previousIndexes = new Map();

  function sameTexts(a, b) {
    return a.title === b.title && a.body === b.body && a.tags.length === b.tags.length && a.tags.every((tag, i) => tag === b.tags[i]);
  }

  // A tag folded and its pinyin pieces, by the tag as written: a library names few tags many
  // times, so each is prepared once and its entries share it.
  const preparedTags = new Map();

  function preparedTag(tag) {
    let prepared = preparedTags.get(tag);
    if (prepared === undefined) {
      const text = fold(tag);
      prepared = { text, pieces: pinyinPieces(tag, text) };
      preparedTags.set(tag, prepared);
    }
    return prepared;
  }

  function searchIndex(entry) {
    let index = searchIndexes.get(entry.id);
    if (index !== undefined && index.entry === entry) return index;
    index = previousIndexes.get(entry.id);
    if (index === undefined || !sameTexts(index.entry, entry)) {
      const tags = entry.tags.map(preparedTag);
      const title = fold(entry.title);
      index = {
        title,
        tags: tags.map((tag) => tag.text),
        body: fold(entry.body),
        // Not signed yet; null for a body too short to be worth it.
        bodyBits: undefined,
        titlePieces: pinyinPieces(entry.title, title),
        tagPieces: tags.map((tag) => tag.pieces),
        latinWords: null,
      };
    }
    // The texts of the snapshot shown: the last one's can go.
    index.entry = entry;
    searchIndexes.set(entry.id, index);
    return index;
  }

  // A new snapshot arrived: what was folded for the last one is only offered again. When the
  // last one was not folded whole (snapshots in quick succession), what the one before it had
  // folded stays on offer too, or each new snapshot would start again from nothing.
  function startSearchIndexes() {
    if (previousIndexes.size === 0) previousIndexes = searchIndexes;
    else for (const [id, index] of searchIndexes) previousIndexes.set(id, index);
    searchIndexes = new Map();
  }

  // Every entry of the snapshot shown has its index: nothing of the last one is needed.
  function searchIndexesComplete() {
    previousIndexes = new Map();
  }

  // Folding a large library takes longer than a frame, so it is done in short slices between
  // frames once a snapshot is shown, and the first key typed finds it done. The first slice
  // waits for the frame that shows the snapshot (a hidden window draws no frames: then it
  // waits a little). Both pages prepare their snapshots this way.
  const PREPARE_SLICE_MS = 8;
  const PREPARE_START_MS = 100;
  // How long after a search the signing of bodies waits.
  const SIGN_AFTER_KEYS_MS = 1000;
  // Entries a search still folds itself rather than wait for the slices: a few frames' worth.
  const SEARCH_FOLDS_AT_ONCE = 2000;
  let preparing = { snapshot: null, next: 0, done: [] };

  // Starts preparing `snapshot`, the one `state` now shows; what the last one folded is offered.
  function prepareSearch(snapshot) {
    startSearchIndexes();
    // A search waiting for the last snapshot waits for this one.
    const run = { snapshot, next: 0, done: preparing.done };
    preparing = run;
    const slice = () => {
      if (preparing !== run || state.snapshot !== snapshot) return;
      const end = performance.now() + PREPARE_SLICE_MS;
      const entries = snapshot.entries;
      while (run.next < entries.length && performance.now() < end) searchIndex(entries[run.next++]);
      if (run.next < entries.length) {
        nextTask(slice);
        return;
      }
      searchIndexesComplete();
      nextTask(layOut);
    };
    // Then the list shown is laid out for searching, and a search waiting runs.
    const layOut = () => {
      if (preparing !== run || state.snapshot !== snapshot) return;
      if (!layOutList(shownList(), performance.now() + PREPARE_SLICE_MS)) {
        nextTask(layOut);
        return;
      }
      for (const callback of run.done.splice(0)) callback();
      nextTask(sign);
    };
    // Then the long bodies are signed, while no one types: signing all of a large library takes
    // longer than its folding, and a key is worth more than a search after it.
    let signed = 0;
    const sign = () => {
      if (preparing !== run || state.snapshot !== snapshot) return;
      const quiet = performance.now() - lastSearchAt;
      if (quiet < SIGN_AFTER_KEYS_MS) {
        setTimeout(sign, SIGN_AFTER_KEYS_MS - quiet);
        return;
      }
      const end = performance.now() + PREPARE_SLICE_MS;
      const entries = snapshot.entries;
      while (signed < entries.length && performance.now() < end) {
        const index = searchIndex(entries[signed++]);
        if (index.bodyBits === undefined) index.bodyBits = bodySignature(index.body);
      }
      if (signed < entries.length) nextTask(sign);
    };
    let started = false;
    const start = () => {
      if (started) return;
      started = true;
      nextTask(slice);
    };
    requestAnimationFrame(start);
    setTimeout(start, PREPARE_START_MS);
  }

  // How many entries of the snapshot shown are not folded yet.
  function unpreparedCount() {
    if (preparing.snapshot !== state.snapshot || !state.snapshot) return 0;
    return state.snapshot.entries.length - preparing.next;
  }

  // Runs a search's `render` once the snapshot's texts are folded. A few left are folded by the
  // search itself; a large library's rest would be one long task under the key, so the list
  // follows when the slices are done, and the search box takes keys meanwhile. Only the last
  // search typed is worth its render.
  function whenSearchPrepared(render) {
    if (unpreparedCount() <= SEARCH_FOLDS_AT_ONCE) {
      preparing.done = [];
      render();
    } else {
      preparing.done = [render];
    }
  }

  // The query's words and `#tag` filters (`#"two words"` for a tag with spaces), folded.
  function parseQuery(query) {
    const words = [];
    const tags = [];
    for (const [, quoted, tag, word] of query.matchAll(/#"([^"]*)"?|#(\S+)|(\S+)/g)) {
      const filter = quoted !== undefined ? quoted : tag;
      if (filter !== undefined) {
        if (filter.trim() !== '') tags.push(fold(filter.trim()));
      } else {
        words.push(fold(word));
      }
    }
    return { words, tags };
  }

  // The text that applies a tag filter for `tag`.
  function tagFilter(tag) {
    return /\s|"/.test(tag) ? `#"${tag.replace(/"/g, '')}"` : `#${tag}`;
  }

  const RANK_TITLE = 0;
  const RANK_TAG = 1;
  const RANK_BODY = 2;

  // ─── forgiving a typo ────────────────────────────────────────────────────────────────────

  // Below every exact match, whatever the other words' places.
  const RANK_FORGIVEN = 100;
  const FORGIVABLE_WORD = /^[a-z]{3,}$/;

  // Whether `a` becomes `b` by one letter changed, added, dropped, or two neighbours swapped.
  function oneEditApart(a, b) {
    if (Math.abs(a.length - b.length) > 1) return false;
    let i = 0;
    while (i < a.length && i < b.length && a[i] === b[i]) i += 1;
    if (a.length > b.length) return a.slice(i + 1) === b.slice(i);
    if (a.length < b.length) return a.slice(i) === b.slice(i + 1);
    if (i === a.length) return true;
    return a.slice(i + 1) === b.slice(i + 1) || (a[i] === b[i + 1] && a[i + 1] === b[i] && a.slice(i + 2) === b.slice(i + 2));
  }

  // Whether `token` starts with `word` give or take one typo.
  function nearlyStarts(token, word) {
    if (token.length < word.length - 1) return false;
    const lengths = token.length === word.length - 1 ? [token.length] : [word.length, word.length + 1];
    return lengths.some((length) => length <= token.length && oneEditApart(word, token.slice(0, length)));
  }

  // The Latin words of an entry's title and tags, found by the first search that asks. Titles
  // and tags only: the bodies are too long to look through this way on every key.
  function latinWords(index) {
    index.latinWords ??= [index.title, ...index.tags].flatMap((text) => text.match(/[a-z]+/g) || []);
    return index.latinWords;
  }

  // ─── the list's texts laid out for searching ─────────────────────────────────────────────

  // A search reads the same few texts of every entry of the list on every key. Read one entry at
  // a time, they lie scattered over the heap and a large library's search waits on memory more
  // than it compares. So once per list they are laid out together: the folded titles as one
  // string (with where each starts), which a word is looked for in at once; each title's pinyin
  // initials as one number; and each entry's tags as numbers naming the list's distinct tags,
  // which a word is matched against once. The entries are named by their place in the list.
  //
  // Laying out a large list takes longer than a frame, so it is done by a builder a slice at a
  // time when a snapshot has been prepared, and finished at once by a search that comes first.
  const LAY_OUT_STEP = 512;

  function columnsBuilder(entries) {
    const count = entries.length;
    const indexes = new Array(count);
    const titles = new Array(count);
    const titleStarts = new Int32Array(count + 1);
    const titleInitials = new Int32Array(count);
    const tagStarts = new Int32Array(count + 1);
    const tagIds = [];
    const tags = [];
    const tagIdOf = new Map();
    let next = 0;
    let at = 0;
    // Lays out entries until `deadline` (a `performance.now()` time); true once all are.
    const layOut = (deadline) => {
      while (next < count && performance.now() < deadline) {
        for (const end = Math.min(count, next + LAY_OUT_STEP); next < end; next += 1) {
          const index = searchIndex(entries[next]);
          indexes[next] = index;
          titles[next] = index.title;
          titleStarts[next] = at;
          at += index.title.length + 1;
          titleInitials[next] = index.titlePieces ? index.titlePieces.initials : 0;
          for (const tag of entries[next].tags) {
            let id = tagIdOf.get(tag);
            if (id === undefined) {
              id = tags.length;
              tagIdOf.set(tag, id);
              tags.push(preparedTag(tag));
            }
            tagIds.push(id);
          }
          tagStarts[next + 1] = tagIds.length;
        }
      }
      return next === count;
    };
    const columns = () => {
      titleStarts[count] = at;
      return {
        indexes,
        titles: titles.join('\n'),
        titleStarts,
        titleInitials,
        tags,
        tagIds: Int32Array.from(tagIds),
        tagStarts,
        all: Int32Array.from(indexes, (index, i) => i),
        bodyPlaces: new Map(),
      };
    };
    return { layOut, columns };
  }

  // Lays out the list's texts until `deadline`; true once they are (`list.columns`).
  function layOutList(list, deadline) {
    if (list.columns !== null) return true;
    list.builder ??= columnsBuilder(list.inView);
    if (!list.builder.layOut(deadline)) return false;
    list.columns = list.builder.columns();
    list.builder = null;
    return true;
  }

  // Where words were first found in the list's bodies: by word, an array by place in the list
  // of a position, NOT_IN_BODY, or UNKNOWN (not looked for yet). Kept for the list shown, across
  // its searches: a word typed on is looked for only from where its start was, and not at all in
  // a body its start is not in, whichever earlier search looked; a body is only looked at once a
  // word missed its title and tags, and then the start is looked for too, as it costs no more
  // than the longer word and serves every word that grows from it.
  const UNKNOWN = -1;
  const NOT_IN_BODY = 0x7fffffff;
  const BODY_WORDS_KEPT = 32;

  function bodyPlaces(columns, word) {
    let places = columns.bodyPlaces.get(word);
    if (places === undefined) {
      if (columns.bodyPlaces.size >= BODY_WORDS_KEPT) columns.bodyPlaces.delete(columns.bodyPlaces.keys().next().value);
      places = new Int32Array(columns.indexes.length).fill(UNKNOWN);
      columns.bodyPlaces.set(word, places);
    }
    return places;
  }

  // Where the body of the entry at `at` first holds `word` from `from` on, or NOT_IN_BODY.
  function bodyFind(columns, at, word, from) {
    const found = bodyIndexOf(columns.indexes[at], word, from);
    return found < 0 ? NOT_IN_BODY : found;
  }

  // Where the body of the entry at `at` first holds the word of `look` (`bodyPlaces`), looked
  // for once.
  function bodyPlace(columns, at, look) {
    const known = look.places[at];
    if (known !== UNKNOWN) return known;
    let from = 0;
    if (look.start !== null) {
      from = look.start.places[at];
      if (from === UNKNOWN) from = look.start.places[at] = bodyFind(columns, at, look.start.word, 0);
    }
    const place = from === NOT_IN_BODY ? NOT_IN_BODY : bodyFind(columns, at, look.word, from);
    look.places[at] = place;
    return place;
  }

  // Which entries' titles hold `word`, looked for in the titles laid end to end. A word holds no
  // line break (the query is split at white space), so no place found runs into the next title.
  function titlesHolding(columns, word) {
    const { titles, titleStarts } = columns;
    const holds = new Uint8Array(columns.indexes.length);
    let entry = 0;
    for (let found = titles.indexOf(word); found >= 0; found = titles.indexOf(word, titleStarts[entry + 1])) {
      while (titleStarts[entry + 1] <= found) entry += 1;
      holds[entry] = 1;
    }
    return holds;
  }

  // What a search needs to know of `word` before it looks at any entry: the titles and the
  // list's tags that hold it (as written or by pinyin), the letter a pinyin match of it starts
  // on, whether it may be forgiven a typo, and where it and the earlier word it grew from
  // (`start`, or null) are known to be in the bodies.
  function wordLook(columns, word, start) {
    return {
      word,
      places: bodyPlaces(columns, word),
      start: start === null ? null : { word: start, places: bodyPlaces(columns, start) },
      titles: titlesHolding(columns, word),
      tags: Uint8Array.from(columns.tags, (tag) => (tag.text.includes(word) || pinyinMatch(tag.pieces, word) ? 1 : 0)),
      initial: LATIN_WORD.test(word) ? letterBit(word) : 0,
      forgivable: FORGIVABLE_WORD.test(word),
    };
  }

  // Which of the list's tags a `#tag` filter takes: as written or by its pinyin, as a plain word.
  function tagsTaking(columns, filter) {
    return Uint8Array.from(columns.tags, (tag) => (tag.text === filter || pinyinMatch(tag.pieces, filter) ? 1 : 0));
  }

  // Whether the entry at `at` has a tag each filter (`tagsTaking`) takes.
  function hasTags(columns, at, filters) {
    const { tagIds, tagStarts } = columns;
    for (const takes of filters) {
      let t = tagStarts[at];
      while (t < tagStarts[at + 1] && takes[tagIds[t]] === 0) t += 1;
      if (t === tagStarts[at + 1]) return false;
    }
    return true;
  }

  // Where the word of `look` is found in the entry at `at`: title, tag, body, or only with a
  // typo forgiven (lower is better); null when it is not.
  function wordRank(columns, at, look) {
    if (look.titles[at] === 1) return RANK_TITLE;
    if ((columns.titleInitials[at] & look.initial) !== 0 && pinyinMatch(columns.indexes[at].titlePieces, look.word)) return RANK_TITLE;
    for (let t = columns.tagStarts[at]; t < columns.tagStarts[at + 1]; t += 1) if (look.tags[columns.tagIds[t]] === 1) return RANK_TAG;
    if (bodyPlace(columns, at, look) !== NOT_IN_BODY) return RANK_BODY;
    if (look.forgivable && latinWords(columns.indexes[at]).some((token) => nearlyStarts(token, look.word))) return RANK_FORGIVEN;
    return null;
  }

  // ─── order ───────────────────────────────────────────────────────────────────────────────

  const ORDERS = ['used', 'edited', 'title', 'created'];
  // Made when a list is first ordered by title: Chinese collation is a large part of ICU's data,
  // which a page ordered otherwise never touches.
  let titleCollator = null;
  let orderedCache = { snapshot: null, order: null, entries: [] };

  function currentOrder() {
    const order = state.snapshot && state.snapshot.order;
    return ORDERS.includes(order) ? order : 'used';
  }

  function usageOf(id) {
    const usage = state.snapshot && state.snapshot.usage;
    return (usage && usage[id]) || null;
  }

  // Made once per snapshot: every row asks.
  const pinnedSets = new WeakMap();

  function pinnedIds() {
    const snapshot = state.snapshot;
    if (!snapshot) return new Set();
    let pinned = pinnedSets.get(snapshot);
    if (!pinned) {
      pinned = new Set(Array.isArray(snapshot.pinned) ? snapshot.pinned : []);
      pinnedSets.set(snapshot, pinned);
    }
    return pinned;
  }

  // Newer text timestamps first; a missing one last.
  function newerFirst(a, b) {
    if (a === b) return 0;
    if (!a) return 1;
    if (!b) return -1;
    return a < b ? 1 : -1;
  }

  // Each order as the keys it compares, read once per entry before the sort (a large library's
  // sort compares each entry many times), and how two entries' keys compare.
  const ORDERS_BY = {
    used: {
      keys: (entry) => [usageOf(entry.id)?.last_used_at, entry.updated_at],
      compare: (a, b) => newerFirst(a[0], b[0]) || newerFirst(a[1], b[1]),
    },
    edited: { keys: (entry) => [entry.updated_at], compare: (a, b) => newerFirst(a[0], b[0]) },
    created: { keys: (entry) => [entry.created_at], compare: (a, b) => newerFirst(a[0], b[0]) },
    title: {
      keys: (entry) => [entry.title],
      compare: ([a], [b]) => {
        if (!a || !b) return (a ? 0 : 1) - (b ? 0 : 1);
        titleCollator ??= new Intl.Collator(['zh-Hans-CN', 'en'], { numeric: true, sensitivity: 'base' });
        return titleCollator.compare(a, b);
      },
    },
  };

  // How two entries compare in the chosen order: pinned ones first, then by the order's keys,
  // then by id, so that no two compare equal and a list can be ordered piece by piece.
  function orderRows(order) {
    const pinned = pinnedIds();
    const { keys, compare } = ORDERS_BY[order];
    return {
      row: (entry) => ({ entry, pinned: pinned.has(entry.id), keys: keys(entry) }),
      before: (a, b) =>
        b.pinned - a.pinned || compare(a.keys, b.keys) || (a.entry.id < b.entry.id ? -1 : a.entry.id > b.entry.id ? 1 : 0),
    };
  }

  // The ids whose place may differ from `held`'s order to `after`'s: the entries the answer
  // changed or removed (`touched`), and those whose pin or last use changed.
  function movedIds(held, after, touched) {
    const moved = new Set(touched);
    const pinsBefore = new Set(held.pinned);
    const pinsAfter = new Set(after.pinned);
    for (const id of pinsBefore) if (!pinsAfter.has(id)) moved.add(id);
    for (const id of pinsAfter) if (!pinsBefore.has(id)) moved.add(id);
    const usedBefore = held.usage || {};
    const usedAfter = after.usage || {};
    const lastUse = (usage, id) => (Object.hasOwn(usage, id) ? usage[id].last_used_at : undefined);
    for (const usage of [usedBefore, usedAfter]) {
      for (const id of Object.keys(usage)) if (lastUse(usedBefore, id) !== lastUse(usedAfter, id)) moved.add(id);
    }
    return moved;
  }

  // A large library's sort takes longer than a frame; after a change of a few entries the held
  // order is kept and only those are placed again.
  function reordered(snapshot, order, madeFrom) {
    const moved = movedIds(madeFrom.held, snapshot, madeFrom.touched);
    if (moved.size * 8 > snapshot.entries.length) return null;
    const { row, before } = orderRows(order);
    const entries = orderedCache.entries.filter((entry) => !moved.has(entry.id));
    for (const entry of snapshot.entries) {
      if (!moved.has(entry.id)) continue;
      const placed = row(entry);
      let low = 0;
      let high = entries.length;
      while (low < high) {
        const middle = (low + high) >> 1;
        if (before(row(entries[middle]), placed) < 0) low = middle + 1;
        else high = middle;
      }
      entries.splice(low, 0, entry);
    }
    return entries;
  }

  // The snapshot's entries in the chosen order; kept until either changes.
  function orderedEntries() {
    const snapshot = state.snapshot;
    const order = currentOrder();
    if (orderedCache.snapshot === snapshot && orderedCache.order === order) return orderedCache.entries;
    const from = madeFrom.get(snapshot);
    let entries = from && orderedCache.snapshot === from.held && orderedCache.order === order ? reordered(snapshot, order, from) : null;
    if (!entries) entries = sortedEntries(snapshot.entries, order);
    orderedCache = { snapshot, order, entries };
    return entries;
  }

  // `entries` sorted whole in `order`, nothing carried over.
  function sortedEntries(entries, order) {
    const { row, before } = orderRows(order);
    return entries
      .map(row)
      .sort(before)
      .map((sorted) => sorted.entry);
  }

  // Whether every entry that `next` finds is among those `previous` found: each earlier word
  // grew (or stayed) and earlier tag filters stay, as when the user types on. A word that grows
  // into one long enough to be forgiven a typo may find entries its start did not.
  function narrows(previous, next) {
    return (
      previous.words.every((word, i) => i < next.words.length && grewFrom(next.words[i], word)) &&
      previous.tags.every((tag) => next.tags.includes(tag))
    );
  }

  function grewFrom(word, start) {
    return word === start || (word.startsWith(start) && (FORGIVABLE_WORD.test(start) || !FORGIVABLE_WORD.test(word)));
  }

  // The list shown (the same ordered entries and view): its entries in view, their prepared
  // texts, and the searches made in it, newest last: typing on searches only what the closest
  // earlier query found, and a query met again (keys taken back) is answered from memory.
  const SEARCHES_KEPT = 32;
  let searches = { entries: null, view: null, inView: null, builder: null, columns: null, done: [] };

  // The list shown, kept while its ordered entries and view stay: a new one starts afresh.
  function shownList() {
    const view = state.view;
    const ordered = orderedEntries();
    const inView = (entry) =>
      !entry.purged_at && (view === 'trash' ? entry.deleted_at : !entry.deleted_at) && (view !== 'conflicts' || entry.conflict_of);
    if (searches.entries !== ordered || searches.view !== view) {
      searches = { entries: ordered, view, inView: ordered.filter(inView), builder: null, columns: null, done: [] };
    }
    return searches;
  }

  function queryKey(parsed) {
    return JSON.stringify([parsed.words, parsed.tags]);
  }

  // The search the query shown asks of the list shown: its list when known (`shown`), else the
  // prepared texts it has to look through (`candidates`).
  function searchPlan() {
    const parsed = parseQuery(state.query);
    shownList();
    if (parsed.words.length === 0 && parsed.tags.length === 0) return { shown: searches.inView };
    const key = queryKey(parsed);
    const met = searches.done.find((search) => search.key === key);
    if (met) return { shown: met.shown };
    // Searches read the list's texts as laid out once per list rather than per key.
    layOutList(searches, Infinity);
    const columns = searches.columns;
    let base = null;
    for (const search of searches.done) {
      if (narrows(search.parsed, parsed) && search.found.length < (base ? base.found : columns.all).length) base = search;
    }
    const candidates = base ? base.found : columns.all;
    // A word met again keeps where the narrowed search found it; any other is looked for, a
    // word grown from the narrowed search's one knowing where that is in the bodies.
    const starts = parsed.words.map((word, i) => (base && i < base.parsed.words.length ? base.parsed.words[i] : null));
    // The base's entries have its tags; only filters it lacks are checked.
    const sameTags = base !== null && parsed.tags.every((tag) => base.parsed.tags.includes(tag));
    return {
      list: searches,
      key,
      parsed,
      candidates,
      sameRanks: parsed.words.map((word, i) => (starts[i] === word ? base.wordRanks[i] : null)),
      looks: parsed.words.map((word, i) => (starts[i] === word ? null : wordLook(columns, word, starts[i]))),
      tagFilters: sameTags ? [] : parsed.tags.map((tag) => tagsTaking(columns, tag)),
      next: 0,
      count: 0,
      found: new Int32Array(candidates.length),
      ranks: new Int32Array(candidates.length),
      wordRanks: parsed.words.map(() => new Uint8Array(candidates.length)),
    };
  }

  // Matches the plan's candidates from `next` up to `end`. An entry's rank is the sum over the
  // words of where each was found, and it is found when every word and tag filter is.
  function searchOn(plan, end) {
    const { candidates, sameRanks, looks, found, ranks, wordRanks } = plan;
    const columns = plan.list.columns;
    const words = looks.length;
    for (; plan.next < end; plan.next += 1) {
      const at = candidates[plan.next];
      if (!hasTags(columns, at, plan.tagFilters)) continue;
      const slot = plan.count;
      let rank = 0;
      let w = 0;
      for (; w < words; w += 1) {
        const place = looks[w] === null ? sameRanks[w][plan.next] : wordRank(columns, at, looks[w]);
        if (place === null) break;
        rank += place;
        wordRanks[w][slot] = place;
      }
      if (w < words) continue;
      found[slot] = at;
      ranks[slot] = rank;
      plan.count += 1;
    }
  }

  // The plan searched whole: its list, kept among the list's searches.
  function searchDone(plan) {
    const count = plan.count;
    const found = plan.found.slice(0, count);
    // Candidates keep the chosen order, and a stable placing keeps it among equal ranks.
    const shown = rankedEntries(plan.list.inView, found, plan.ranks.subarray(0, count));
    plan.list.done.push({
      key: plan.key,
      parsed: plan.parsed,
      found,
      shown,
      wordRanks: plan.wordRanks.map((places) => places.slice(0, count)),
    });
    if (plan.list.done.length > SEARCHES_KEPT) plan.list.done.shift();
    return shown;
  }

  // The rows of the current view: in order, or by rank and then in order while searching. The
  // list is the one kept for the view or the search: callers only read it.
  function visibleEntries() {
    const plan = searchPlan();
    if (plan.shown) return plan.shown;
    searchOn(plan, plan.candidates.length);
    return searchDone(plan);
  }

  // A search through a large library takes longer than a frame: it runs in slices, between
  // which the box takes keys, and a search overtaken by the next key is dropped. A slice stays
  // well under a long task (50 ms) yet seldom gives way to a frame in which nothing changed.
  const SEARCH_SLICE_MS = 24;
  const SEARCH_STEP = 256;
  let searching = null;
  let lastSearchAt = -Infinity;

  // Runs `then` once the list for the query shown is known: at once when it is, else after the
  // slices that find it. A new list (snapshot, order or view) starts the search again.
  function whenSearched(then) {
    lastSearchAt = performance.now();
    const plan = searchPlan();
    if (plan.shown) {
      searching = null;
      then();
      return;
    }
    const run = { plan, then };
    searching = run;
    const slice = () => {
      if (searching !== run) return;
      if (searches !== plan.list || queryKey(parseQuery(state.query)) !== plan.key) {
        whenSearched(then);
        return;
      }
      const end = performance.now() + SEARCH_SLICE_MS;
      const total = plan.candidates.length;
      while (plan.next < total && performance.now() < end) searchOn(plan, Math.min(total, plan.next + SEARCH_STEP));
      if (plan.next < total) {
        nextTask(slice);
        return;
      }
      searching = null;
      searchDone(plan);
      then();
    };
    slice();
  }

  // Runs `callback` as a task of its own, after what waits (keys, frames), without the delay
  // nested timers are given.
  const tasks = [];
  const taskChannel = new MessageChannel();
  taskChannel.port1.onmessage = () => tasks.shift()();

  function nextTask(callback) {
    tasks.push(callback);
    taskChannel.port2.postMessage(null);
  }

  // The entries of the list `entries` at the places `found`, by rank and in their order within
  // a rank: ranks are small whole numbers, so they are counted and each entry placed in one
  // pass rather than sorted.
  function rankedEntries(entries, found, ranks) {
    let top = 0;
    for (const rank of ranks) if (rank > top) top = rank;
    const next = new Uint32Array(top + 2);
    for (const rank of ranks) next[rank + 1] += 1;
    for (let rank = 1; rank <= top; rank += 1) next[rank] += next[rank - 1];
    const shown = new Array(found.length);
    for (let i = 0; i < found.length; i += 1) shown[next[ranks[i]]++] = entries[found[i]];
    return shown;
  }

  // ─── highlighting ────────────────────────────────────────────────────────────────────────

  // Ranges [from, to) of `text` where any of the words occurs, compared folded. Where folding
  // keeps the length, positions carry over as they are; otherwise each character is folded
  // alone, so that a range maps back onto the original characters.
  function foldedRanges(text, words) {
    if (words.length === 0 || text === '') return [];
    const whole = fold(text);
    if (!words.some((word) => word !== '' && whole.includes(word))) return [];
    let folded = whole;
    let starts = null;
    let ends = null;
    if (whole.length !== text.length) {
      folded = '';
      starts = [];
      ends = [];
      let at = 0;
      for (const character of text) {
        const piece = fold(character);
        for (let i = 0; i < piece.length; i += 1) {
          starts.push(at);
          ends.push(at + character.length);
        }
        folded += piece;
        at += character.length;
      }
    }
    const ranges = [];
    for (const word of words) {
      if (word === '') continue;
      for (let found = folded.indexOf(word); found >= 0; found = folded.indexOf(word, found + word.length)) {
        const last = found + word.length - 1;
        ranges.push(starts ? [starts[found], ends[last]] : [found, last + 1]);
      }
    }
    return ranges;
  }

  // Where the words match `text`, literally or by pinyin over its `pieces` (null: no pinyin).
  function matchRanges(text, words, pieces) {
    const ranges = foldedRanges(text, words);
    for (const word of words) {
      const range = pinyinMatch(pieces, word);
      if (range) ranges.push(range);
    }
    return ranges;
  }

  // `text` escaped, with the ranges marked.
  function markedHtml(text, ranges) {
    if (ranges.length === 0) return escapeHtml(text);
    const sorted = [...ranges].sort((a, b) => a[0] - b[0]);
    let html = '';
    let at = 0;
    for (const [from, to] of sorted) {
      if (to <= at) continue;
      const start = Math.max(from, at);
      html += escapeHtml(text.slice(at, start)) + `<mark>${escapeHtml(text.slice(start, to))}</mark>`;
      at = to;
    }
    return html + escapeHtml(text.slice(at));
  }

  // The part of a body a row shows: its start, or the stretch around the first match when
  // that lies beyond the start. Found in the folded body, whose positions match the original's
  // wherever folding kept the length (all but a few compatibility characters).
  function bodyExcerpt(entry, words, length) {
    const folded = searchIndex(entry).body;
    let first = Infinity;
    for (const word of words) {
      const found = word === '' ? -1 : folded.indexOf(word);
      if (found >= 0) first = Math.min(first, found);
    }
    if (first === Infinity || first + 20 <= length) return { text: entry.body.slice(0, length), prefix: '' };
    const start = Math.max(0, first - 40);
    return { text: entry.body.slice(start, start + length), prefix: '…' };
  }

  return {
    searchIndex, prepareSearch, whenSearchPrepared, whenSearched, parseQuery, tagFilter, ORDERS,
    currentOrder, usageOf, pinnedIds, orderedEntries, sortedEntries, visibleEntries, matchRanges,
    markedHtml, bodyExcerpt,
  };
})();
