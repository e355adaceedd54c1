// The keyset cursor of the catalog pull: the (updated_at, id) pair of the last row
// stored. Only validated values ever reach the filter text sent to the server.

export interface SyncCursor {
  ts: string;
  id: string;
}

export const START_TS = '1970-01-01T00:00:00+00:00';
export const START_ID = '00000000-0000-0000-0000-000000000000';
export const START_CURSOR: Readonly<SyncCursor> = Object.freeze({ ts: START_TS, id: START_ID });

const TS_FORM = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?([+-]\d{2}:\d{2}|Z)$/;
const ID_FORM = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

export function validTs(ts: string): string {
  return TS_FORM.test(ts) ? ts : START_TS;
}

export function validId(id: string): string {
  return ID_FORM.test(id) ? id : START_ID;
}

/**
 * Reads a stored cursor: the JSON form, or the bare time that older builds stored.
 * Anything unreadable starts the table from the beginning; each part is validated
 * on its own, so a good time survives a bad id.
 */
export function parseCursor(text: string | null | undefined): SyncCursor {
  if (text === null || text === undefined || text === '') return { ...START_CURSOR };
  if (text.startsWith('{')) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return { ...START_CURSOR };
    }
    if (parsed === null || typeof parsed !== 'object') return { ...START_CURSOR };
    const { ts, id } = parsed as Record<string, unknown>;
    if (typeof ts !== 'string' || typeof id !== 'string') return { ...START_CURSOR };
    return { ts: validTs(ts), id: validId(id) };
  }
  return { ts: validTs(text), id: START_ID };
}

/** The stored form: compact JSON, `ts` first. */
export function cursorText(cursor: SyncCursor): string {
  return JSON.stringify({ ts: cursor.ts, id: cursor.id });
}

export interface CursorRow {
  updated_at?: unknown;
  id?: unknown;
}

/**
 * Moves the cursor over a page, row by row, to the greatest (updated_at, id) pair seen.
 * Plain code-unit comparison: the server sends one UTC text form and lower-case ids.
 */
export function advanceCursor(cursor: SyncCursor, rows: readonly CursorRow[]): SyncCursor {
  let { ts, id } = cursor;
  for (const row of rows) {
    const rowTs = row.updated_at;
    const rowId = row.id;
    if (typeof rowTs !== 'string' || typeof rowId !== 'string') continue;
    if (rowTs > ts || (rowTs === ts && rowId > id)) {
      ts = rowTs;
      id = rowId;
    }
  }
  return { ts, id };
}

/** The PostgREST `or` filter selecting the rows after the cursor. */
export function cursorFilter(cursor: SyncCursor): string {
  const ts = validTs(cursor.ts);
  const id = validId(cursor.id);
  return `updated_at.gt."${ts}",and(updated_at.eq."${ts}",id.gt."${id}")`;
}
