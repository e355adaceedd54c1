// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { fill, messages } from '../../text/messages';
import type { SellableBatch } from '../cart';
import {
  buildBillRecord,
  checkout,
  type CheckoutOutcome,
  type CheckoutRequest,
  type CheckoutInput,
  type SavedBill,
} from '../checkout';
import type { CustomerMatch, ProductMatch } from '../search';
import { CounterScreen, type CounterScreenProps } from './CounterScreen';
import { daysToExpiry, ExpiryBadge } from './ExpiryBadge';

const T = messages.counter;
const DAY = 86_400_000;

const batch = (id: string, qty: number, price: number, exp = '2031-01-01'): SellableBatch => ({
  batch_id: id,
  batch_no: `B-${id}`,
  exp_date: exp,
  qty_remaining: qty,
  sale_price_minor: price,
  currency_code: 'PKR',
});

const CATALOG: ProductMatch[] = [
  { id: 'pan', name: 'Panadol 500mg', salt: 'Paracetamol', batches: [batch('pan-1', 2, 4500, '2030-01-01'), batch('pan-2', 5, 5000)] },
  { id: 'pon', name: 'Ponstan 250mg', salt: 'Mefenamic acid', batches: [batch('pon-1', 10, 12000)] },
  { id: 'pav', name: 'Pavulon', salt: null, batches: [] },
];
const BARCODES: Record<string, string> = { '8964000111222': 'pon' };

async function fakeSearch(text: string): Promise<ProductMatch[]> {
  const t = text.trim().toLowerCase();
  if (t === '') return [];
  const byCode = BARCODES[t];
  return CATALOG.filter((p) => p.id === byCode || p.name.toLowerCase().includes(t) || (p.salt ?? '').toLowerCase().includes(t)).sort(
    (a, b) => Number(b.batches.length > 0) - Number(a.batches.length > 0),
  );
}

const CUSTOMERS: CustomerMatch[] = [
  { id: 'c1', type: 'customer', name: 'Ahmed Raza', phone: '0300-1112233', credit_limit_minor: 500000 },
  { id: 'c2', type: 'customer', name: 'Fatima Bibi', phone: null, credit_limit_minor: null },
];

interface Harness {
  requests: CheckoutRequest[];
  outcomes: CheckoutOutcome[];
  clock: { t: number };
  rerender: (over: Partial<CounterScreenProps>) => void;
  search: () => HTMLInputElement;
}

function setup(over: Partial<CounterScreenProps> = {}): Harness {
  const requests: CheckoutRequest[] = [];
  const outcomes: CheckoutOutcome[] = [];
  const clock = { t: Date.parse('2026-03-01T09:00:00Z') };
  clockRef = clock;
  let seq = 0;
  const save = async (req: CheckoutRequest): Promise<SavedBill> => {
    requests.push(req);
    seq += 1;
    const { bill, lines } = buildBillRecord({
      orgId: 'shop',
      currencyCode: 'PKR',
      seq,
      ...req,
      now: new Date(clock.t),
      uuid: () => crypto.randomUUID(),
    });
    if (bill.party_id === null && bill.paid_minor < bill.total_minor) throw new Error('SHORT_PAID_NO_PARTY');
    return { billId: bill.id, provisionalNo: bill.provisional_no, bill, lines };
  };
  const base: CounterScreenProps = {
    loaded: true,
    online: true,
    webCounter: false,
    currency: 'PKR',
    role: 'cashier',
    autoPrint: true,
    onAutoPrintChange: () => undefined,
    pendingCount: 0,
    syncing: false,
    syncError: null,
    uploadedCount: null,
    onSyncNow: () => undefined,
    navError: null,
    lastSale: null,
    onCheckout: (o) => outcomes.push(o),
    deps: {
      searchProducts: fakeSearch,
      searchCustomers: async (t) => CUSTOMERS.filter((c) => c.name.toLowerCase().includes(t.trim().toLowerCase()) && t.trim() !== ''),
      checkout: (state: CheckoutInput) =>
        checkout(state, { save, creditCheck: async () => ({ ok: true }), countPending: async () => seq }),
      now: () => clock.t,
      missingTone: () => void tones.n++,
    },
    ...over,
  };
  let props = base;
  const view = render(<CounterScreen {...props} />);
  return {
    requests,
    outcomes,
    clock,
    rerender: (more) => {
      props = { ...props, ...more };
      view.rerender(<CounterScreen {...props} />);
    },
    search: () => screen.getByTestId('search-input') as HTMLInputElement,
  };
}

afterEach(cleanup);

const rows = () => screen.queryAllByTestId('cart-row');
const qtyFields = () => screen.queryAllByLabelText(T.qtyAria) as HTMLInputElement[];
const tones = { n: 0 };
// The scanner detector reads this clock; people press keys far more than 120 ms apart.
let clockRef: { t: number } = { t: 0 };
const key = (k: string, target: Element = document.activeElement ?? document.body) => {
  clockRef.t += 250;
  return fireEvent.keyDown(target, { key: k });
};
const scanKey = (k: string, target: Element) => {
  clockRef.t += 10;
  return fireEvent.keyDown(target, { key: k });
};

/** A scanner's burst into a field: each key 10 ms apart, the field taking each character. */
function burst(code: string, target: HTMLInputElement) {
  let text = target.value;
  for (const ch of code) {
    if (scanKey(ch, target)) {
      text += ch;
      fireEvent.change(target, { target: { value: text } });
    }
  }
  return scanKey('Enter', target);
}

async function typeSearch(h: Harness, text: string) {
  fireEvent.change(h.search(), { target: { value: text } });
  const expected = (await fakeSearch(text)).map((p) => p.name);
  await waitFor(() =>
    expect(screen.getAllByTestId('dropdown-row').map((r) => r.querySelector('.dropdown-name')!.textContent)).toEqual(expected),
  );
}

async function addByName(h: Harness, text: string) {
  await typeSearch(h, text);
  key('Enter', h.search());
}

