import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import {
  configured as buildConfigured,
  demoSignIn as buildDemoSignIn,
  signIn as serverSignIn,
  type DemoSignIn,
  takeNoShopNotice as serverTakeNoShopNotice,
  type SignInOutcome,
} from '../../server';
import { messages, type LoginMessages } from '../../text/messages';
import './signIn.css';

export interface SignInProps {
  /** True while the operating system reports a network connection. */
  online: boolean;
  /** False when the build carries no server settings; sign-in is then refused for good. */
  configured?: boolean;
  signIn?: (identifier: string, password: string) => Promise<SignInOutcome>;
  /** Read once when the screen is shown. */
  takeNoShopNotice?: () => boolean;
  /** The new session reaches the root on its own; this is only a hook for the caller. */
  onSignedIn?: () => void;
  texts?: LoginMessages;
  /** The demo build's account, shown under the form; null in every other build. */
  demoSignIn?: DemoSignIn | null;
}

export function SignIn({
  online,
  configured = buildConfigured,
  signIn = serverSignIn,
  takeNoShopNotice = serverTakeNoShopNotice,
  onSignedIn,
  texts = messages.login,
  demoSignIn = buildDemoSignIn,
}: SignInProps) {
  const [identifier, setIdentifier] = useState('');
  const [password, setPassword] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // Taking the notice uses it up, so it is taken once the screen is shown: a render may
  // run twice or be thrown away before anything shows. In strict mode the effect runs
  // twice; the second run finds nothing and leaves the message alone.
  const noticeTaken = useRef(false);
  useEffect(() => {
    if (noticeTaken.current) return;
    noticeTaken.current = true;
    if (takeNoShopNotice()) setMessage(texts.noShop);
  }, [takeNoShopNotice, texts]);
  // State updates land after a re-render; a second Enter can come sooner.
  const attempt = useRef(false);
  const ids = useId();

  const blocked = !configured || !online;
  const notice = !configured ? texts.notConfigured : !online ? texts.needsInternet : null;

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (blocked || attempt.current || identifier === '' || password === '') return;
    attempt.current = true;
    setMessage(null);
    setSubmitting(true);
    let outcome: SignInOutcome;
    try {
      outcome = await signIn(identifier, password);
    } catch {
      outcome = 'failed';
    }
    attempt.current = false;
    setSubmitting(false);
    if (outcome === 'success') onSignedIn?.();
    else setMessage(texts[outcome]);
  }

  return (
    <div className="signin-page">
      <div className="signin-card">
        <img className="signin-icon" src="/brand/orvani-appicon-128.png" width={40} height={40} alt="" aria-hidden="true" />
        <h1 className="signin-heading">{texts.heading}</h1>
        {notice && (
          <div className="signin-alert" role="status" data-testid="signin-notice">
            {notice}
          </div>
        )}
        <form className="signin-form" onSubmit={submit}>
          <label className="signin-label" htmlFor={`${ids}-id`}>
            {texts.email}
          </label>
          <input
            id={`${ids}-id`}
            className="signin-input"
            type="text"
            name="username"
            autoComplete="username"
            autoFocus
            required
            value={identifier}
            onChange={(e) => setIdentifier(e.target.value)}
          />
          <label className="signin-label" htmlFor={`${ids}-pw`}>
            {texts.password}
          </label>
          <input
            id={`${ids}-pw`}
            className="signin-input"
            type="password"
            name="password"
            autoComplete="current-password"
            required
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          {message && (
            <div className="signin-alert" role="alert" data-testid="signin-message">
              {message}
            </div>
          )}
          <button className="signin-submit" type="submit" disabled={submitting || blocked}>
            {submitting ? texts.signingIn : texts.submit}
          </button>
        </form>
        {demoSignIn && (
          <p className="signin-demo" data-testid="signin-demo">
            {texts.demoSignIn} <span className="signin-demo-value">{demoSignIn.email}</span> ·{' '}
            <span className="signin-demo-value">{demoSignIn.password}</span>
          </p>
        )}
      </div>
    </div>
  );
}
