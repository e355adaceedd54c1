import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal, flushSync } from 'react-dom';
import { formatReceiptDateTime, tableBatchText, type PaperWidth, type ReceiptLook, type ReceiptModel } from './receiptModel';
import { RECEIPT_CSS, pageRule } from './receiptStyles';

/** id of the receipt's root element; it also carries the attribute `data-receipt`. */
export const RECEIPT_ROOT_ID = 'orvani-receipt';

export interface ReceiptViewProps {
  model: ReceiptModel;
  /** the shop row's `name`; empty before the first profile load */
  shopName: string;
  /** the bill's `created_at_utc` */
  createdAtUtc: string;
  /** `effectiveLook` of the bill format and the paper width */
  look: ReceiptLook;
  paperWidth: PaperWidth;
}

export function heightInMm(el: HTMLElement): number {
  // Whole millimetres, rounded up, so the content never spills onto a second page.
  return Math.ceil((el.getBoundingClientRect().height * 25.4) / 96);
}

function Row({ left, right, className, rightClassName, keepLeft }: {
  left: ReactNode;
  right: ReactNode;
  className?: string;
  rightClassName?: string;
  /** the left text stays on one line; the right text moves under it when both do not fit */
  keepLeft?: boolean;
}) {
  const rowClass = ['receipt-row', keepLeft && 'receipt-row-keep', className].filter(Boolean).join(' ');
  return (
    <div className={rowClass}>
      <span className="receipt-row-left">{left}</span>
      <span className={rightClassName ? `receipt-row-right ${rightClassName}` : 'receipt-row-right'}>{right}</span>
    </div>
  );
}

function ClassicItems({ model }: { model: ReceiptModel }) {
  return (
    <div className="receipt-items">
      {model.lines.map((line, i) => (
        <div className="receipt-item" key={i}>
          <div className="receipt-item-name">{line.name}</div>
          <Row
            className="receipt-item-line"
            left={
              <span className="receipt-item-calc">
                {line.batch && (
                  <>
                    <span className="receipt-keep">{line.batch}</span>
                    {'  '}
                  </>
                )}
                <span className="receipt-keep">{`${line.qty} × ${line.rate}`}</span>
              </span>
            }
            right={line.amount}
            rightClassName="receipt-item-amount"
          />
        </div>
      ))}
    </div>
  );
}

