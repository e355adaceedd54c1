import { useEffect, useRef, useState } from 'react';
import { messages } from '../text/messages';
import {
  UPDATE_CHECK_INTERVAL_MS,
  UpdateFlow,
  hostUpdater,
  updateReadyText,
  type UpdateFlowState,
  type UpdaterHost,
} from './updates';
import './update.css';

export interface UpdateBannerProps {
  updater?: UpdaterHost;
  intervalMs?: number;
}

/** A thin bar across the top once a new version is downloaded; nothing otherwise. */
export function UpdateBanner({ updater = hostUpdater, intervalMs = UPDATE_CHECK_INTERVAL_MS }: UpdateBannerProps) {
  const [view, setView] = useState<UpdateFlowState>({ state: 'idle', version: '' });
  const flow = useRef<UpdateFlow | null>(null);

  useEffect(() => {
    const f = new UpdateFlow(updater, (next) => setView((v) => ({ ...v, ...next })));
    flow.current = f;
    void f.check();
    const timer = setInterval(() => void f.check(), intervalMs);
    return () => {
      clearInterval(timer);
      f.dispose();
    };
  }, [updater, intervalMs]);

  if (view.state !== 'ready') return null;
  return (
    <div className="update-banner" role="status" data-testid="update-banner">
      <span>{updateReadyText(view.version)}</span>
      <button type="button" className="update-restart" onClick={() => void flow.current?.restartNow()}>
        {messages.update.restartNow}
      </button>
    </div>
  );
}
