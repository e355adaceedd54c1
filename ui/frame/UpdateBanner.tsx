import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { messages } from '../text/messages';
import {
  UPDATE_CHECK_INTERVAL_MS,
  UpdateFlow,
  hostUpdater,
  reportTopBand,
  updateReadyText,
  type UpdateFlowState,
  type UpdaterHost,
} from './updates';
import './update.css';

export interface UpdateBannerProps {
  updater?: UpdaterHost;
  intervalMs?: number;
  /** Told the banner's height in CSS pixels while it shows, and 0 once it goes. */
  onTopBand?: (height: number) => void;
}

/** A thin bar across the top once a new version is downloaded; nothing otherwise. */
export function UpdateBanner({
  updater = hostUpdater,
  intervalMs = UPDATE_CHECK_INTERVAL_MS,
  onTopBand = reportTopBand,
}: UpdateBannerProps) {
  const [view, setView] = useState<UpdateFlowState>({ state: 'idle', version: '' });
  const flow = useRef<UpdateFlow | null>(null);
  const bar = useRef<HTMLDivElement | null>(null);
  const shown = view.state === 'ready';

  // The window's top edge down to the banner's bottom belongs to the banner, also while
  // the back-office pane shows beside the sidebar.
  useLayoutEffect(() => {
    const el = bar.current;
    if (!shown || !el) return;
    let told = -1;
    const tell = () => {
      const height = Math.ceil(el.getBoundingClientRect().bottom);
      if (height !== told) onTopBand((told = height));
    };
    tell();
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(tell);
    watch?.observe(el);
    return () => {
      watch?.disconnect();
      onTopBand(0);
    };
  }, [shown, onTopBand]);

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

  if (!shown) return null;
  return (
    <div className="update-banner" role="status" data-testid="update-banner" ref={bar}>
      <span>{updateReadyText(view.version)}</span>
      <button type="button" className="update-restart" onClick={() => void flow.current?.restartNow()}>
        {messages.update.restartNow}
      </button>
    </div>
  );
}
