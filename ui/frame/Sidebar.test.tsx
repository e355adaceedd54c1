// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { defaultNav, parseNav, type NavModel } from './navModel';
import { REPAIRS_MENU_EVENT, REPAIRS_MENU_KEY } from './repairsMenu';
import { Sidebar, type SidebarProps } from './Sidebar';

afterEach(() => {
  cleanup();
  localStorage.clear();
});

const grouped = parseNav({
  tradeLabel: 'Pharmacy',
  edition: 'Pharmacy Pro',
  items: [
    { path: 'counter', label: 'Counter', group: 'sell', groupLabel: 'Sell', icon: 'counter' },
    {
      path: 'repairs',
      label: 'Repairs',
      group: 'sell',
      groupLabel: 'Sell',
      icon: 'repairs',
      children: [
        { path: 'repairs/new', label: 'New job' },
        { path: 'repairs', label: 'All jobs' },
        { path: 'repairs?tab=ready', label: 'Ready', count: 2, tone: 'profit' },
      ],
    },
    { path: 'inventory', label: 'Inventory', group: 'stock', groupLabel: 'Stock', icon: 'inventory', chip: 'New' },
  ],
  alerts: {
    title: 'Needs attention',
    allClear: 'All clear',
    rows: [{ key: 'exp', count: 3, tone: 'loss', label: 'Expired', aria: '3 expired batches', path: 'expiry' }],
  },
  account: { path: 'account', label: 'Owner' },
  logOut: 'Sign out',
})!;

function show(over: Partial<SidebarProps> = {}) {
  const opened: string[] = [];
  const props: SidebarProps = {
    shopName: 'Shifa Pharmacy',
    model: grouped,
    logo: null,
    online: true,
    activeView: 'counter',
    openView: (v) => opened.push(v),
    onSignOut: () => opened.push('<sign-out>'),
    ...over,
  };
  const view = render(<Sidebar {...props} />);
  return { opened, rerender: (more: Partial<SidebarProps>) => view.rerender(<Sidebar {...props} {...more} />) };
}

describe('Sidebar', () => {
  it('header: the logo, the name, and edition before trade label before "Workspace"', () => {
    show({ logo: 'data:image/png;base64,AA==' });
    expect(screen.getByTestId('shop-logo').getAttribute('src')).toBe('data:image/png;base64,AA==');
    expect(screen.getByText('Pharmacy Pro')).toBeTruthy();
    cleanup();
    show({ shopName: '', model: defaultNav });
    expect(screen.getByText('Orvani Counter')).toBeTruthy();
    expect(screen.getByText('Workspace')).toBeTruthy();
    expect(screen.queryByTestId('shop-logo')).toBeNull();
  });

  it('grouped sections under their labels; a read-only model shows one plain list with its notice', () => {
    show();
    expect(screen.getByText('Sell')).toBeTruthy();
    expect(screen.getByText('Stock')).toBeTruthy();
    cleanup();
    show({ model: { ...grouped, readOnly: 'Trial ended' } as NavModel });
    expect(screen.queryByText('Sell')).toBeNull();
    expect(screen.getByTestId('read-only').textContent).toBe('Trial ended');
  });

  it('offline: every entry but the counter is disabled, and the hint shows', () => {
    const { opened } = show({ online: false, model: defaultNav });
    const buttons = screen.getAllByRole('button') as HTMLButtonElement[];
    const enabled = buttons.filter((b) => !b.disabled).map((b) => b.textContent);
    expect(enabled).toEqual(['Counter', 'Log out']);
    expect(screen.getByTestId('offline-hint').textContent).toBe('Back office needs internet');
    fireEvent.click(screen.getByText('Counter'));
    expect(opened).toEqual(['counter']);
  });

  it('the repairs toggle stores its state, shows the ready count while closed, and opens for a repairs view', () => {
    const announced: unknown[] = [];
    window.addEventListener(REPAIRS_MENU_EVENT, (e) => announced.push((e as CustomEvent).detail));
    const { opened, rerender } = show();
    const toggle = screen.getByText('Repairs').closest('button')!;
    expect(within(toggle).getByLabelText('Ready: 2')).toBeTruthy();
    fireEvent.click(toggle);
    expect(localStorage.getItem(REPAIRS_MENU_KEY)).toBe('1');
    expect(within(toggle).queryByLabelText('Ready: 2')).toBeNull();
    fireEvent.click(screen.getByText('New job'));
    expect(opened).toEqual(['repairs/new']);
    fireEvent.click(toggle);
    expect(localStorage.getItem(REPAIRS_MENU_KEY)).toBe('0');
    rerender({ activeView: 'repairs?tab=ready' });
    expect(localStorage.getItem(REPAIRS_MENU_KEY)).toBe('1');
    expect(screen.getByText('Ready').closest('button')!.getAttribute('aria-current')).toBe('page');
    expect(screen.getByText('New job').closest('button')!.className).toContain('is-emphasised');
    expect(announced).toEqual([true, false, true]);
  });

  it('alerts open their view; the footer has the account and sign-out entries', () => {
    const { opened } = show({ activeView: 'account' });
    fireEvent.click(screen.getByRole('button', { name: '3 expired batches' }));
    expect(screen.getByTestId('account-entry').getAttribute('aria-current')).toBe('page');
    fireEvent.click(screen.getByText('Owner'));
    fireEvent.click(screen.getByText('Sign out'));
    expect(opened).toEqual(['expiry', 'account', '<sign-out>']);
  });
});
