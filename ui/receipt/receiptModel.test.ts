import {
  SHOW_FLAGS,
  batchLabel,
  buildReceipt,
  effectiveLook,
  formatReceiptDateTime,
  parseBillFormat,
  shopHeaderLines,
  tableBatchText,
  type BillFormat,
  type ReceiptBillLineRow,
  type ReceiptBillRow,
  type ReceiptContext,
  type ReceiptModel,
  type ReceiptShopRow,
  type ShowFlag,
} from './receiptModel';

const SHOP: ReceiptShopRow = {
  address: '12 Mall Road, Lahore',
  phone: '0300 1234567',
  drug_licence_no: 'DL-9',
  ntn: '1234567-8',
  strn: 'S-1',
  receipt_footer: '  Get well soon\nShifa Pharmacy  ',
  terms_text: 'No return after 7 days\n\n   Fridge items   not returnable  ',
};

// Cash sale of 850.00 with 1,000.00 handed over.
function bill(over: Partial<ReceiptBillRow> = {}): ReceiptBillRow {
  return {
    provisional_no: 'P-17',
    created_at_utc: '2025-03-05T14:07:00.000Z',
    billing_name: null,
    notes: null,
    payment_method: 'cash',
    subtotal_minor: 85000,
    discount_minor: 0,
    tax_minor: 0,
    total_minor: 85000,
    paid_minor: 85000,
    currency_code: 'PKR',
    cash_given_minor: 100000,
    change_minor: 15000,
    ...over,
  };
}

const LINES: ReceiptBillLineRow[] = [
  { product_name: 'Panadol 500mg', batch_id: 'b1', batch_no: 'B12', qty: 2, unit_price_minor: 15000, line_total_minor: 30000 },
  { product_name: 'Augmentin 625', batch_id: 'b2', batch_no: ' A-7 ', qty: 1, unit_price_minor: 55000, line_total_minor: 55000 },
];

const CTX: ReceiptContext = {
  expiries: new Map([
    ['b1', '2026-07-31'],
    ['b2', '2025-12-01'],
  ]),
  partyName: null,
};

function format(off: ShowFlag[] = [], look: 'classic' | 'table' = 'classic'): BillFormat {
  return parseBillFormat(look, JSON.stringify(Object.fromEntries(off.map((f) => [f, false]))));
}

const CREDIT = { payment_method: 'other', paid_minor: 0, cash_given_minor: null, change_minor: null } as const;

interface Case {
  name: string;
  bill?: Partial<ReceiptBillRow>;
  lines?: ReceiptBillLineRow[];
  shop?: ReceiptShopRow | null;
  off?: ShowFlag[];
  ctx?: Partial<ReceiptContext>;
  expect: Partial<ReceiptModel>;
  absent?: (keyof ReceiptModel)[];
}

