// @vitest-environment jsdom
import { StrictMode } from 'react';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { markNoShopNotice, takeNoShopNotice, type SignInOutcome } from '../../server';
import { SignIn, type SignInProps } from './SignIn';
import { messages } from '../../text/messages';

const t = messages.login;

afterEach(() => {
  cleanup();
  localStorage.clear();
});

function setup(props: Partial<SignInProps> = {}) {
  const signIn = props.signIn ?? vi.fn(async () => 'failed' as SignInOutcome);
  const all: SignInProps = { online: true, configured: true, takeNoShopNotice: () => false, demoSignIn: null, ...props, signIn };
  const view = render(<SignIn {...all} />);
  return {
    ...view,
    signIn,
    user: userEvent.setup(),
    rerenderWith: (more: Partial<SignInProps>) => view.rerender(<SignIn {...all} {...more} />),
    identifier: () => screen.getByLabelText(t.email) as HTMLInputElement,
    password: () => screen.getByLabelText(t.password) as HTMLInputElement,
    button: () => screen.getByRole('button') as HTMLButtonElement,
  };
}

/** A sign-in that answers when the test says so. */
function pending() {
  let answer: (o: SignInOutcome) => void = () => undefined;
  const fn = vi.fn(() => new Promise<SignInOutcome>((resolve) => (answer = resolve)));
  return { fn, answer: (o: SignInOutcome) => act(async () => answer(o)) };
}

