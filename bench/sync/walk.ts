// The keyset walk of one table as the pass asks for its pages, shared by the benchmarks.
import { advanceCursor, START_CURSOR, type SyncCursor } from '../../ui/server/cursor';
import { PAGE_SIZE } from '../../ui/server/sync';

export type Row = Record<string, unknown>;

/** One page after a position, as a data client's request answers it. */
export type AskPage = (at: SyncCursor) => PromiseLike<{ data: unknown; error: unknown }>;

/** Every page of a table from its start, each handed to `onPage` before the next is asked for. */
export async function walkPages(label: string, ask: AskPage, onPage: (rows: Row[]) => void = () => undefined): Promise<void> {
  let cursor: SyncCursor = { ...START_CURSOR };
  for (;;) {
    const res = await ask(cursor);
    if (res.error) throw new Error(`${label}: ${(res.error as { message?: string }).message ?? String(res.error)}`);
    const page = (res.data ?? []) as Row[];
    onPage(page);
    cursor = advanceCursor(cursor, page);
    if (page.length < PAGE_SIZE) break;
  }
}