const cases: Case[] = [
  {
    name: 'cash with change shows cash handed over and change',
    expect: {
      billNo: 'P-17',
      subtotal: '850.00',
      total: 'PKR 850.00',
      received: { label: 'Received · Cash', value: '1,000.00' },
      change: '150.00',
      status: 'PAID - Thank you!',
    },
    absent: ['discount', 'tax', 'customer', 'remark'],
  },
  {
    name: 'tot_cash_given off shows what was paid and no change',
    off: ['tot_cash_given'],
    expect: { received: { label: 'Received · Cash', value: '850.00' } },
    absent: ['change'],
  },
  {
    name: 'tot_method off gives the plain label',
    off: ['tot_method'],
    expect: { received: { label: 'Received', value: '1,000.00' }, change: '150.00' },
  },
  {
    name: 'cash with nothing typed: received is the total, no change',
    bill: { cash_given_minor: null, change_minor: null },
    expect: { received: { label: 'Received · Cash', value: '850.00' } },
    absent: ['change'],
  },
  {
    name: 'cash of exactly the total: change 0 never prints',
    bill: { cash_given_minor: 85000, change_minor: 0 },
    expect: { received: { label: 'Received · Cash', value: '850.00' } },
    absent: ['change'],
  },
  {
    name: 'card sale: card label, the total, never change',
    bill: { payment_method: 'card', cash_given_minor: null, change_minor: null },
    expect: { received: { label: 'Received · Card', value: '850.00' }, status: 'PAID - Thank you!' },
    absent: ['change'],
  },
  ...(
    [
      ['jazzcash', 'Received · JazzCash'],
      ['easypaisa', 'Received · Easypaisa'],
      ['bank_transfer', 'Received · Bank transfer'],
      ['voucher', 'Received'],
      ['toString', 'Received'],
    ] as const
  ).map(([method, label]): Case => ({
    name: `method ${method} is labelled "${label}"`,
    bill: { payment_method: method, cash_given_minor: null, change_minor: null },
    expect: { received: { label, value: '850.00' } },
  })),
  {
    name: 'credit sale: no received row, CREDIT, the party as customer',
    bill: CREDIT,
    ctx: { partyName: 'Ali Raza' },
    expect: { status: 'CREDIT', customer: 'Ali Raza' },
    absent: ['received', 'change'],
  },
  {
    name: 'credit sale with cust_name off has no customer',
    bill: CREDIT,
    ctx: { partyName: 'Ali Raza' },
    off: ['cust_name'],
    expect: { status: 'CREDIT' },
    absent: ['customer'],
  },
  {
    name: 'typed customer name wins over the party; remark shows',
    bill: { billing_name: 'Mrs. Khan', notes: 'Deliver by 6' },
    ctx: { partyName: 'Ali Raza' },
    expect: { customer: 'Mrs. Khan', remark: 'Deliver by 6' },
  },
  {
    name: 'empty name and remark are absent, not empty',
    bill: { billing_name: '', notes: '' },
    ctx: { partyName: '' },
    expect: {},
    absent: ['customer', 'remark'],
  },
  {
    name: 'part paid on credit: partial payment, paid amount received',
    bill: { paid_minor: 20000, cash_given_minor: 20000, change_minor: 0 },
    expect: { status: 'PARTIAL PAYMENT', received: { label: 'Received · Cash', value: '200.00' } },
    absent: ['change'],
  },
  {
    name: 'zero total, nothing paid: PAID and no received row',
    bill: { discount_minor: 85000, total_minor: 0, paid_minor: 0, cash_given_minor: null, change_minor: null },
    expect: { status: 'PAID - Thank you!', discount: '850.00', total: 'PKR 0.00' },
    absent: ['received', 'change'],
  },
  {
    name: 'discount and tax print when above 0',
    bill: { subtotal_minor: 90000, discount_minor: 5000, tax_minor: 1234, total_minor: 86234, paid_minor: 86234, change_minor: 13766 },
    expect: { subtotal: '900.00', discount: '50.00', tax: '12.34', total: 'PKR 862.34', change: '137.66' },
  },
  {
    name: 'discount and tax hidden by their flags',
    bill: { subtotal_minor: 90000, discount_minor: 5000, tax_minor: 1234, total_minor: 86234, paid_minor: 86234 },
    off: ['tot_discount', 'tot_tax'],
    expect: {},
    absent: ['discount', 'tax'],
  },
  {
    name: 'all header parts',
    expect: { headerLines: ['12 Mall Road, Lahore', 'Ph: 0300 1234567', 'DL: DL-9 · NTN: 1234567-8 · STRN: S-1'] },
  },
  {
    name: 'address and tax ids hidden',
    off: ['shop_address', 'shop_tax_ids'],
    expect: { headerLines: ['Ph: 0300 1234567', 'DL: DL-9'] },
  },
  {
    name: 'phone and licence hidden',
    off: ['shop_phone', 'shop_licence'],
    expect: { headerLines: ['12 Mall Road, Lahore', 'NTN: 1234567-8 · STRN: S-1'] },
  },
  {
    name: 'terms split at line breaks, trimmed, empties dropped; footer trimmed',
    expect: {
      terms: ['No return after 7 days', 'Fridge items   not returnable'],
      footer: 'Get well soon\nShifa Pharmacy',
    },
  },
  {
    name: 'terms with CR LF breaks',
    shop: { ...SHOP, terms_text: 'One\r\nTwo\rThree' },
    expect: { terms: ['One', 'Two', 'Three'] },
  },
  {
    name: 'foot_terms and foot_note off',
    off: ['foot_terms', 'foot_note'],
    expect: { terms: [] },
    absent: ['footer'],
  },
  {
    name: 'footer of blanks falls back to the thank-you line',
    shop: { ...SHOP, receipt_footer: '   \n ' },
    expect: { footer: 'Thank you for your business' },
  },
  {
    name: 'no shop row: no header, no terms, default footer',
    shop: null,
    expect: { headerLines: [], terms: [], footer: 'Thank you for your business' },
  },
  {
    name: 'batch labels with expiry month; item count and quantity total',
    expect: {
      itemCount: '2',
      qtyTotal: '3',
      lines: [
        { name: 'Panadol 500mg', batch: 'B12 07/26', qty: '2', rate: '150.00', amount: '300.00' },
        { name: 'Augmentin 625', batch: 'A-7 12/25', qty: '1', rate: '550.00', amount: '550.00' },
      ],
    },
  },
  {
    name: 'expiries given as a plain record work the same',
    ctx: { expiries: { b1: '2026-07-31' } },
    expect: {
      lines: [
        { name: 'Panadol 500mg', batch: 'B12 07/26', qty: '2', rate: '150.00', amount: '300.00' },
        { name: 'Augmentin 625', batch: 'A-7', qty: '1', rate: '550.00', amount: '550.00' },
      ],
    },
  },
  {
    name: 'item_batch off drops every batch; blank batch numbers have none',
    off: ['item_batch'],
    expect: {
      lines: [
        { name: 'Panadol 500mg', qty: '2', rate: '150.00', amount: '300.00' },
        { name: 'Augmentin 625', qty: '1', rate: '550.00', amount: '550.00' },
      ],
    },
  },
  {
    name: 'a batch number of blanks has no label even with item_batch on',
    lines: [{ ...LINES[0], batch_no: '   ' }],
    expect: { lines: [{ name: 'Panadol 500mg', qty: '2', rate: '150.00', amount: '300.00' }] },
  },
  {
    name: 'large quantities are grouped and summed',
    lines: [
      { ...LINES[0], qty: 1200, line_total_minor: 18000000 },
      { ...LINES[1], qty: 34, line_total_minor: 1870000 },
    ],
    expect: { itemCount: '2', qtyTotal: '1,234' },
  },
];

