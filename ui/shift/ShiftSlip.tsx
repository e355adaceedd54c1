// The printable shift slip: laid out like a receipt, on the same paper, through the same
// print command. It is on the page only while the shift screen is, so a sale receipt never
// prints with it; it stays after a print because the host prints after answering.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { messages } from '../text/messages';
import { heightInMm } from '../receipt';
import { formatReceiptDateTime } from '../receipt/receiptModel';
import { pageRule, RECEIPT_CSS } from '../receipt/receiptStyles';
import type { FigureGroups, FigureRow } from './figureRows';

const T = messages.shift;

// While the slip prints, a receipt on the page stays out of it.
const SLIP_CSS =
  '.shift-slip .receipt-row { font-size: 11px; margin-bottom: 2px; }' +
  '@media print { body > .receipt-page:not(.shift-slip) { display: none !important; } }';

export interface ShiftSlipProps {
  shopName: string;
  cashier: string;
  fromUtc: string;
  toUtc: string;
  groups: FigureGroups;
  paperWidth: 58 | 80;
  /** Raised by each press of the print button. */
  request: number;
  /** Called once per request, when the slip is laid out and its page size is set. */
  onReady: () => void;
}

function Rows({ rows }: { rows: FigureRow[] }) {
  return (
    <>
      {rows.map((r) => (
        <div key={r.key} className={`receipt-row${r.strong ? '' : ' receipt-w500'}`} data-slip={r.key}>
          <span className="receipt-row-left">{r.label}</span>
          <span className="receipt-row-right">{r.value}</span>
        </div>
      ))}
    </>
  );
}

export function ShiftSlip({ shopName, cashier, fromUtc, toUtc, groups, paperWidth, request, onReady }: ShiftSlipProps) {
  const root = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState({ heightMm: 0, request: 0 });
  const fired = useRef(0);
  useLayoutEffect(() => {
    if (root.current) setMeasured({ heightMm: heightInMm(root.current), request });
  }, [request, groups, paperWidth, fromUtc, toUtc]);
  const heightMm = measured.heightMm;
  useEffect(() => {
    if (heightMm > 0 && measured.request === request && fired.current !== request) {
      fired.current = request;
      onReady();
    }
  }, [heightMm, measured.request, request, onReady]);
  return createPortal(
    <>
      <style>{RECEIPT_CSS + pageRule(paperWidth, heightMm) + SLIP_CSS}</style>
      <div
        ref={root}
        className={`receipt-page shift-slip ${paperWidth === 58 ? 'receipt-narrow' : 'receipt-wide'}`}
        data-testid="shift-slip"
        data-paper-width={paperWidth}
      >
        <div className="receipt-box">
          <div className="receipt-header">
            <div className="receipt-shop-name">{shopName.toUpperCase()}</div>
            <div className="receipt-header-line">{T.slipTitle}</div>
          </div>
          <div className="receipt-rule-solid" />
          <div className="receipt-meta">{`${T.cashier}: ${cashier}`}</div>
          <div className="receipt-meta">{`${T.from}: ${formatReceiptDateTime(fromUtc)}`}</div>
          <div className="receipt-meta">{`${T.to}: ${formatReceiptDateTime(toUtc)}`}</div>
          <div className="receipt-rule-dashed" />
          <Rows rows={groups.counts} />
          <div className="receipt-rule-dashed" />
          <Rows rows={groups.takings} />
          <div className="receipt-rule-dashed" />
          <Rows rows={groups.drawer} />
          <div className="receipt-rule-dashed" />
          <div className="receipt-closing">
            <div className="receipt-powered">Powered by Orvani</div>
          </div>
        </div>
      </div>
    </>,
    document.body,
  );
}
