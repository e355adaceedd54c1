// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import type { Session } from '../server';
import { App } from './App';

afterEach(cleanup);

describe('App', () => {
  it('shows nothing until the session is read, then the sign-in screen, and closes the pane once', async () => {
    let answer: (s: Session | null) => void = () => undefined;
    let listener: (s: Session | null) => void = () => undefined;
    const closes: number[] = [];
    const sessions = {
      atStart: () => new Promise<Session | null>((r) => (answer = r)),
      onChange: (l: (s: Session | null) => void) => {
        listener = l;
        return () => undefined;
      },
    };
    const view = render(<App session={sessions} closeBackOffice={async () => void closes.push(1)} />);
    expect(view.container.innerHTML).toBe('');
    expect(closes).toEqual([]);
    await act(async () => answer(null));
    expect(screen.getByRole('heading').textContent).toBe('Sign in to your shop');
    expect(closes).toEqual([1]);
    // a repeated "no session" does not send it again
    await act(async () => listener(null));
    expect(closes).toEqual([1]);
  });
});
