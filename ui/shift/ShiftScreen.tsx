// The shift at a glance: the signed-in cashier's figures since the shift opened (or since
// the start of the day), opening and closing, and the slip. Everything from the local store.
import { errorMessage } from '../host';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Printer } from 'lucide-react';
import { fill, messages } from '../text/messages';
import { parseMoneyText } from '../counter/cart';
import { formatMoney } from '../text/money';
import { formatReceiptDateTime } from '../receipt/receiptModel';
import { figureRows, type FigureRow } from './figureRows';
import { endShift, readShiftView, startShift, type ShiftView } from './shiftActions';
import { ShiftSlip } from './ShiftSlip';
import './shift.css';

const T = messages.shift;

export interface ShiftScreenProps {
  userId: string | null;
  /** Who the slip names. */
  cashier: string;
  shopName: string;
  currency: string;
  paperWidth: 58 | 80;
  print: () => Promise<void>;
  now?: () => Date;
}

function Table({ rows, testid }: { rows: FigureRow[]; testid: string }) {
  return (
    <dl className="shift-table" data-testid={testid}>
      {rows.map((r) => (
        <div key={r.key} className={`shift-row${r.strong ? ' shift-strong' : ''}`}>
          <dt>{r.label}</dt>
          <dd className="num" data-testid={`shift-${r.key}`}>
            {r.value}
          </dd>
        </div>
      ))}
    </dl>
  );
}

export function ShiftScreen({ userId, cashier, shopName, currency, paperWidth, print, now: clock }: ShiftScreenProps) {
  const now = useCallback(() => (clock ?? (() => new Date()))(), [clock]);
  const [view, setView] = useState<ShiftView | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [amountText, setAmountText] = useState('');
  // The slip's end time and the press that asked for it; busy while the host prints.
  const [slip, setSlip] = useState<{ toUtc: string; request: number } | null>(null);
  const [printing, setPrinting] = useState(false);
  const busy = useRef(false);

  const reload = useCallback(
    async (closed: ShiftView['closed'] = null) => {
      if (userId === null) return;
      try {
        setView(await readShiftView(userId, now(), closed));
      } catch (e) {
        setMessage(fill(T.failed, { error: errorMessage(e) }));
      }
    },
    [userId, now],
  );
  useEffect(() => {
    void reload();
  }, [reload]);

  const act = async () => {
    if (userId === null || view === null || busy.current) return;
    busy.current = true;
    try {
      const amount = parseMoneyText(amountText);
      if (view.shift === null) {
        const r = await startShift(userId, amount, now());
        setMessage(r === 'ok' ? T.opened : T.alreadyOpen);
        await reload();
      } else {
        const closed = await endShift(view.shift, userId, amount, now());
        setMessage(closed ? T.closed : T.noneOpen);
        await reload(closed);
      }
      setAmountText('');
    } catch (e) {
      setMessage(errorMessage(e));
    } finally {
      busy.current = false;
    }
  };

  const onSlipReady = useCallback(() => {
    void print().finally(() => setPrinting(false));
  }, [print]);

  if (view === null) {
    return (
      <section className="shift" data-testid="shift-screen">
        <h1 className="shift-title">{T.title}</h1>
        {message && <p className="shift-message">{message}</p>}
      </section>
    );
  }
  const groups = figureRows(view.figures, currency);
  const since = view.closed
    ? fill(T.closedAt, { time: formatReceiptDateTime(view.toUtc ?? '') })
    : view.shift
      ? fill(T.sinceOpened, { time: formatReceiptDateTime(view.fromUtc) })
      : T.sinceDay;
  const opening = view.shift === null;

  return (
    <section className="shift" data-testid="shift-screen" data-shift-open={opening ? '0' : '1'}>
      <header className="shift-head">
        <h1 className="shift-title">{T.title}</h1>
        <span className="shift-since" data-testid="shift-since">
          {since}
        </span>
        <button
          type="button"
          className="btn btn-quiet"
          data-testid="shift-print"
          disabled={printing}
          onClick={() => {
            setPrinting(true);
            setSlip((s) => ({ toUtc: view.toUtc ?? now().toISOString(), request: (s?.request ?? 0) + 1 }));
          }}
        >
          <Printer size={14} aria-hidden="true" /> {T.printSlip}
        </button>
      </header>
      <div className="shift-grid">
        <Table rows={groups.counts} testid="shift-counts" />
        <Table rows={groups.takings} testid="shift-takings" />
        <Table rows={groups.drawer} testid="shift-drawer" />
      </div>
      <form
        className="shift-form"
        onSubmit={(e) => {
          e.preventDefault();
          void act();
        }}
      >
        <label htmlFor="shift-amount">{opening ? T.floatLabel : T.countedLabel}</label>
        <input
          id="shift-amount"
          data-testid="shift-amount"
          inputMode="decimal"
          value={amountText}
          placeholder={formatMoney(0, currency)}
          onChange={(e) => setAmountText(e.target.value)}
        />
        <button type="submit" className="btn" data-testid={opening ? 'shift-open' : 'shift-close'}>
          {opening ? T.openShift : T.closeShift}
        </button>
      </form>
      {message && (
        <p className="shift-message" role="status" data-testid="shift-message">
          {message}
        </p>
      )}
      {slip && (
        <ShiftSlip
          shopName={shopName}
          cashier={cashier}
          fromUtc={view.fromUtc}
          toUtc={slip.toUtc}
          groups={groups}
          paperWidth={paperWidth}
          request={slip.request}
          onReady={onSlipReady}
        />
      )}
    </section>
  );
}