describe('search box and dropdown', () => {
  it('has the focus at start; "/" brings it back from outside a text field but types inside one', async () => {
    const h = setup();
    expect(document.activeElement).toBe(h.search());
    (screen.getByTestId('method-card') as HTMLButtonElement).focus();
    expect(key('/')).toBe(false); // default suppressed
    expect(document.activeElement).toBe(h.search());
    const name = screen.getByTestId('customer-name');
    name.focus();
    expect(key('/')).toBe(true);
    expect(document.activeElement).toBe(name);
  });

  it('arrows move the highlight and stop at the ends; Enter adds the row and resets the box', async () => {
    const h = setup();
    await typeSearch(h, 'p');
    const options = () => screen.getAllByTestId('dropdown-row');
    expect(options().map((o) => o.querySelector('.dropdown-name')!.textContent)).toEqual(['Panadol 500mg', 'Ponstan 250mg', 'Pavulon']);
    key('ArrowUp', h.search());
    expect(options()[0].getAttribute('aria-selected')).toBe('true');
    key('ArrowDown', h.search());
    key('ArrowDown', h.search());
    key('ArrowDown', h.search());
    expect(options()[2].getAttribute('aria-selected')).toBe('true');
    // the out-of-stock row is highlighted but carries no marker and cannot be added
    expect(options()[2].className).not.toContain('is-highlighted');
    key('Enter', h.search());
    expect(rows()).toHaveLength(0);
    key('ArrowUp', h.search());
    expect(options()[1].className).toContain('is-highlighted');
    key('Enter', h.search());
    expect(rows().map((r) => r.getAttribute('data-batch'))).toEqual(['pon-1']);
    expect(h.search().value).toBe('');
    expect(screen.queryByTestId('dropdown')).toBeNull();
    expect(document.activeElement).toBe(h.search());
  });

  it('the first row shows the first batch: price, its own stock, and the expiry badge', async () => {
    const h = setup();
    await typeSearch(h, 'panadol');
    const row = screen.getAllByTestId('dropdown-row')[0];
    expect(row.textContent).toContain('PKR 45.00');
    expect(row.textContent).toContain('2 in stock');
    expect(within(row).getByTestId('expiry-badge').textContent).toBe('2030-01');
    await typeSearch(h, 'pavulon');
    expect(screen.getAllByTestId('dropdown-row')[0].textContent).toContain(T.outOfStock);
  });

  it('a mouse press adds a row with stock; a row without stock does nothing', async () => {
    const h = setup();
    await typeSearch(h, 'pa');
    const [panadol, pavulon] = screen.getAllByTestId('dropdown-row');
    fireEvent.mouseDown(pavulon);
    expect(rows()).toHaveLength(0);
    fireEvent.mouseDown(panadol);
    expect(rows()).toHaveLength(1);
  });

  it('Escape closes the dropdown and empties the text; the clear control does too and keeps the focus', async () => {
    const h = setup();
    await typeSearch(h, 'pan');
    key('Escape', h.search());
    expect(h.search().value).toBe('');
    expect(screen.queryByTestId('dropdown')).toBeNull();
    await typeSearch(h, 'pan');
    fireEvent.mouseDown(screen.getByTestId('search-clear'));
    expect(h.search().value).toBe('');
    expect(document.activeElement).toBe(h.search());
  });

  it('arrows in another text field keep their meaning while the dropdown is open', async () => {
    const h = setup();
    await typeSearch(h, 'p');
    const name = screen.getByTestId('customer-name');
    name.focus();
    // focus left the box: the dropdown closes 150 ms later, but the keys never reach it
    expect(key('ArrowDown', name)).toBe(true);
    expect(key('Enter', name)).toBe(true);
    expect(rows()).toHaveLength(0);
  });

  it('a scanner burst ending in Enter adds the first match with stock without opening the dropdown', async () => {
    const h = setup();
    const input = h.search();
    let text = '';
    for (const ch of '8964000111222') {
      scanKey(ch, input);
      text += ch;
      fireEvent.change(input, { target: { value: text } });
    }
    expect(scanKey('Enter', input)).toBe(false);
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(rows()[0].getAttribute('data-batch')).toBe('pon-1');
    expect(input.value).toBe('');
    await new Promise((r) => setTimeout(r, 200));
    expect(screen.queryByTestId('dropdown')).toBeNull();
  });

  it('an unknown scanned code is said, sounded and selected; Escape empties the box and the message', async () => {
    const h = setup({ scanSound: true });
    const input = h.search();
    tones.n = 0;
    burst('99999', input);
    await waitFor(() => expect(screen.getByTestId('scan-missing').textContent).toBe('No product with barcode 99999'));
    expect(input.value).toBe('99999');
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 5]);
    expect(tones.n).toBe(1);
    expect(screen.queryByTestId('dropdown')).toBeNull();
    expect(rows()).toHaveLength(0);
    key('Escape', input);
    expect(input.value).toBe('');
    expect(screen.queryByTestId('scan-missing')).toBeNull();
  });

  it.each([
    { scanSound: undefined, sounded: 1 },
    { scanSound: true, sounded: 1 },
    { scanSound: false, sounded: 0 },
  ])('the tone of a scan that finds nothing sounds unless the shop turned it off ($scanSound)', async ({ scanSound, sounded }) => {
    const h = setup({ scanSound });
    tones.n = 0;
    burst('99999', h.search());
    await screen.findByTestId('scan-missing');
    expect(tones.n).toBe(sounded);
  });

  it.each([
    // a burst the page took too slowly to see as one, or a code keyed in by hand
    { typed: '8960000999991', said: 'No product with barcode 8960000999991' },
    { typed: 'AB-1234', said: 'No product with barcode AB-1234' },
    // a name that finds nothing is not a barcode
    { typed: 'zzyzx', said: null },
    { typed: 'panadol 9', said: null },
  ])('Enter on "$typed" typed at a hand’s pace that finds nothing says: $said', async ({ typed, said }) => {
    const h = setup();
    const input = h.search();
    input.focus();
    tones.n = 0;
    let text = '';
    for (const ch of typed) {
      key(ch, input);
      text += ch;
      fireEvent.change(input, { target: { value: text } });
    }
    key('Enter', input);
    if (said === null) {
      // the search behind the Enter has answered once the busy sign is gone
      await waitFor(() => expect(screen.queryByTestId('search-busy')).toBeNull());
      expect(screen.queryByTestId('scan-missing')).toBeNull();
      expect(tones.n).toBe(0);
      return;
    }
    await waitFor(() => expect(screen.getByTestId('scan-missing').textContent).toBe(said));
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, typed.length]);
    expect(tones.n).toBe(1);
  });

  it('fast keys that go on from text typed by hand are typing: Enter takes the whole text', async () => {
    const h = setup();
    const input = h.search();
    input.focus();
    let text = '';
    for (const ch of '8964') {
      key(ch, input);
      text += ch;
      fireEvent.change(input, { target: { value: text } });
    }
    burst('000111222', input);
    await waitFor(() => expect(rows().map((r) => r.getAttribute('data-batch'))).toEqual(['pon-1']));
    expect(screen.queryByTestId('scan-missing')).toBeNull();
  });

  it('a code typed by hand and Enter adds the product of the text typed, even before its listing shows', async () => {
    const h = setup();
    const input = h.search();
    input.focus();
    fireEvent.change(input, { target: { value: '8964000111222' } });
    key('Enter', input);
    await waitFor(() => expect(rows().map((r) => r.getAttribute('data-batch'))).toEqual(['pon-1']));
    expect(screen.queryByTestId('scan-missing')).toBeNull();
  });

  it.each([
    { field: 'received', testid: 'received' },
    { field: 'discount', testid: 'discount' },
    { field: 'customer name', testid: 'customer-name' },
  ])('a scan into $field goes to the cart and the field keeps what it held', async ({ testid }) => {
    const h = setup();
    await addByName(h, 'panadol');
    const field = screen.getByTestId(testid) as HTMLInputElement;
    field.focus();
    fireEvent.change(field, { target: { value: '50' } });
    burst('8964000111222', field);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(field.value).toBe('50');
    expect(document.activeElement).toBe(h.search());
    expect(h.search().value).toBe('');
  });

  it('a scan into a quantity field goes to the cart and the quantity stays', async () => {
    const h = setup();
    await addByName(h, 'panadol');
    const qty = qtyFields()[0];
    qty.focus();
    burst('8964000111222', qty);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(qtyFields()[0].value).toBe('1');
  });

  const received = () => screen.getByTestId('received') as HTMLInputElement;
  it.each([
    // a webview too busy to hand a burst over at the scanner's pace
    { field: 'quantity', target: () => qtyFields()[0], typed: '8964000111222', lines: ['pon-1', 'pan-1'], qty: ['1', '1'], held: '1', said: null },
    { field: 'quantity', target: () => qtyFields()[0], typed: '99999', lines: ['pan-1'], qty: ['1'], held: '1', said: 'No product with barcode 99999' },
    { field: 'received', target: received, typed: '8964000111222', lines: ['pon-1', 'pan-1'], qty: ['1', '1'], held: '', said: null },
    // an amount typed by hand just before: it stays, the code after the pause goes to the search
    { field: 'received', target: received, hand: '500', typed: '8964000111222', lines: ['pon-1', 'pan-1'], qty: ['1', '1'], held: '500', said: null },
    // a count or an amount a sale can take stays what it is, however quick the hand
    { field: 'quantity', target: () => qtyFields()[0], typed: '2500', lines: ['pan-1', 'pan-2'], qty: ['2', '5'], held: null, said: null },
    { field: 'received', target: received, typed: '50000', lines: ['pan-1'], qty: ['1'], held: '50000', said: null },
  ])('keys 55 ms apart making $typed in the $field, then Enter', async ({ target, hand, typed, lines, qty, held, said }) => {
    const h = setup();
    await addByName(h, 'panadol');
    const field = target();
    field.focus();
    let text = '';
    for (const [i, ch] of [...(hand ?? ''), ...typed].entries()) {
      clockRef.t += i < (hand ?? '').length ? 150 : i === (hand ?? '').length ? 300 : 55;
      if (fireEvent.keyDown(field, { key: ch })) fireEvent.change(field, { target: { value: (text += ch) } });
    }
    clockRef.t += 55;
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(rows().map((r) => r.getAttribute('data-batch'))).toEqual(lines));
    expect(qtyFields().map((f) => f.value)).toEqual(qty);
    if (held !== null) expect(target().value).toBe(held);
    if (held !== '50000') expect(document.activeElement).toBe(h.search());
    if (said === null) expect(screen.queryByTestId('scan-missing')).toBeNull();
    else await waitFor(() => expect(screen.getByTestId('scan-missing').textContent).toBe(said));
  });

  it.each([
    { field: 'received', target: () => screen.getByTestId('received') as HTMLInputElement, held: '500' },
    { field: 'quantity', target: () => qtyFields()[0], held: '1' },
  ])('a burst held back 225 ms by a busy machine into $field still goes to the cart', async ({ target, held }) => {
    const h = setup();
    await addByName(h, 'panadol');
    const field = target();
    field.focus();
    if (held !== field.value) fireEvent.change(field, { target: { value: held } });
    let text = field.value;
    const code = '8964000111222';
    [...code].forEach((ch, i) => {
      clockRef.t += i === 6 ? 225 : 10;
      if (fireEvent.keyDown(field, { key: ch })) {
        text += ch;
        fireEvent.change(field, { target: { value: text } });
      }
    });
    clockRef.t += 10;
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(target().value).toBe(held);
    expect(document.activeElement).toBe(h.search());
  });

  it('quick keys into the customer search, a customer chosen by mouse, then a scan: only the scan goes to the cart', async () => {
    const h = setup();
    fireEvent.click(screen.getByTestId('method-udhaar'));
    const field = await waitFor(() => {
      expect(document.activeElement?.getAttribute('data-testid')).toBe('customer-search');
      return document.activeElement as HTMLInputElement;
    });
    let text = '';
    for (const ch of 'Fatima') if (scanKey(ch, field)) fireEvent.change(field, { target: { value: (text += ch) } });
    const option = await waitFor(() => screen.getByRole('option'));
    clockRef.t += 300;
    fireEvent.mouseDown(option);
    expect(document.activeElement).toBe(h.search());
    // under the half second a busy machine may hold a burst's key back
    clockRef.t += 100;
    burst('8964000111222', h.search());
    await waitFor(() => expect(rows().map((r) => r.getAttribute('data-batch'))).toEqual(['pon-1']));
    expect(screen.getByTestId('customer-chosen').textContent).toContain('Fatima Bibi');
    expect(h.search().value).toBe('');
    expect(screen.queryByTestId('scan-missing')).toBeNull();
  });

  it('a character typed with nothing focused lands in the search box', async () => {
    const h = setup();
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    expect(key('p', document.body)).toBe(false);
    expect(key('a', document.body)).toBe(false);
    await waitFor(() => expect(document.activeElement).toBe(h.search()));
    expect(h.search().value).toBe('pa');
  });
});

