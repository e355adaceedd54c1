// The receipt's style sheet. On screen the receipt is laid out but kept out of
// sight (so it can be measured); in print it is the only thing on the page.
// Bold is the default weight: thin strokes print faint on thermal paper.

export const RECEIPT_CSS = `
.receipt-page, .receipt-page * { box-sizing: border-box; }
.receipt-page {
  position: fixed; left: -10000px; top: 0; z-index: -1;
  visibility: hidden; pointer-events: none;
  margin: 0; padding: 4mm 0;
  background: #fff; color: #000;
  font-family: Arial, Helvetica, "Liberation Sans", "Nimbus Sans", sans-serif;
  font-weight: 700; line-height: 1.45; text-align: left;
  -webkit-print-color-adjust: exact; print-color-adjust: exact;
}
.receipt-narrow { width: 58mm; font-size: 11px; }
.receipt-wide { width: 80mm; font-size: 12.5px; }
.receipt-box { margin: 0 auto; }
.receipt-narrow .receipt-box { width: 48mm; }
.receipt-wide .receipt-box { width: 72mm; }

.receipt-header { text-align: center; margin-bottom: 8px; }
.receipt-shop-name { font-size: 19px; font-weight: 800; letter-spacing: 0.01em; }
.receipt-narrow .receipt-shop-name { font-size: 15px; }
.receipt-header-line { font-size: 11.5px; font-weight: 500; margin-top: 2px; }
.receipt-narrow .receipt-header-line { font-size: 10px; }

.receipt-rule-solid { height: 0; border-top: 1.5px solid #000; margin: 6px 0; }
.receipt-rule-dashed { height: 0; border-top: 1px dashed #000; margin: 6px 0; }
.receipt-space-6 { height: 6px; }
.receipt-space-2 { height: 2px; }

/* The left text wraps between words but never shrinks below its longest word (TOTAL
   must not break or run into the amount); its auto margin pushes the right text to the
   edge, and a row that still cannot fit spills leftwards, never past the right edge. */
.receipt-row { display: flex; justify-content: flex-end; align-items: flex-start; column-gap: 8px; }
.receipt-row-left { margin-right: auto; }
.receipt-row-right { flex: none; white-space: nowrap; text-align: right; }
/* Totals: a label stays whole and a value too wide to sit beside it moves under it. */
.receipt-row-keep { flex-wrap: wrap; }
.receipt-row-keep > .receipt-row-left { white-space: nowrap; }
/* A piece that breaks only when it is wider than a whole line. */
.receipt-keep { display: inline-block; max-width: 100%; white-space: normal; overflow-wrap: anywhere; }

.receipt-meta { font-size: 11px; margin-top: 2px; overflow-wrap: anywhere; }

.receipt-item { margin-bottom: 6px; }
.receipt-item-name { overflow-wrap: anywhere; }
.receipt-item-calc { white-space: pre-wrap; }
/* The amount sits on the line of the rate when the batch label takes a line of its own. */
.receipt-item-line { align-items: flex-end; }
.receipt-item-amount { font-weight: 700; }

.receipt-tbody { display: contents; }
/* One grid for the whole table, so a column is as wide as its widest cell in any row;
   rows are drawn by their cells. 8 px between columns keeps "1" and "185.50" apart. */
.receipt-table { display: grid; grid-template-columns: minmax(0,1fr) auto auto auto; }
.receipt-trow { display: contents; font-size: 11.5px; }
.receipt-trow > * { padding: 4px 0; border-bottom: 1px dotted #000; }
.receipt-trow > .receipt-num { padding-left: 8px; white-space: nowrap; }
.receipt-tbody > .receipt-trow:last-child > * { border-bottom: 1.5px solid #000; }
.receipt-thead { font-size: 11px; font-weight: 800; }
.receipt-thead > * { border-top: 1.5px solid #000; border-bottom: 1.5px solid #000; }
.receipt-tsizer > * { height: 0; padding-top: 0; padding-bottom: 0; border: 0; visibility: hidden; }
.receipt-tname { min-width: 0; overflow-wrap: anywhere; }
.receipt-tbatch { display: block; font-size: 10px; font-weight: 500; }
.receipt-num { text-align: right; }

.receipt-summary {
  display: flex; justify-content: space-between; column-gap: 8px;
  font-size: 11px; font-weight: 500; padding: 4px 0;
}

.receipt-totals { display: flex; flex-direction: column; }
.receipt-look-table .receipt-totals { width: 190px; margin-left: auto; row-gap: 1px; }
.receipt-totals > .receipt-row { margin-bottom: 2px; }
.receipt-w500 { font-weight: 500; }
.receipt-totals > .receipt-total {
  margin-top: 6px; padding: 4px 0; align-items: baseline;
  font-size: 18px; font-weight: 800;
  border-top: 1.5px solid #000; border-bottom: 1.5px solid #000;
}
.receipt-narrow .receipt-totals > .receipt-total { font-size: 15px; }

.receipt-status { text-align: center; font-size: 11px; }

.receipt-terms { font-size: 11px; font-weight: 500; }
.receipt-terms-title { font-weight: 700; }
.receipt-term { overflow-wrap: anywhere; }

.receipt-closing { text-align: center; font-size: 11px; margin-top: 10px; }
.receipt-footer { white-space: pre-line; overflow-wrap: anywhere; }
.receipt-powered { font-size: 10px; font-weight: 500; margin-top: 2px; }

@media print {
  html, body {
    margin: 0 !important; padding: 0 !important; background: #fff !important;
    width: auto !important; height: auto !important; min-height: 0 !important; overflow: visible !important;
  }
  body > :not(.receipt-page) { display: none !important; }
  .receipt-page { position: static; left: auto; z-index: auto; visibility: visible; }
}
`;

/** The page rule: paper width by the measured length, no margins. */
export function pageRule(paperWidth: number, heightMm: number): string {
  return heightMm > 0
    ? `@page { size: ${paperWidth}mm ${heightMm}mm; margin: 0; }`
    : '@page { margin: 0; }';
}