function TableItems({ model }: { model: ReceiptModel }) {
  return (
    <div className="receipt-table">
      {/* Holds the number columns open for the widest usual values, so every bill lines up alike. */}
      <div className="receipt-trow receipt-tsizer" aria-hidden="true">
        <span />
        <span className="receipt-num">{NUMBER_COLUMN_SIZES.qty}</span>
        <span className="receipt-num">{NUMBER_COLUMN_SIZES.amount}</span>
        <span className="receipt-num">{NUMBER_COLUMN_SIZES.amount}</span>
      </div>
      <div className="receipt-trow receipt-thead">
        <span>Item</span>
        <span className="receipt-num">Qty</span>
        <span className="receipt-num">Rate</span>
        <span className="receipt-num">Amount</span>
      </div>
      <div className="receipt-tbody">
        {model.lines.map((line, i) => (
          <div className="receipt-trow" key={i}>
            <span className="receipt-tname">
              <span>{line.name}</span>
              {line.batch && <span className="receipt-tbatch">{tableBatchText(line.batch)}</span>}
            </span>
            <span className="receipt-num">{line.qty}</span>
            <span className="receipt-num">{line.rate}</span>
            <span className="receipt-num">{line.amount}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

/** The widest values the number columns of the item table are sized for; wider ones still fit. */
export const NUMBER_COLUMN_SIZES = { qty: '999', amount: '99,999.99' } as const;

/** A header line whose parts ("NTN: …") never break inside but only at the dots between them. */
function HeaderLine({ text }: { text: string }) {
  const parts = text.split(' · ');
  return (
    <div className="receipt-header-line">
      {parts.map((part, i) => (
        <span key={i}>
          {i > 0 && ' · '}
          <span className="receipt-keep">{part}</span>
        </span>
      ))}
    </div>
  );
}

function Totals({ model, table }: { model: ReceiptModel; table: boolean }) {
  return (
    <div className="receipt-totals">
      {table ? (
        <Row keepLeft className="receipt-w500" left="Subtotal" right={model.subtotal} />
      ) : (
        <Row keepLeft left={`Items ${model.itemCount} · Qty ${model.qtyTotal}`} right={`Subtotal ${model.subtotal}`} />
      )}
      {model.discount !== undefined &&
        (table ? (
          <Row keepLeft left="Discount" right={model.discount} rightClassName="receipt-w500" />
        ) : (
          <Row keepLeft left="Discount" right={`- ${model.discount}`} />
        ))}
      {model.tax !== undefined && <Row keepLeft left="Tax" right={model.tax} />}
      <Row keepLeft className="receipt-total" left="TOTAL" right={model.total} />
      {model.received && <Row keepLeft left={model.received.label} right={model.received.value} />}
      {model.change !== undefined && <Row keepLeft left="Change" right={model.change} />}
    </div>
  );
}

/**
 * The printable receipt of one sale. It is rendered straight under <body> so that
 * print rules can hide everything else without hiding the receipt's ancestors.
 */
export function ReceiptView({ model, shopName, createdAtUtc, look, paperWidth }: ReceiptViewProps) {
  const narrow = paperWidth === 58;
  const table = look === 'table';
  const rootRef = useRef<HTMLDivElement>(null);
  const [heightMm, setHeightMm] = useState(0);

  useLayoutEffect(() => {
    if (rootRef.current) setHeightMm(heightInMm(rootRef.current));
  }, [model, shopName, createdAtUtc, look, paperWidth]);

  useEffect(() => {
    const el = rootRef.current;
    if (!el) return;
    // Late font loads change the height; the page rule must be current when printing starts.
    const beforePrint = () => flushSync(() => setHeightMm(heightInMm(el)));
    window.addEventListener('beforeprint', beforePrint);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => setHeightMm(heightInMm(el)));
    observer?.observe(el);
    return () => {
      window.removeEventListener('beforeprint', beforePrint);
      observer?.disconnect();
    };
  }, []);

  const receipt = (
    <>
      <style>{RECEIPT_CSS + pageRule(paperWidth, heightMm)}</style>
      <div
        id={RECEIPT_ROOT_ID}
        ref={rootRef}
        className={`receipt-page ${narrow ? 'receipt-narrow' : 'receipt-wide'} receipt-look-${look}`}
        data-receipt=""
        data-paper-width={paperWidth}
        data-look={look}
        data-height-mm={heightMm > 0 ? heightMm : undefined}
      >
        <div className="receipt-box">
          <div className="receipt-header">
            <div className="receipt-shop-name">{shopName.toUpperCase()}</div>
            {model.headerLines.map((line, i) => (
              <HeaderLine key={i} text={line} />
            ))}
          </div>
          <div className="receipt-rule-solid" />
          <Row left={model.billNo} right={formatReceiptDateTime(createdAtUtc)} />
          {model.customer !== undefined && <div className="receipt-meta">Customer: {model.customer}</div>}
          {model.remark !== undefined && <div className="receipt-meta">Remarks: {model.remark}</div>}
          {table ? <div className="receipt-space-6" /> : <div className="receipt-rule-dashed" />}
          {table ? <TableItems model={model} /> : <ClassicItems model={model} />}
          {table ? <div className="receipt-space-2" /> : <div className="receipt-rule-dashed" />}
          {table && (
            <div className="receipt-summary">
              <span>Items {model.itemCount}</span>
              <span>Qty {model.qtyTotal}</span>
              {model.discount !== undefined && <span>Discount {model.discount}</span>}
            </div>
          )}
          <Totals model={model} table={table} />
          <div className="receipt-rule-dashed" />
          <div className="receipt-status">{model.status}</div>
          {model.terms.length > 0 && (
            <>
              <div className="receipt-rule-dashed" />
              <div className="receipt-terms">
                <div className="receipt-terms-title">Terms</div>
                {model.terms.map((term, i) => (
                  <div className="receipt-term" key={i}>{`• ${term}`}</div>
                ))}
              </div>
            </>
          )}
          <div className="receipt-closing">
            {model.footer !== undefined && <div className="receipt-footer">{model.footer}</div>}
            <div className="receipt-powered">Powered by Orvani</div>
          </div>
        </div>
      </div>
    </>
  );

  return createPortal(receipt, document.body);
}