describe('cart lines and QtyField', () => {
  it('a typed quantity applies once the keys pause; a cap spreads it over the batches earliest first', async () => {
    const h = setup();
    await addByName(h, 'panadol');
    const field = qtyFields()[0];
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '4a' } });
    expect(field.value).toBe('4');
    // keys still coming: the cart is not rebuilt under them
    expect(rows()).toHaveLength(1);
    expect(screen.getByTestId('subtotal').textContent).toBe('PKR 45.00');
    await waitFor(() => expect(rows().map((r) => r.getAttribute('data-batch'))).toEqual(['pan-1', 'pan-2']));
    expect(qtyFields().map((f) => f.value)).toEqual(['4', '2']);
    expect(screen.getByTestId('subtotal').textContent).toBe('PKR 190.00');
  });

  it('focus selects the whole quantity; Enter leaves the field', async () => {
    const h = setup();
    await addByName(h, 'ponstan');
    const field = qtyFields()[0];
    field.focus();
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, 1]);
    fireEvent.change(field, { target: { value: '3' } });
    key('Enter', field);
    expect(document.activeElement).toBe(h.search());
    expect(field.value).toBe('3');
  });

  it('0 then the same line "+": the line stays and "+" counts from the old quantity', async () => {
    const h = setup();
    await addByName(h, 'ponstan');
    const field = qtyFields()[0];
    field.focus();
    fireEvent.change(field, { target: { value: '0' } });
    expect(rows()).toHaveLength(1);
    const plus = within(rows()[0]).getByRole('button', { name: '+' });
    fireEvent.mouseDown(plus);
    fireEvent.blur(field, { relatedTarget: plus });
    fireEvent.click(plus);
    expect(qtyFields()[0].value).toBe('2');
  });

  it('leaving at 0 removes the line; leaving an empty field keeps the old quantity', async () => {
    const h = setup();
    await addByName(h, 'ponstan');
    await addByName(h, 'ponstan');
    let field = qtyFields()[0];
    field.focus();
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.blur(field);
    expect(qtyFields()[0].value).toBe('2');
    field = qtyFields()[0];
    field.focus();
    fireEvent.change(field, { target: { value: '0' } });
    fireEvent.blur(field, { relatedTarget: document.body });
    expect(rows()).toHaveLength(0);
    expect(screen.getByTestId('cart-empty').textContent).toContain(T.emptyCart);
  });

  it.each([
    { typed: '99', refused: false, after: ['2', '5'] },
    { typed: String(10_000), refused: false, after: ['2', '5'] },
    // past any sale: refused in view, the line keeps its quantity
    { typed: '10001', refused: true, after: ['1'] },
    { typed: '9007199254740993', refused: true, after: ['1'] },
    { typed: '99999999999999999999999', refused: true, after: ['1'] },
  ])(
    'a typed quantity of $typed: refused $refused, the line ends at $after',
    async ({ typed, refused, after }) => {
      const h = setup();
      await addByName(h, 'panadol');
      const field = qtyFields()[0];
      field.focus();
      fireEvent.change(field, { target: { value: typed } });
      expect(screen.queryByTestId('qty-refused') !== null).toBe(refused);
      expect(field.getAttribute('aria-invalid')).toBe(refused ? 'true' : null);
      fireEvent.blur(field);
      expect(qtyFields().map((f) => f.value)).toEqual(after);
      if (refused) return;
      const plus = within(rows()[0]).getByRole('button', { name: '+' }) as HTMLButtonElement;
      expect(plus.disabled).toBe(true);
      expect(plus.title).toBe(fill(T.stockCap, { n: 7 }));
    },
  );

  it('"+" is disabled at the stock cap with the stock tooltip; newest product is listed first', async () => {
    const h = setup();
    await addByName(h, 'ponstan');
    await addByName(h, 'panadol');
    expect(rows().map((r) => r.getAttribute('data-batch'))).toEqual(['pan-1', 'pon-1']);
    const field = qtyFields()[0];
    field.focus();
    fireEvent.change(field, { target: { value: '99' } });
    fireEvent.blur(field);
    const plus = within(rows()[0]).getByRole('button', { name: '+' }) as HTMLButtonElement;
    expect(plus.disabled).toBe(true);
    expect(plus.title).toBe(fill(T.stockCap, { n: 7 }));
  });
});

