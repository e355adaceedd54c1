import { useEffect, useState, type ReactNode } from 'react';
import { onSessionChange, sessionAtStart, type Session } from '../server';
import { SignIn } from './login/SignIn';
import { paneCommand } from './viewSwitcher';
import { SignedInRoot } from './SignedInRoot';

/** The operating system's connectivity flag and its changes; no probe of the server. */
export function useOnline(): boolean {
  const [online, setOnline] = useState(() => (typeof navigator === 'undefined' ? true : navigator.onLine));
  useEffect(() => {
    const up = () => setOnline(true);
    const down = () => setOnline(false);
    window.addEventListener('online', up);
    window.addEventListener('offline', down);
    return () => {
      window.removeEventListener('online', up);
      window.removeEventListener('offline', down);
    };
  }, []);
  return online;
}

export interface AppProps {
  /** The session service; the counter's server client unless a test gives another. */
  session?: {
    atStart(online: boolean): Promise<Session | null>;
    onChange(listener: (s: Session | null) => void): () => void;
  };
  closeBackOffice?: () => Promise<unknown>;
  /** Shown above either screen (the update notice). */
  banner?: ReactNode;
}

const serverSession = { atStart: sessionAtStart, onChange: onSessionChange };
const closePane = () => paneCommand('close_back_office');

export function App({ session: sessions = serverSession, closeBackOffice = closePane, banner }: AppProps) {
  const online = useOnline();
  const [session, setSession] = useState<Session | null>(null);
  const [ready, setReady] = useState(false);

  useEffect(() => {
    let alive = true;
    const off = sessions.onChange((s) => {
      if (!alive) return;
      setSession(s);
      setReady(true);
    });
    sessions.atStart(typeof navigator === 'undefined' ? true : navigator.onLine).then(
      (s) => {
        if (!alive) return;
        setSession(s);
        setReady(true);
      },
      () => alive && setReady(true),
    );
    return () => {
      alive = false;
      off();
    };
  }, [sessions]);

  const signedIn = session !== null;
  useEffect(() => {
    if (ready && !signedIn) closeBackOffice().catch(() => undefined);
  }, [ready, signedIn, closeBackOffice]);

  if (!ready) return null;
  return (
    <div className="app-root">
      {banner}
      <div className="app-main">{signedIn ? <SignedInRoot online={online} /> : <SignIn online={online} />}</div>
    </div>
  );
}
