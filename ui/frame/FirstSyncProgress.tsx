import { useEffect, useState } from 'react';
import type { PullProgress } from '../server/sync';
import { fill, messages } from '../text/messages';

const T = messages.counter;

export type WatchSyncProgress = (watcher: (progress: PullProgress | null) => void) => () => void;

/** What the first pull of a table shows: which table and how many rows are in so far. */
export function firstSyncText(progress: PullProgress): string {
  return fill(T.firstSyncProgress, { table: T.pulledTables[progress.table], n: progress.rows.toLocaleString('en-US') });
}

/**
 * The first sync of a shop's catalog can take a while on a large shop; the cashier sees
 * it move instead of an empty search. Shown only while a table is pulled from its start.
 */
export function FirstSyncProgress({ watch }: { watch: WatchSyncProgress }) {
  const [progress, setProgress] = useState<PullProgress | null>(null);
  useEffect(() => watch(setProgress), [watch]);
  if (progress === null) return null;
  return (
    <div className="first-sync" role="status" data-testid="first-sync-progress" data-table={progress.table}>
      {firstSyncText(progress)}
    </div>
  );
}