describe('buildReceipt', () => {
  it.each(cases)('$name', (c) => {
    const shop = c.shop === undefined ? SHOP : c.shop;
    const model = buildReceipt(
      { bill: bill(c.bill), lines: c.lines ?? LINES },
      shop,
      format(c.off),
      { ...CTX, ...c.ctx },
    );
    expect(model).toMatchObject(c.expect);
    // toMatchObject on arrays of objects ignores extra keys; lines must match exactly.
    if (c.expect.lines) expect(model.lines).toStrictEqual(c.expect.lines);
    for (const key of c.absent ?? []) expect(model).not.toHaveProperty(key);
  });

  it('leaves the shop row it was given untouched', () => {
    const shop = { ...SHOP };
    buildReceipt({ bill: bill(), lines: LINES }, shop, format(['shop_address', 'shop_tax_ids']), CTX);
    expect(shop).toEqual(SHOP);
  });

  it('fails with the amount message on a fractional amount', () => {
    expect(() =>
      buildReceipt({ bill: bill({ subtotal_minor: 1.5 }), lines: LINES }, SHOP, format(), CTX),
    ).toThrow('Amount must be an integer number of minor units, got 1.5');
  });
});

describe('parseBillFormat', () => {
  const allOn = Object.fromEntries(SHOW_FLAGS.map((f) => [f, true]));

  it.each([
    ['nothing stored', null, null, 'classic', []],
    ['empty object', 'table', '{}', 'table', []],
    ['look is case-sensitive', 'Table', null, 'classic', []],
    ['look with blanks', ' table ', null, 'classic', []],
    ['unknown look', 'modern', '{}', 'classic', []],
    ['false hides, 0 does not', 'classic', '{"shop_phone":false,"tot_tax":0}', 'classic', ['shop_phone']],
    ['only the JSON value false hides', null, '{"cust_name":"false","foot_note":null,"item_batch":true,"tot_method":[]}', 'classic', []],
    ['unknown keys ignored', null, '{"logo":false,"foot_terms":false}', 'classic', ['foot_terms']],
    ['a JSON list', 'table', '[false, {"shop_phone": false}]', 'table', []],
    ['not JSON at all', 'table', '{shop_phone:false', 'table', []],
    ['JSON null', null, 'null', 'classic', []],
    ['JSON false', null, 'false', 'classic', []],
    ['JSON text', null, '"shop_phone"', 'classic', []],
    ['empty text', null, '', 'classic', []],
    ['flag inherited from the prototype', null, '{"__proto__":{"shop_phone":false}}', 'classic', []],
  ] as const)('%s', (_name, look, show, wantLook, wantOff) => {
    const parsed = parseBillFormat(look, show);
    expect(parsed.look).toBe(wantLook);
    expect(parsed.show).toEqual({ ...allOn, ...Object.fromEntries(wantOff.map((f) => [f, false])) });
  });

  it('every one of the twelve flags can be hidden', () => {
    const parsed = parseBillFormat('classic', JSON.stringify(Object.fromEntries(SHOW_FLAGS.map((f) => [f, false]))));
    expect(Object.values(parsed.show)).toEqual(SHOW_FLAGS.map(() => false));
    expect(SHOW_FLAGS).toHaveLength(12);
  });
});

