import { Banknote, CreditCard, HandCoins, LoaderCircle, Smartphone, TriangleAlert, Wallet, type LucideIcon } from 'lucide-react';
import { fill, messages } from '../../text/messages';
import { COUNTER_METHODS, type BillTotals, type PaymentMethod } from '../cart';
import { formatMoney } from '../../text/money';
import { BILLING_NAME_MAX, NOTES_MAX } from '../checkout';
import { CustomerPicker, type CustomerPickerProps } from './CustomerPicker';

const T = messages.counter;

const METHOD_ICONS: Record<PaymentMethod, LucideIcon> = {
  cash: Banknote,
  card: CreditCard,
  jazzcash: Smartphone,
  easypaisa: Wallet,
  udhaar: HandCoins,
};

/** The total as a plain number of major units, for the received field's placeholder: 1234.5 */
export function plainMajor(minor: number): string {
  return String(minor / 100);
}

export interface PaymentPanelProps {
  currency: string;
  cartEmpty: boolean;
  totals: BillTotals;
  method: PaymentMethod;
  onMethod: (m: PaymentMethod) => void;
  discountText: string;
  onDiscount: (t: string) => void;
  receivedText: string;
  onReceived: (t: string) => void;
  receivedMinor: number;
  /** The hint under a money field that holds more than the counter takes, or null. */
  discountRefused: string | null;
  receivedRefused: string | null;
  shortfallMinor: number;
  changeMinor: number;
  customerNameText: string;
  onCustomerName: (t: string) => void;
  remarkOpen: boolean;
  remarkText: string;
  onOpenRemark: () => void;
  onRemark: (t: string) => void;
  picker: CustomerPickerProps;
  message: string | null;
  saving: boolean;
  viewer: boolean;
  onSave: () => void;
  autoPrint: boolean;
  onAutoPrint: () => void;
}

