import { Banknote, CreditCard, HandCoins, LoaderCircle, Smartphone, TriangleAlert, Wallet, type LucideIcon } from 'lucide-react';
import type { KeyboardEvent } from 'react';
import { fill, messages } from '../../text/messages';
import { COUNTER_METHODS, type BillTotals, type PaymentMethod } from '../cart';
import { formatMoney } from '../../text/money';
import { BILLING_NAME_MAX, NOTES_MAX } from '../checkout';
import { CustomerPicker, type CustomerPickerProps } from './CustomerPicker';
import { methodKey, nextMethod } from '../keys';
import { DiscountShareField, type DiscountShareFieldProps } from './DiscountShareField';
import { HeldAgeSetting } from '../held/HeldAgeSetting';
import { DEFAULT_HELD_MAX_AGE_HOURS } from '../held/heldRules';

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
  /** A method chosen with the arrow keys inside the group: the focus stays on it. */
  onMethodKey: (m: PaymentMethod) => void;
  discountText: string;
  onDiscount: (t: string) => void;
  receivedText: string;
  onReceived: (t: string) => void;
  receivedMinor: number;
  /** The hint under a money field that holds more than the counter takes, or null. */
  discountRefused: string | null;
  /** The discount is beyond the shop's share: the text asking for a confirmation, or null. */
  discountToConfirm: string | null;
  onConfirmDiscount: () => void;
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
  /** The tone for an unknown barcode, when the shop lets the counter switch it. */
  scanSound?: boolean;
  onScanSound?: () => void;
  /** The shop's discount share, when the counter lets it be set here. */
  discountShare?: DiscountShareFieldProps;
  /** The age past which held bills are flagged, when the counter lets it be changed here. */
  heldMaxAgeHours?: number;
  onHeldMaxAgeHours?: (hours: number) => void;
}

/** A setting of this counter that the cashier switches on the panel. */
function SwitchRow({ on, onToggle, label, testId }: { on: boolean; onToggle: () => void; label: string; testId: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      className={`switch-row${on ? ' is-on' : ''}`}
      onClick={onToggle}
      data-testid={testId}
    >
      <span className="switch-track" aria-hidden="true">
        <span className="switch-knob" />
      </span>
      <span>{label}</span>
    </button>
  );
}

export function PaymentPanel(p: PaymentPanelProps) {
  const money = (minor: number) => formatMoney(minor, p.currency);
  const refused = p.discountRefused !== null || p.receivedRefused !== null;
  const disabled = p.cartEmpty || p.saving || p.viewer || p.shortfallMinor > 0 || refused;
  const onMethodsKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = nextMethod(COUNTER_METHODS, p.method, e.key);
    if (next === null) return;
    e.preventDefault();
    p.onMethodKey(next);
    e.currentTarget.querySelector<HTMLButtonElement>(`[data-testid=method-${next}]`)?.focus();
  };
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
              <span>{fill(T.discount, { currency: p.currency })}</span>
              <input
                className="field field-sm num"
                type="number"
                min={0}
                step={1}
                inputMode="decimal"
                placeholder="0"
                value={p.discountText}
                onChange={(e) => p.onDiscount(e.target.value)}
                data-ceiling="money"
                data-testid="discount"
              />
            </label>
          )}
          {!p.cartEmpty && p.discountRefused !== null && (
            <div className="box box-warn" role="alert" data-testid="discount-refused">
              <div className="box-help">{p.discountRefused}</div>
            </div>
          )}
          {!p.cartEmpty && p.discountRefused === null && p.discountToConfirm !== null && (
            <div className="box box-warn" role="alert" data-testid="discount-to-confirm">
              <div className="box-help">{p.discountToConfirm}</div>
              <button type="button" className="btn" onClick={p.onConfirmDiscount} data-testid="discount-confirm">
                {T.discountConfirmButton}
              </button>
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
          <div className="methods" role="radiogroup" aria-label={T.payment} onKeyDown={onMethodsKey}>
            {COUNTER_METHODS.map((m) => {
              const Icon = METHOD_ICONS[m];
              return (
                <button
                  key={m}
                  type="button"
                  role="radio"
                  aria-checked={p.method === m}
                  aria-keyshortcuts={methodKey(m)}
                  tabIndex={p.method === m ? 0 : -1}
                  className={`method${p.method === m ? ' is-on' : ''}`}
                  onClick={() => p.onMethod(m)}
                  data-testid={`method-${m}`}
                >
                  <Icon size={16} aria-hidden="true" />
                  <span>{T.methods[m]}</span>
                  <span className="kbd">{methodKey(m)}</span>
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
              data-ceiling="money"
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
        <SwitchRow on={p.autoPrint} onToggle={p.onAutoPrint} label={T.autoPrint} testId="auto-print" />
        {p.onScanSound && <SwitchRow on={p.scanSound === true} onToggle={p.onScanSound} label={T.scanSound} testId="scan-sound" />}
        {p.discountShare && <DiscountShareField {...p.discountShare} />}
        {p.onHeldMaxAgeHours && (
          <HeldAgeSetting hours={p.heldMaxAgeHours ?? DEFAULT_HELD_MAX_AGE_HOURS} onChange={p.onHeldMaxAgeHours} />
        )}
        {p.viewer && (
          <div className="viewer-note" data-testid="viewer-note">
            {T.viewerBlocked}
          </div>
        )}
      </div>
    </aside>
  );
}
