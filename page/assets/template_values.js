'use strict';

// The values the page fills in by itself (dates and times in this machine's local time, shifted
// and formatted as a `builtin` piece asks, the weekday in the interface's language, a random
// UUID) and a template's text filled with them and the fields' values.

/* global DATE_PART, t */
/* exported randomUuid, filledText */

const { randomUuid, filledText } = (() => {
  const DEFAULT_FORMATS = { date: 'YYYY-MM-DD', time: 'HH:mm' };

  const pad = (number, width = 2) => String(number).padStart(width, '0');

  // Months and years keep the day where the month has it, else take the month's last day:
  // 31 January + 1m is the last day of February.
  function addMonths(date, months) {
    const moved = new Date(date.getFullYear(), date.getMonth() + months, 1, date.getHours(), date.getMinutes(), date.getSeconds());
    const lastDay = new Date(moved.getFullYear(), moved.getMonth() + 1, 0).getDate();
    moved.setDate(Math.min(date.getDate(), lastDay));
    return moved;
  }

  function shifted(now, offset) {
    if (!offset) return now;
    const { amount, unit } = offset;
    if (unit === 'm') return addMonths(now, amount);
    if (unit === 'y') return addMonths(now, amount * 12);
    const moved = new Date(now);
    moved.setDate(moved.getDate() + amount * (unit === 'w' ? 7 : 1));
    return moved;
  }

  function weekdayName(date, key) {
    return t(key).split(',')[date.getDay()];
  }

  function formatDate(date, format) {
    const parts = {
      YYYY: () => pad(date.getFullYear(), 4),
      YY: () => pad(date.getFullYear() % 100),
      MM: () => pad(date.getMonth() + 1),
      M: () => String(date.getMonth() + 1),
      DD: () => pad(date.getDate()),
      D: () => String(date.getDate()),
      HH: () => pad(date.getHours()),
      H: () => String(date.getHours()),
      mm: () => pad(date.getMinutes()),
      ss: () => pad(date.getSeconds()),
      dddd: () => weekdayName(date, 'weekdays'),
      ddd: () => weekdayName(date, 'weekdaysShort'),
    };
    return format.replace(DATE_PART, (part, kept) => (kept === undefined ? parts[part]() : kept));
  }

  // A version 4 UUID from the system's random source (randomUUID needs a secure context,
  // which the application's own scheme need not be).
  function randomUuid() {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = [...bytes].map((byte) => pad(byte.toString(16)));
    return `${hex.slice(0, 4).join('')}-${hex.slice(4, 6).join('')}-${hex.slice(6, 8).join('')}-${hex.slice(8, 10).join('')}-${hex.slice(10).join('')}`;
  }

  // The text of a `builtin` piece; `context` holds what one fill shares: `now`, `uuid` and
  // `clipboard` and `selection`, so every `{{uuid}}` of a text is the same id.
  function builtInText(piece, context) {
    const date = shifted(context.now, piece.offset);
    switch (piece.name) {
      case 'weekday':
        return weekdayName(date, 'weekdays');
      case 'uuid':
        return context.uuid;
      case 'clipboard':
        return context.clipboard;
      case 'selection':
        return context.selection;
      default:
        return formatDate(date, piece.format || DEFAULT_FORMATS[piece.name]);
    }
  }

  // The text of template pieces with the fields' `values` by name and the page's own values
  // from `context`; a malformed piece stays as typed.
  function filledText(pieces, values, context) {
    return pieces
      .map((piece) => {
        if (piece.kind === 'literal') return '{{';
        if (piece.kind === 'field') return values[piece.name];
        if (piece.kind === 'builtin') return builtInText(piece, context);
        return piece.source;
      })
      .join('');
  }

  return { randomUuid, filledText };
})();
