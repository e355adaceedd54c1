import { CloudOff, RefreshCw } from 'lucide-react';
import { fill, messages } from '../text/messages';
import './syncIndicator.css';

const T = messages.counter;

export interface SyncIndicatorProps {
  online: boolean;
  pendingCount: number;
  syncing: boolean;
}

/** The text the indicator shows, or null when it is hidden. */
export function syncIndicatorText({ online, pendingCount, syncing }: SyncIndicatorProps): string | null {
  if (online) {
    if (pendingCount <= 0) return null;
    return fill(syncing ? T.syncingN : T.pendingN, { n: pendingCount });
  }
  return pendingCount > 0 ? fill(T.offlinePending, { n: pendingCount }) : T.offline;
}

export function SyncIndicator(props: SyncIndicatorProps) {
  const text = syncIndicatorText(props);
  if (text === null) return null;
  const Icon = props.online ? RefreshCw : CloudOff;
  return (
    <span
      className={`sync-pill ${props.online ? 'sync-online' : 'sync-offline'}`}
      role="status"
      data-testid="sync-indicator"
    >
      <Icon size={16} className={props.online && props.syncing ? 'spin' : undefined} aria-hidden="true" />
      <span>{text}</span>
    </span>
  );
}