export function PaymentPanel(p: PaymentPanelProps) {
  const money = (minor: number) => formatMoney(minor, p.currency);
  const refused = p.discountRefused !== null || p.receivedRefused !== null;
  const disabled = p.cartEmpty || p.saving || p.viewer || p.shortfallMinor > 0 || refused;
  return (
    <aside className="pay" aria-label={T.payment} data-testid="payment-panel">
      <div className="pay-scroll">
        <div className="pay-card">
          <div className="pay-line">
            <span>{T.subtotal}</span>
            <span className="num" data-testid="subtotal">
              {money(p.totals.subtotalMinor)}
            </span>
          </div>
          {!p.cartEmpty && (
            <label className="pay-line pay-discount">
              <span>{T.discount}</span>
              <input
                className="field field-sm num"
                type="number"
                min={0}
                step={1}
                inputMode="decimal"
                placeholder="0"
                value={p.discountText}
                onChange={(e) => p.onDiscount(e.target.value)}
                data-testid="discount"
              />
            </label>
          )}
          {!p.cartEmpty && p.discountRefused !== null && (
            <div className="box box-warn" role="alert" data-testid="discount-refused">
              <div className="box-help">{p.discountRefused}</div>
            </div>
          )}
          {p.totals.taxMinor > 0 && (
            <div className="pay-line">
              <span>GST</span>
              <span className="num">{money(p.totals.taxMinor)}</span>
            </div>
          )}
          <div className="pay-due">
            <span className="pay-due-label">{T.amountDue}</span>
            <span className="pay-due-value num" data-testid="amount-due">
              {money(p.totals.totalMinor)}
            </span>
          </div>
        </div>

        <div className="pay-section">
          <div className="pay-label">{T.payment}</div>
          <div className="methods" role="radiogroup" aria-label={T.payment}>
            {COUNTER_METHODS.map((m) => {
              const Icon = METHOD_ICONS[m];
              return (
                <button
                  key={m}
                  type="button"
                  role="radio"
                  aria-checked={p.method === m}
                  className={`method${p.method === m ? ' is-on' : ''}`}
                  onClick={() => p.onMethod(m)}
                  data-testid={`method-${m}`}
                >
                  <Icon size={16} aria-hidden="true" />
                  <span>{T.methods[m]}</span>
                </button>
              );
            })}
          </div>
        </div>

        {p.method === 'cash' && (
          <div className="pay-section">
            <label className="pay-label" htmlFor="received">
              {T.received}
            </label>
            <input
              id="received"
              className="field field-lg num"
              type="number"
              min={0}
              step={1}
              inputMode="decimal"
              placeholder={plainMajor(p.totals.totalMinor)}
              value={p.receivedText}
              onChange={(e) => p.onReceived(e.target.value)}
              data-testid="received"
            />
            {p.receivedRefused !== null ? (
              <div className="box box-warn" role="alert" data-testid="received-refused">
                <div className="box-help">{p.receivedRefused}</div>
              </div>
            ) : p.shortfallMinor > 0 ? (
              <div className="box box-warn" data-testid="short-box">
                <div className="box-row">
                  <span className="box-title">{T.shortBy}</span>
                  <span className="box-amount num">{money(p.shortfallMinor)}</span>
                </div>
                <div className="box-help">{fill(T.shortHelp, { amount: money(p.shortfallMinor) })}</div>
              </div>
            ) : (
              p.receivedMinor > 0 && (
                <div className="box box-good" data-testid="change-box">
                  <div className="box-row">
                    <span className="box-title">{T.change}</span>
                    <span className="box-amount num">{money(p.changeMinor)}</span>
                  </div>
                </div>
              )
            )}
          </div>
        )}

        {p.method !== 'udhaar' && (
          <div className="pay-section">
            <label className="pay-label" htmlFor="customer-name">
              {T.customerName}
            </label>
            <input
              id="customer-name"
              className="field"
              type="text"
              maxLength={BILLING_NAME_MAX}
              autoComplete="off"
              placeholder={T.customerNamePlaceholder}
              value={p.customerNameText}
              onChange={(e) => p.onCustomerName(e.target.value)}
              data-testid="customer-name"
            />
          </div>
        )}

        <div className="pay-section">
          {p.remarkOpen ? (
            <>
              <label className="pay-label" htmlFor="remark">
                {T.remark}
              </label>
              <input
                id="remark"
                className="field"
                type="text"
                maxLength={NOTES_MAX}
                autoComplete="off"
                autoFocus
                placeholder={T.remarkPlaceholder}
                value={p.remarkText}
                onChange={(e) => p.onRemark(e.target.value)}
                data-testid="remark"
              />
            </>
          ) : (
            <button type="button" className="link-btn" onClick={p.onOpenRemark} data-testid="add-remark">
              {T.addRemark}
            </button>
          )}
        </div>

        {p.method === 'udhaar' && (
          <div className="pay-section">
            <div className="pay-label">
              {T.customer} <span className="required">*</span>
            </div>
            <CustomerPicker {...p.picker} />
          </div>
        )}

        {p.message && (
          <div className="box box-warn box-message" role="alert" data-testid="checkout-message">
            <TriangleAlert size={16} aria-hidden="true" />
            <span>{p.message}</span>
          </div>
        )}
      </div>

      <div className="pay-foot">
        <button type="button" className="save-btn" disabled={disabled} onClick={p.onSave} data-testid="save">
          {p.saving ? (
            <>
              <LoaderCircle size={18} className="spin" aria-hidden="true" />
              <span>{T.savingBill}</span>
            </>
          ) : (
            <>
              <span>{T.charge}</span>
              <span className="kbd kbd-on-saffron">F9</span>
            </>
          )}
        </button>
        <button
          type="button"
          role="switch"
          aria-checked={p.autoPrint}
          className={`switch-row${p.autoPrint ? ' is-on' : ''}`}
          onClick={p.onAutoPrint}
          data-testid="auto-print"
        >
          <span className="switch-track" aria-hidden="true">
            <span className="switch-knob" />
          </span>
          <span>{T.autoPrint}</span>
        </button>
        {p.viewer && (
          <div className="viewer-note" data-testid="viewer-note">
            {T.viewerBlocked}
          </div>
        )}
      </div>
    </aside>
  );
}
