// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { fill, messages } from '../text/messages';
import { ReviewPanel } from './ReviewPanel';
import type { RejectedBill } from './review';

const T = messages.counter;
afterEach(cleanup);

const bill = (over: Partial<RejectedBill>): RejectedBill => ({
  id: 'b1',
  provisional_no: 'P-7',
  total_minor: 123450,
  currency_code: 'PKR',
  sync_error: null,
  created_at_utc: '2026-03-01T10:00:00.000Z',
  ...over,
});

describe('ReviewPanel', () => {
  it('shows nothing without refused bills', () => {
    const { container } = render(<ReviewPanel bills={[]} online syncing={false} onTryAgain={() => undefined} />);
    expect(container.innerHTML).toBe('');
  });

  it('lists each bill with its reason, the server text, and its total in its own currency', () => {
    render(
      <ReviewPanel
        bills={[
          bill({ id: 'a', provisional_no: 'P-9', sync_error: 'PRICE_MISMATCH:  Panadol 500mg', currency_code: 'USD', total_minor: 500 }),
          bill({ id: 'b', provisional_no: 'P-8', sync_error: 'PRICE_MISMATCH' }),
          bill({ id: 'c', provisional_no: 'P-7', sync_error: 'PARTY_NOT_FOUND: gone' }),
        ]}
        online
        syncing={false}
        onTryAgain={() => undefined}
      />,
    );
    expect(screen.getByRole('heading').textContent).toBe(`${T.rejectedHeading} · ${fill(T.billsRejected, { n: 3 })}`);
    const rows = screen.getAllByTestId('review-row');
    expect(rows[0].querySelector('.review-reason')!.textContent).toBe(
      `P-9 — ${fill(T.parkReasons.price, { item: '  Panadol 500mg' })}`,
    );
    expect(rows[0].querySelector('.review-error')!.textContent).toBe('PRICE_MISMATCH:  Panadol 500mg');
    expect(rows[0].textContent).toContain('USD 5.00');
    expect(rows[1].querySelector('.review-reason')!.textContent).toBe(`P-8 — ${fill(T.parkReasons.price, { item: '' })}`);
    expect(rows[2].querySelector('.review-reason')!.textContent).toBe(`P-7 — ${T.parkReasons.customerGone}`);
    expect(rows[2].textContent).toContain('PKR 1,234.50');
  });

  it.each<[boolean, boolean, boolean]>([
    [true, false, true],
    [false, false, false],
    [true, true, false],
  ])('online %s, syncing %s: Try again enabled %s', (online, syncing, enabled) => {
    const pressed: string[] = [];
    render(<ReviewPanel bills={[bill({ id: 'x' })]} online={online} syncing={syncing} onTryAgain={(id) => pressed.push(id)} />);
    const btn = screen.getByTestId('try-again') as HTMLButtonElement;
    expect(btn.disabled).toBe(!enabled);
    fireEvent.click(btn);
    expect(pressed).toEqual(enabled ? ['x'] : []);
  });
});
