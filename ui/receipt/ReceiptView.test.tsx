// @vitest-environment jsdom
// The receipt prints in the computer's own zone; pin it so the printed time is known.
process.env.TZ = 'Asia/Karachi';

import { render } from '@testing-library/react';
import { ReceiptView, RECEIPT_ROOT_ID } from './ReceiptView';
import { buildReceipt, effectiveLook, parseBillFormat, type PaperWidth, type ReceiptBillRow, type ReceiptLook } from './receiptModel';

const bill: ReceiptBillRow = {
  provisional_no: 'P-17',
  created_at_utc: '2025-03-05T14:07:00.000Z',
  billing_name: 'Mrs. Khan',
  notes: 'Deliver by 6',
  payment_method: 'cash',
  subtotal_minor: 90000,
  discount_minor: 5000,
  tax_minor: 0,
  total_minor: 85000,
  paid_minor: 85000,
  currency_code: 'PKR',
  cash_given_minor: 100000,
  change_minor: 15000,
};

const saved = {
  bill,
  lines: [
    { product_name: 'Panadol 500mg', batch_id: 'b1', batch_no: 'B12', qty: 2, unit_price_minor: 15000, line_total_minor: 30000 },
    { product_name: 'Augmentin 625', batch_id: 'b2', batch_no: 'A-7', qty: 1, unit_price_minor: 60000, line_total_minor: 60000 },
  ],
};

const shop = {
  address: '12 Mall Road, Lahore',
  phone: '0300 1234567',
  drug_licence_no: 'DL-9',
  ntn: null,
  strn: 'S-1',
  receipt_footer: 'Get well soon',
  terms_text: 'No return after 7 days',
};

const ctx = { expiries: new Map([['b1', '2026-07-31']]), partyName: null };

function renderReceipt(look: ReceiptLook, paperWidth: PaperWidth, model = buildReceipt(saved, shop, parseBillFormat(look, null), ctx)) {
  const format = parseBillFormat(look, null);
  render(
    <ReceiptView
      model={model}
      shopName="Shifa Pharmacy"
      createdAtUtc={bill.created_at_utc}
      look={effectiveLook(format, paperWidth)}
      paperWidth={paperWidth}
    />,
  );
  const root = document.querySelector<HTMLElement>('[data-receipt]');
  if (!root) throw new Error('no receipt in the page');
  return root;
}

function expectInOrder(text: string, parts: string[]): void {
  let from = 0;
  for (const part of parts) {
    const at = text.indexOf(part, from);
    expect(at, `"${part}" after position ${from} in: ${text}`).toBeGreaterThanOrEqual(0);
    from = at + part.length;
  }
}

const HEAD = [
  'SHIFA PHARMACY',
  '12 Mall Road, Lahore',
  'Ph: 0300 1234567',
  'DL: DL-9 · STRN: S-1',
  'P-17',
  '05-Mar-2025 07:07 pm',
  'Customer: Mrs. Khan',
  'Remarks: Deliver by 6',
];

const TAIL = [
  'TOTAL',
  'PKR 850.00',
  'Received · Cash',
  '1,000.00',
  'Change',
  '150.00',
  'PAID - Thank you!',
  'Terms',
  '• No return after 7 days',
  'Get well soon',
  'Powered by Orvani',
];

describe('ReceiptView', () => {
  it('classic look: two-line items and the classic totals', () => {
    const root = renderReceipt('classic', 80);
    expectInOrder(root.textContent ?? '', [
      ...HEAD,
      'Panadol 500mg',
      'B12 07/26  2 × 150.00',
      '300.00',
      'Augmentin 625',
      'A-7  1 × 600.00',
      '600.00',
      'Items 2 · Qty 3',
      'Subtotal 900.00',
      'Discount',
      '- 50.00',
      ...TAIL,
    ]);
    expect(root.textContent).not.toContain('Amount');
  });

  it('table look: item table, summary row and the totals column', () => {
    const root = renderReceipt('table', 80);
    expectInOrder(root.textContent ?? '', [
      ...HEAD,
      'Item',
      'Qty',
      'Rate',
      'Amount',
      'Panadol 500mg',
      'B12 · 07/26',
      '2',
      '150.00',
      '300.00',
      'Augmentin 625',
      'A-7',
      '600.00',
      'Items 2',
      'Qty 3',
      'Discount 50.00',
      'Subtotal',
      '900.00',
      'Discount',
      '50.00',
      ...TAIL,
    ]);
    expect(root.textContent).not.toContain('×');
    expect(root.textContent).not.toContain('- 50.00');
  });

  it('a table format on 58 mm paper prints the classic look in the narrow sizes', () => {
    const root = renderReceipt('table', 58);
    expect(root.dataset.look).toBe('classic');
    expect(root.className).toContain('receipt-narrow');
    expect(root.textContent).toContain('B12 07/26  2 × 150.00');
  });

  it('a credit sale with no terms and no footer prints no empty parts', () => {
    const model = buildReceipt(
      { ...saved, bill: { ...bill, billing_name: null, notes: null, payment_method: 'other', paid_minor: 0, cash_given_minor: null, change_minor: null } },
      { ...shop, terms_text: null },
      parseBillFormat('classic', '{"foot_note":false}'),
      { ...ctx, partyName: 'Ali Raza' },
    );
    const root = renderReceipt('classic', 80, model);
    const text = root.textContent ?? '';
    expectInOrder(text, ['Customer: Ali Raza', 'TOTAL', 'PKR 850.00', 'CREDIT', 'Powered by Orvani']);
    for (const gone of ['Received', 'Change', 'Remarks', 'Terms', 'Get well soon']) expect(text).not.toContain(gone);
  });

  it('sits directly under the body with a stable id, so print rules can isolate it', () => {
    const root = renderReceipt('classic', 58);
    expect(root.id).toBe(RECEIPT_ROOT_ID);
    expect(root.parentElement).toBe(document.body);
    expect(root.dataset.paperWidth).toBe('58');
    const css = [...document.querySelectorAll('style')].map((s) => s.textContent).join('\n');
    expect(css).toContain('@media print');
    expect(css).toContain('@page');
  });
});