describe('payment panel', () => {
  async function withCart(h: Harness) {
    await addByName(h, 'ponstan'); // PKR 120.00
  }

  it('a short cash payment shows the shortfall, disables save, and F9 does nothing', async () => {
    const h = setup();
    await withCart(h);
    const received = screen.getByTestId('received') as HTMLInputElement;
    expect(received.placeholder).toBe('120');
    fireEvent.change(received, { target: { value: '100' } });
    const box = screen.getByTestId('short-box');
    expect(box.textContent).toContain(T.shortBy);
    expect(box.textContent).toContain(fill(T.shortHelp, { amount: 'PKR 20.00' }));
    expect((screen.getByTestId('save') as HTMLButtonElement).disabled).toBe(true);
    key('F9');
    await new Promise((r) => setTimeout(r, 20));
    expect(h.requests).toHaveLength(0);
    expect(screen.queryByTestId('checkout-message')).toBeNull();
  });

  it.each<[string, string, string]>([
    ['received', '1e20', '1000000000'],
    ['received', '999999999999999', '1000000000'],
    ['discount', '1e20', '10'],
    ['discount', '-999999999999999', '10'],
  ])('%s money of %s is refused in its field with a hint; save waits until it is mended', async (field, text, mended) => {
    const h = setup();
    await withCart(h);
    const input = screen.getByTestId(field) as HTMLInputElement;
    fireEvent.change(input, { target: { value: text } });
    expect(screen.getByTestId(`${field}-refused`).textContent).toBe(fill(T.amountTooLarge, { max: 'PKR 1,000,000,000.00' }));
    expect(screen.queryByTestId('change-box')).toBeNull();
    expect((screen.getByTestId('save') as HTMLButtonElement).disabled).toBe(true);
    key('F9');
    await new Promise((r) => setTimeout(r, 20));
    expect(h.requests).toHaveLength(0);
    fireEvent.change(input, { target: { value: mended } });
    expect(screen.queryByTestId(`${field}-refused`)).toBeNull();
    fireEvent.click(screen.getByTestId('save'));
    await waitFor(() => expect(h.requests).toHaveLength(1));
  });

  it('cash with change saves with F9 from inside a field and resets the counter', async () => {
    const h = setup();
    await withCart(h);
    fireEvent.change(screen.getByTestId('discount'), { target: { value: '20' } });
    expect(screen.getByTestId('amount-due').textContent).toBe('PKR 100.00');
    const received = screen.getByTestId('received') as HTMLInputElement;
    fireEvent.change(received, { target: { value: '500' } });
    expect(screen.getByTestId('change-box').textContent).toContain('PKR 400.00');
    received.focus();
    expect(key('F9', received)).toBe(false);
    await waitFor(() => expect(h.outcomes).toHaveLength(1));
    expect(h.requests[0]).toMatchObject({ paymentMethod: 'cash', receivedMinor: 50000, discountRequestMinor: 2000 });
    expect(h.outcomes[0].effects.map((e) => e.kind)).toEqual(['receipt', 'print', 'sync']);
    expect(rows()).toHaveLength(0);
    expect((screen.getByTestId('save') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByTestId('received')).not.toBeNull();
    expect((screen.getByTestId('received') as HTMLInputElement).value).toBe('');
    expect(document.activeElement).toBe(h.search());
  });

  it('credit needs a customer; choosing a method clears the message; name field hides for credit', async () => {
    const h = setup();
    await withCart(h);
    fireEvent.click(screen.getByTestId('method-udhaar'));
    expect(screen.queryByTestId('customer-name')).toBeNull();
    expect(screen.queryByTestId('received')).toBeNull();
    key('F9');
    expect((await screen.findByTestId('checkout-message')).textContent).toBe(T.udhaarNeedsParty);
    fireEvent.click(screen.getByTestId('method-udhaar'));
    expect(screen.queryByTestId('checkout-message')).toBeNull();
    const field = screen.getByTestId('customer-search');
    fireEvent.change(field, { target: { value: 'zz' } });
    await waitFor(() => expect(screen.getByTestId('customer-none').textContent).toBe(T.noCustomerFound));
    fireEvent.change(field, { target: { value: 'ahm' } });
    await waitFor(() => expect(screen.getByTestId('customer-list')).toBeTruthy());
    fireEvent.mouseDown(within(screen.getByTestId('customer-list')).getByText('Ahmed Raza'));
    expect(screen.getByTestId('customer-chosen').textContent).toContain('0300-1112233');
  });

  it('a failed customer search ends the search and says why; the next search goes on', async () => {
    const h = setup({
      deps: {
        searchProducts: fakeSearch,
        searchCustomers: async (t) => {
          if (t.includes('\u0000')) throw new Error('no such table: parties');
          return CUSTOMERS.filter((c) => c.name.toLowerCase().includes(t.trim().toLowerCase()));
        },
      },
    });
    await withCart(h);
    fireEvent.click(screen.getByTestId('method-udhaar'));
    const field = screen.getByTestId('customer-search');
    fireEvent.change(field, { target: { value: 'ahm' } });
    await waitFor(() => expect(screen.getByTestId('customer-list')).toBeTruthy());
    fireEvent.change(field, { target: { value: 'ahm\u0000' } });
    await waitFor(() =>
      expect(screen.getByTestId('customer-search-failed').textContent).toBe(fill(T.customerSearchFailed, { error: 'no such table: parties' })),
    );
    expect(screen.queryByTestId('customer-list')).toBeNull();
    expect(screen.queryByTestId('customer-none')).toBeNull();
    fireEvent.change(field, { target: { value: 'zz' } });
    expect(screen.queryByTestId('customer-search-failed')).toBeNull();
    await waitFor(() => expect(screen.getByTestId('customer-none').textContent).toBe(T.noCustomerFound));
  });

  it('switching from credit to cash keeps the chosen customer but saves no customer', async () => {
    const h = setup();
    await withCart(h);
    fireEvent.change(screen.getByTestId('customer-name'), { target: { value: 'Walk-in' } });
    fireEvent.click(screen.getByTestId('method-udhaar'));
    fireEvent.change(screen.getByTestId('customer-search'), { target: { value: 'fat' } });
    await waitFor(() => expect(screen.getByTestId('customer-list')).toBeTruthy());
    fireEvent.mouseDown(within(screen.getByTestId('customer-list')).getByText('Fatima Bibi'));
    fireEvent.click(screen.getByTestId('method-cash'));
    expect(screen.queryByTestId('customer-picker')).toBeNull();
    fireEvent.click(screen.getByTestId('method-udhaar'));
    expect(screen.getByTestId('customer-chosen').textContent).toContain('Fatima Bibi');
    fireEvent.click(screen.getByTestId('method-cash'));
    fireEvent.click(screen.getByTestId('save'));
    await waitFor(() => expect(h.requests).toHaveLength(1));
    expect(h.requests[0]).toMatchObject({ paymentMethod: 'cash', partyId: null, billingName: 'Walk-in' });
  });

  it('Clear cart resets payment but keeps the customer name and the remark', async () => {
    const h = setup();
    await withCart(h);
    fireEvent.change(screen.getByTestId('customer-name'), { target: { value: 'Ali' } });
    fireEvent.click(screen.getByTestId('add-remark'));
    const remark = screen.getByTestId('remark') as HTMLInputElement;
    expect(document.activeElement).toBe(remark);
    fireEvent.change(remark, { target: { value: 'Dr. Khan' } });
    fireEvent.click(screen.getByTestId('method-card'));
    fireEvent.click(screen.getByTestId('clear-cart'));
    expect(rows()).toHaveLength(0);
    expect(screen.getByTestId('method-cash').getAttribute('aria-checked')).toBe('true');
    expect((screen.getByTestId('customer-name') as HTMLInputElement).value).toBe('Ali');
    expect((screen.getByTestId('remark') as HTMLInputElement).value).toBe('Dr. Khan');
    expect(document.activeElement).toBe(h.search());
  });

  it('a viewer sees save disabled and the note; F9 shows the refusal', async () => {
    const h = setup({ role: 'viewer' });
    await withCart(h);
    expect((screen.getByTestId('save') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByTestId('viewer-note').textContent).toBe(T.viewerBlocked);
    key('F9');
    expect((await screen.findByTestId('checkout-message')).textContent).toBe(T.viewerBlocked);
    expect(h.requests).toHaveLength(0);
  });

  it('the save button shows Saving… while a save runs, and a second F9 does not save twice', async () => {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const seen: CheckoutInput[] = [];
    const h = setup({
      deps: {
        searchProducts: fakeSearch,
        checkout: async (state) => {
          seen.push(state);
          await gate;
          return checkout(state, {
            save: async (req) => {
              const { bill, lines } = buildBillRecord({ orgId: 's', currencyCode: 'PKR', seq: 1, ...req, now: new Date(), uuid: () => crypto.randomUUID() });
              return { billId: bill.id, provisionalNo: 'P-1', bill, lines };
            },
            countPending: async () => 1,
          });
        },
      },
    });
    await withCart(h);
    fireEvent.click(screen.getByTestId('save'));
    expect(screen.getByTestId('save').textContent).toContain(T.savingBill);
    key('F9');
    await act(async () => release());
    await waitFor(() => expect(h.outcomes).toHaveLength(1));
    expect(seen).toHaveLength(1);
    expect(screen.getByTestId('save').textContent).toContain(T.charge);
  });

  it('the switch flips through the root', () => {
    const flips: boolean[] = [];
    const h = setup({ autoPrint: true, onAutoPrintChange: (on) => flips.push(on) });
    fireEvent.click(screen.getByTestId('auto-print'));
    expect(flips).toEqual([false]);
    h.rerender({ autoPrint: false });
    expect(screen.getByTestId('auto-print').getAttribute('aria-checked')).toBe('false');
  });
});

describe('header and covers', () => {
  it('Sync now shows only online with pending bills, and says Syncing… while a pass runs', () => {
    let passes = 0;
    const h = setup({ pendingCount: 0, onSyncNow: () => void passes++ });
    expect(screen.queryByTestId('sync-now')).toBeNull();
    h.rerender({ pendingCount: 2 });
    expect(screen.getByTestId('sync-now').textContent).toBe(T.syncNow);
    h.rerender({ syncing: true });
    expect(screen.getByTestId('sync-now').textContent).toBe(T.syncing);
    // unavailable, yet a press keeps the focus for the next scan and starts no second pass
    expect(screen.getByTestId('sync-now').getAttribute('aria-disabled')).toBe('true');
    expect(fireEvent.mouseDown(screen.getByTestId('sync-now'))).toBe(false);
    fireEvent.click(screen.getByTestId('sync-now'));
    expect(passes).toBe(0);
    expect(document.activeElement).toBe(h.search());
    h.rerender({ syncing: false });
    fireEvent.click(screen.getByTestId('sync-now'));
    expect(passes).toBe(1);
    h.rerender({ online: false });
    expect(screen.queryByTestId('sync-now')).toBeNull();
  });

  it('banners: the failed pass in the shop’s words, the uploaded count', () => {
    setup({ syncError: 'fetch failed', uploadedCount: 2, pendingCount: 4 });
    expect(screen.getByTestId('sync-error').textContent).toBe(fill(T.syncUnreachable, { n: 4 }));
    expect(screen.getByTestId('uploaded').textContent).toBe('2 bill(s) uploaded');
  });

  it('a web counter covers the screen and turns the keys off', async () => {
    const h = setup({ webCounter: true, online: false });
    expect(screen.getByTestId('web-cover').textContent).toBe(T.webOffline);
    h.rerender({ online: true });
    expect(screen.getByTestId('web-cover').textContent).toBe(T.webOpening);
    (screen.getByTestId('method-card') as HTMLButtonElement).focus();
    expect(key('/')).toBe(true);
  });

  it('shows nothing until loaded', () => {
    setup({ loaded: false });
    expect(screen.queryByTestId('search-input')).toBeNull();
  });
});

describe('keys and what the cashier is told', () => {
  async function withCart(h: Harness) {
    await addByName(h, 'ponstan'); // PKR 120.00
  }
  const checked = () => screen.getAllByRole('radio').filter((r) => r.getAttribute('aria-checked') === 'true').map((r) => r.dataset.testid);

  it.each([
    { key: 'F1', from: 'method-card', focus: 'received', method: 'method-cash' },
    { key: 'F2', from: 'customer-name', focus: 'discount', method: 'method-cash' },
    { key: 'F3', from: 'discount', focus: 'search-input', method: 'method-cash' },
    { key: 'F4', from: 'received', focus: 'search-input', method: 'method-card' },
    { key: 'F5', from: 'search-input', focus: 'search-input', method: 'method-jazzcash' },
    { key: 'F6', from: 'search-input', focus: 'search-input', method: 'method-easypaisa' },
    { key: 'F7', from: 'received', focus: 'customer-search', method: 'method-udhaar' },
  ])('$key from $from: $method, focus in $focus, the webview does nothing of its own', async ({ key: k, from, focus, method }) => {
    const h = setup();
    await withCart(h);
    if (from === 'method-card') fireEvent.click(screen.getByTestId('method-card'));
    const start = screen.getByTestId(from);
    start.focus();
    expect(key(k, start)).toBe(false); // default prevented
    await waitFor(() => expect(document.activeElement?.getAttribute('data-testid')).toBe(focus));
    expect(checked()).toEqual([method]);
  });

  it('every key shows on screen beside the one it presses', () => {
    setup();
    const hints = screen.getByTestId('key-hints').textContent;
    for (const [k, label] of [['/', T.hintSearch], ['F1', T.hintReceived], ['F2', T.hintDiscount], ['F8', T.hintReprint], ['F9', T.hintSave], ['F12', T.hintClear]]) {
      expect(hints).toContain(`${k} ${label}`);
    }
    expect(screen.getByTestId('method-jazzcash').textContent).toBe(`${T.methods.jazzcash}F5`);
  });

  it('the method group is one tab stop and answers the arrow keys', async () => {
    const h = setup();
    await withCart(h);
    const tabStops = () => screen.getAllByRole('radio').filter((r) => r.tabIndex === 0).map((r) => r.dataset.testid);
    expect(tabStops()).toEqual(['method-cash']);
    screen.getByTestId('method-cash').focus();
    key('ArrowRight');
    expect(checked()).toEqual(['method-card']);
    expect(document.activeElement).toBe(screen.getByTestId('method-card'));
    expect(tabStops()).toEqual(['method-card']);
    key('ArrowLeft');
    key('ArrowLeft');
    expect(checked()).toEqual(['method-udhaar']);
    expect(document.activeElement).toBe(screen.getByTestId('method-udhaar'));
  });

  it('F12 asks before clearing a bill with items; an empty bill is cleared without asking', async () => {
    const h = setup();
    key('F12');
    expect(screen.queryByTestId('clear-confirm')).toBeNull();
    await withCart(h);
    key('F12');
    expect(screen.getByTestId('clear-confirm').textContent).toContain(fill(T.clearConfirm, { n: 1 }));
    expect(rows()).toHaveLength(1);
    fireEvent.click(screen.getByTestId('clear-no'));
    expect(rows()).toHaveLength(1);
    key('F12');
    fireEvent.click(screen.getByTestId('clear-yes'));
    expect(rows()).toHaveLength(0);
    expect(screen.queryByTestId('clear-confirm')).toBeNull();
    expect(document.activeElement).toBe(h.search());
  });

  it('a credit sale by keys alone: F7, type, arrows and Enter choose; the list shows debt and limit', async () => {
    const h = setup({
      deps: {
        searchProducts: fakeSearch,
        searchCustomers: async (t) =>
          CUSTOMERS.map((c, i) => ({ ...c, owed_minor: [120000, 0][i] })).filter((c) => c.name.toLowerCase().includes(t.trim().toLowerCase()) && t.trim() !== ''),
        checkout: (input) => checkout(input, { save: async (req) => {
          const { bill, lines } = buildBillRecord({ orgId: 's', currencyCode: 'PKR', seq: 1, ...req, now: new Date(), uuid: () => crypto.randomUUID() });
          h.requests.push(req);
          return { billId: bill.id, provisionalNo: bill.provisional_no, bill, lines };
        }, creditCheck: async () => ({ ok: true }), countPending: async () => 1 }),
      },
    });
    await withCart(h);
    key('F7');
    const field = await waitFor(() => {
      expect(document.activeElement?.getAttribute('data-testid')).toBe('customer-search');
      return document.activeElement as HTMLInputElement;
    });
    fireEvent.change(field, { target: { value: 'a' } }); // both customers
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(2));
    expect(screen.getAllByTestId('customer-debt').map((d) => d.textContent)).toEqual([
      'Owes PKR 1,200.00 · limit PKR 5,000.00',
      'Owes PKR 0.00 · no limit',
    ]);
    key('ArrowDown', field);
    expect(screen.getAllByRole('option').map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'true']);
    key('Enter', field);
    expect(screen.getByTestId('customer-chosen').textContent).toContain('Fatima Bibi');
    expect(document.activeElement).toBe(h.search());
    key('F9');
    await waitFor(() => expect(h.requests).toHaveLength(1));
    expect(h.requests[0]).toMatchObject({ paymentMethod: 'udhaar', partyId: 'c2' });
  });

  it('a single match is chosen by Enter; an older list is not', async () => {
    let release: () => void = () => undefined;
    const h = setup({
      deps: {
        searchProducts: fakeSearch,
        searchCustomers: async (t) => {
          if (t === 'fat') await new Promise<void>((r) => (release = r));
          return CUSTOMERS.filter((c) => c.name.toLowerCase().includes(t.trim().toLowerCase()) && t.trim() !== '');
        },
      },
    });
    await withCart(h);
    key('F7');
    const field = await waitFor(() => screen.getByTestId('customer-search') as HTMLInputElement);
    fireEvent.change(field, { target: { value: 'ahm' } });
    await waitFor(() => expect(screen.getAllByRole('option')).toHaveLength(1));
    fireEvent.change(field, { target: { value: 'fat' } });
    key('Enter', field); // still the list of "ahm"
    expect(screen.queryByTestId('customer-chosen')).toBeNull();
    await act(async () => {
      await new Promise((r) => setTimeout(r, 250));
      release();
    });
    await waitFor(() => expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual([expect.stringContaining('Fatima Bibi')]));
    key('Enter', field);
    expect(screen.getByTestId('customer-chosen').textContent).toContain('Fatima Bibi');
  });

  it('after a save the strip names the bill and the change until the next item; reprint by button and F8', async () => {
    const reprints = { n: 0 };
    const h = setup({ onReprint: () => void reprints.n++ });
    await withCart(h);
    fireEvent.change(screen.getByTestId('received'), { target: { value: '500' } });
    key('F9');
    await waitFor(() => expect(h.outcomes).toHaveLength(1));
    expect(screen.getByTestId('saved-text').textContent).toBe('Saved P-1 · Change PKR 380.00');
    const sale = h.outcomes[0].kind === 'saved' ? h.outcomes[0].sale : null;
    h.rerender({ lastSale: sale });
    fireEvent.click(screen.getByTestId('reprint'));
    key('F8');
    expect(reprints.n).toBe(2);
    await withCart(h);
    expect(screen.queryByTestId('saved-strip')).toBeNull();
    fireEvent.click(screen.getByTestId('method-card'));
    key('F9');
    await waitFor(() => expect(h.outcomes).toHaveLength(2));
    expect(screen.getByTestId('saved-text').textContent).toBe('Saved P-2 · PKR 120.00');
  });

  it('a negative discount is refused in view; the whole subtotal asks for a confirmation first', async () => {
    const h = setup();
    await withCart(h);
    expect(screen.getByTestId('payment-panel').textContent).toContain('Discount (PKR)');
    const discount = screen.getByTestId('discount');
    fireEvent.change(discount, { target: { value: '-5' } });
    expect(screen.getByTestId('discount-refused').textContent).toBe(T.discountNegative);
    expect((screen.getByTestId('save') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(discount, { target: { value: '120' } });
    expect(screen.getByTestId('discount-to-confirm').textContent).toContain(fill(T.discountConfirm, { share: '100%' }));
    key('F9');
    expect((await screen.findByTestId('checkout-message')).textContent).toBe(fill(T.discountConfirm, { share: '100%' }));
    expect(h.requests).toHaveLength(0);
    fireEvent.click(screen.getByTestId('discount-confirm'));
    expect(screen.queryByTestId('discount-to-confirm')).toBeNull();
    key('F9');
    await waitFor(() => expect(h.requests).toHaveLength(1));
    expect(h.requests[0]).toMatchObject({ discountRequestMinor: 12000 });
  });

  it('a confirmed discount asks again once it is changed; the shop’s share sets where asking starts', async () => {
    const h = setup({ discountConfirmPercent: 10 });
    await withCart(h);
    const discount = screen.getByTestId('discount');
    fireEvent.change(discount, { target: { value: '12' } });
    expect(screen.queryByTestId('discount-to-confirm')).toBeNull();
    fireEvent.change(discount, { target: { value: '13' } });
    expect(screen.getByTestId('discount-to-confirm').textContent).toContain('10%');
    fireEvent.click(screen.getByTestId('discount-confirm'));
    fireEvent.change(discount, { target: { value: '30' } });
    expect(screen.getByTestId('discount-to-confirm').textContent).toContain('25%');
  });

  /** A counter whose share setting is applied as the root applies it; `set` records each change. */
  function withShareSetting(role: string) {
    const set: number[] = [];
    const h: Harness = setup({
      role,
      onDiscountConfirmPercentChange: (percent) => {
        set.push(percent);
        h.rerender({ discountConfirmPercent: percent });
      },
    });
    return { h, set, field: () => screen.getByTestId('discount-share') as HTMLInputElement };
  }

  it('a share the owner sets on the counter changes when a discount is confirmed', async () => {
    const { h, set, field } = withShareSetting('owner');
    await withCart(h);
    fireEvent.change(screen.getByTestId('discount'), { target: { value: '13' } });
    expect(screen.queryByTestId('discount-to-confirm')).toBeNull();
    expect(field().value).toBe('100');
    field().focus();
    fireEvent.change(field(), { target: { value: '10%' } });
    key('Enter', field());
    expect(set).toEqual([10]);
    expect(field().value).toBe('10');
    expect(document.activeElement).toBe(h.search());
    expect(screen.getByTestId('discount-to-confirm').textContent).toContain(fill(T.discountConfirm, { share: '10%' }));
  });

  it.each(['0', '101', '-5', '12.5', 'ten', ''])('a share of %j is refused in view and the one in force stays', async (text) => {
    const { h, set, field } = withShareSetting('manager');
    await withCart(h);
    field().focus();
    fireEvent.change(field(), { target: { value: text } });
    key('Enter', field());
    expect(screen.getByTestId('discount-share-refused').textContent).toBe(T.discountShareBad);
    expect(field().getAttribute('aria-invalid')).toBe('true');
    expect(document.activeElement).toBe(field());
    expect(set).toEqual([]);
    fireEvent.change(screen.getByTestId('discount'), { target: { value: '119' } });
    expect(screen.queryByTestId('discount-to-confirm')).toBeNull();
    key('Escape', field());
    expect(screen.queryByTestId('discount-share-refused')).toBeNull();
    expect(field().value).toBe('100');
  });

  it('a cashier sees the share but cannot change it', async () => {
    const { field } = withShareSetting('cashier');
    expect(field().disabled).toBe(true);
    expect(screen.getByTestId('discount-share-note').textContent).toBe(T.discountShareOwnerOnly);
  });

  it('short cash says what credit does instead of a split it cannot make', async () => {
    const h = setup();
    await withCart(h);
    fireEvent.change(screen.getByTestId('received'), { target: { value: '100' } });
    const help = screen.getByTestId('short-box').textContent ?? '';
    expect(help).toContain('whole bill');
    expect(help).not.toContain('rest');
  });

  it('a quantity beyond a line’s ceiling is refused in its field and the cart keeps the last good one', async () => {
    const h = setup();
    await withCart(h);
    const [field] = qtyFields();
    field.focus();
    fireEvent.change(field, { target: { value: '3' } });
    await waitFor(() => expect(screen.getByTestId('subtotal').textContent).toBe('PKR 360.00'));
    fireEvent.change(field, { target: { value: '8960000100014' } });
    expect(screen.getByTestId('qty-refused').textContent).toBe(fill(T.qtyTooLarge, { max: '10,000' }));
    fireEvent.blur(field);
    expect(screen.queryByTestId('qty-refused')).toBeNull();
    expect(qtyFields()[0].value).toBe('3');
  });
});

describe('ExpiryBadge', () => {
  const now = Date.parse('2026-03-01T09:30:00Z');
  const plus = (days: number) => new Date(Date.parse('2026-03-01T00:00:00Z') + days * DAY).toISOString().slice(0, 10);
  it.each<[number, string]>([
    [0, '⚠ 0d'],
    [1, '⚠ 1d'],
    [90, '⚠ 90d'],
    [91, plus(91).slice(0, 7)],
  ])('expiring %i days after today shows %s', (days, text) => {
    render(<ExpiryBadge batch={{ exp_date: plus(days) }} now={now} />);
    expect(screen.getByTestId('expiry-badge').textContent).toBe(text);
  });

  it('counts whole days up to the next one', () => {
    expect(daysToExpiry('2026-03-02', Date.parse('2026-03-01T00:00:00Z'))).toBe(1);
    expect(daysToExpiry('2026-03-02', Date.parse('2026-03-01T23:59:00Z'))).toBe(1);
    expect(daysToExpiry('2026-03-01', Date.parse('2026-03-01T23:59:00Z'))).toBe(0);
  });
});