describe('effectiveLook', () => {
  it.each([
    ['table', 58, 'classic'],
    ['table', 80, 'table'],
    ['classic', 80, 'classic'],
    ['classic', 58, 'classic'],
  ] as const)('%s on %i mm prints %s', (look, width, want) => {
    expect(effectiveLook(parseBillFormat(look, null), width)).toBe(want);
  });
});

describe('shopHeaderLines', () => {
  it.each([
    ['no shop row', null, []],
    ['nothing filled in', { address: null, phone: '  ' }, []],
    ['address of blanks, phone only', { address: '   ', phone: '0300 1234567' }, ['Ph: 0300 1234567']],
    ['ids skip the empty NTN', { drug_licence_no: 'DL-9', ntn: '', strn: 'S-1' }, ['DL: DL-9 · STRN: S-1']],
    ['trimmed fields', { address: ' Main Bazar ', ntn: ' 42 ' }, ['Main Bazar', 'NTN: 42']],
  ] as const)('%s', (_name, shop, lines) => {
    expect(shopHeaderLines(shop)).toEqual(lines);
  });
});

describe('batchLabel', () => {
  it.each([
    [' B12 ', '2026-07-31', 'B12 07/26'],
    ['B12', '2026-07-31T00:00:00Z', 'B12 07/26'],
    ['B12', '2100-01-15', 'B12 01/00'],
    ['B12', null, 'B12'],
    ['B12', '', 'B12'],
    ['B12', '31/07/2026', 'B12'],
    ['B12', '26-07-31', 'B12'],
    ['   ', '2026-07-31', null],
    ['', null, null],
  ])('batchLabel(%j, %j) = %j', (no, expiry, label) => {
    expect(batchLabel(no, expiry)).toBe(label);
  });

  it.each([
    ['B12 07/26', 'B12 · 07/26'],
    ['B12', 'B12'],
    ['LOT 4 07/26', 'LOT 4 · 07/26'],
    ['07/26', '07/26'],
  ])('table look shows %s as %s', (label, text) => {
    expect(tableBatchText(label)).toBe(text);
  });
});

describe('formatReceiptDateTime', () => {
  it.each([
    ['2025-03-05T14:07:00.000Z', 300, '05-Mar-2025 07:07 pm'],
    ['2025-03-04T19:05:00.000Z', 300, '05-Mar-2025 12:05 am'],
    ['2025-03-05T07:30:00.000Z', 300, '05-Mar-2025 12:30 pm'],
    ['2025-09-01T05:59:00.000Z', 300, '01-Sept-2025 10:59 am'],
    ['2025-12-31T19:00:00.000Z', 300, '01-Jan-2026 12:00 am'],
    ['2025-03-05T02:07:00.000Z', 0, '05-Mar-2025 02:07 am'],
    ['2025-03-01T03:00:00.000Z', -300, '28-Feb-2025 10:00 pm'],
    ['2025-03-05T14:07:00.000Z', 330, '05-Mar-2025 07:37 pm'],
  ])('%s at %i min east of UTC is %s', (iso, offset, text) => {
    expect(formatReceiptDateTime(iso, offset)).toBe(text);
  });

  it('prints text that is not a time as it stands', () => {
    expect(formatReceiptDateTime('yesterday', 300)).toBe('yesterday');
  });

  // The month names are fixed in code; they must stay those of the platform's en-PK data.
  const enPk = new Intl.DateTimeFormat('en-PK', { timeZone: 'UTC' }).resolvedOptions().locale === 'en-PK';
  it.skipIf(!enPk)('matches the platform en-PK date and time for every month', () => {
    const date = new Intl.DateTimeFormat('en-PK', { day: '2-digit', month: 'short', year: 'numeric', timeZone: 'UTC' });
    const time = new Intl.DateTimeFormat('en-PK', { hour: '2-digit', minute: '2-digit', hour12: true, timeZone: 'UTC' });
    for (let month = 0; month < 12; month++) {
      const d = new Date(Date.UTC(2025, month, 5, month * 2, 7));
      expect(formatReceiptDateTime(d.toISOString(), 0)).toBe(`${date.format(d)} ${time.format(d)}`);
    }
  });
});