describe('SignIn', () => {
  it('lays out the icon, heading, labelled fields and button', () => {
    const s = setup();
    const icon = document.querySelector('img')!;
    expect(icon.getAttribute('src')).toBe('/brand/orvani-appicon-128.png');
    expect(icon.getAttribute('alt')).toBe('');
    expect(icon.getAttribute('aria-hidden')).toBe('true');
    expect(screen.getByRole('heading').textContent).toBe(t.heading);
    expect(s.identifier().autocomplete).toBe('username');
    expect(s.password().type).toBe('password');
    expect(s.password().autocomplete).toBe('current-password');
    expect(s.button().textContent).toBe(t.submit);
    expect(s.button().disabled).toBe(false);
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('opens with the first field focused, so typing starts there', async () => {
    const s = setup();
    expect(document.activeElement).toBe(s.identifier());
    await s.user.keyboard('owner@shop.test');
    expect(s.identifier().value).toBe('owner@shop.test');
  });

  it('shows the demo sign-in under the form only in a build that has one', () => {
    const s = setup({ demoSignIn: { email: 'demo@shop.test', password: 'pass-1' } });
    const demo = screen.getByTestId('signin-demo');
    expect(demo.textContent).toBe(`${t.demoSignIn} demo@shop.test · pass-1`);
    // under the form, not inside it: it is never submitted
    expect(s.identifier().form!.compareDocumentPosition(demo) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(s.identifier().form!.contains(demo)).toBe(false);
    cleanup();
    setup({ demoSignIn: null });
    expect(screen.queryByTestId('signin-demo')).toBeNull();
  });

  it('refuses for good in a build without server settings, online or not', async () => {
    const s = setup({ configured: false });
    expect(screen.getByRole('status').textContent).toBe(t.notConfigured);
    expect(s.button().disabled).toBe(true);
    s.rerenderWith({ online: false });
    expect(screen.getByRole('status').textContent).toBe(t.notConfigured);
    await s.user.type(s.identifier(), 'a@b.c');
    await s.user.type(s.password(), 'pw{Enter}');
    expect(s.identifier().value).toBe('a@b.c');
    expect(s.signIn).not.toHaveBeenCalled();
  });

  it('asks for the internet while offline and lets go as soon as it is back', async () => {
    const s = setup({ online: false });
    expect(screen.getByRole('status').textContent).toBe(t.needsInternet);
    expect(s.button().disabled).toBe(true);
    await s.user.type(s.identifier(), '0300 1234567');
    await s.user.type(s.password(), 'pw{Enter}');
    expect(s.signIn).not.toHaveBeenCalled();
    s.rerenderWith({ online: true });
    expect(screen.queryByRole('status')).toBeNull();
    expect(s.button().disabled).toBe(false);
    await s.user.click(s.button());
    expect(s.signIn).toHaveBeenCalledWith('0300 1234567', 'pw');
  });

  it('does not submit while a field is empty, but spaces count as text', async () => {
    const s = setup();
    await s.user.type(s.identifier(), '   ');
    await s.user.click(s.button());
    expect(s.signIn).not.toHaveBeenCalled();
    await s.user.type(s.password(), ' p w ');
    await s.user.click(s.button());
    expect(s.signIn).toHaveBeenCalledWith('   ', ' p w ');
  });

  it('runs one attempt at a time and keeps the fields afterwards', async () => {
    const p = pending();
    const s = setup({ signIn: p.fn });
    await s.user.type(s.identifier(), 'cashier@shop.pk');
    await s.user.type(s.password(), 'secret');
    await s.user.click(s.button());
    expect(s.button().textContent).toBe(t.signingIn);
    expect(s.button().disabled).toBe(true);
    await s.user.click(s.button());
    await s.user.type(s.password(), '{Enter}');
    expect(p.fn).toHaveBeenCalledTimes(1);
    await p.answer('rateLimited');
    expect(s.button().textContent).toBe(t.submit);
    expect(s.button().disabled).toBe(false);
    expect(screen.getByRole('alert').textContent).toBe(t.rateLimited);
    expect(s.identifier().value).toBe('cashier@shop.pk');
    expect(s.password().value).toBe('secret');
  });

  it('ignores submissions that bypass the button: while blocked or during an attempt', async () => {
    const p = pending();
    const s = setup({ signIn: p.fn, online: false });
    await s.user.type(s.identifier(), 'x@y.z');
    await s.user.type(s.password(), 'pw');
    const form = s.button().form!;
    fireEvent.submit(form);
    expect(p.fn).not.toHaveBeenCalled();
    s.rerenderWith({ online: true });
    fireEvent.submit(form);
    fireEvent.submit(form);
    expect(p.fn).toHaveBeenCalledTimes(1);
    await p.answer('failed');
    fireEvent.submit(form);
    expect(p.fn).toHaveBeenCalledTimes(2);
    await p.answer('failed');
  });

  it.each([
    ['failed', t.failed],
    ['rateLimited', t.rateLimited],
    ['networkFailed', t.networkFailed],
    ['noShop', t.noShop],
  ] as const)('shows the %s text, and clears it when the next attempt starts', async (outcome, text) => {
    const p = pending();
    const s = setup({ signIn: p.fn });
    await s.user.type(s.identifier(), 'x@y.z');
    await s.user.type(s.password(), 'pw{Enter}');
    await p.answer(outcome);
    expect(screen.getByRole('alert').textContent).toBe(text);
    await s.user.click(s.button());
    expect(screen.queryByRole('alert')).toBeNull();
    await p.answer('success');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('tells the caller about a success and shows no message', async () => {
    const onSignedIn = vi.fn();
    const s = setup({ signIn: vi.fn(async () => 'success' as const), onSignedIn });
    await s.user.type(s.identifier(), 'x@y.z');
    await s.user.type(s.password(), 'pw{Enter}');
    expect(onSignedIn).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows the no-shop notice once, on the first screen after it was marked', () => {
    markNoShopNotice();
    // The app renders in strict mode, which calls state initialisers twice.
    const first = render(
      <StrictMode>
        <SignIn online configured signIn={vi.fn()} takeNoShopNotice={takeNoShopNotice} />
      </StrictMode>,
    );
    expect(screen.getByRole('alert').textContent).toBe(t.noShop);
    first.unmount();
    render(<SignIn online configured signIn={vi.fn()} takeNoShopNotice={takeNoShopNotice} />);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps the no-shop notice for the screen that is shown when a first render is thrown away', () => {
    markNoShopNotice();
    // A neighbour fails its first render; React throws that render away and renders again.
    let failed = false;
    function Neighbour() {
      if (!failed) {
        failed = true;
        throw new Error('first render fails');
      }
      return null;
    }
    const recovered: unknown[] = [];
    render(
      <>
        <SignIn online configured signIn={vi.fn()} takeNoShopNotice={takeNoShopNotice} />
        <Neighbour />
      </>,
      { onRecoverableError: (e) => recovered.push(e) },
    );
    expect(recovered).toHaveLength(1);
    expect(screen.getByRole('alert').textContent).toBe(t.noShop);
  });
});
