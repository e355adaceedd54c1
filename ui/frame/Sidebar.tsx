import { useEffect } from 'react';
import {
  ArrowLeftRight,
  Bell,
  BookOpen,
  Check,
  ChevronDown,
  ChevronUp,
  CircleCheck,
  CircleUser,
  ClipboardList,
  Clock,
  Coins,
  CreditCard,
  Eye,
  FileText,
  FileWarning,
  Files,
  Gift,
  HandCoins,
  ChartColumn,
  History,
  Landmark,
  LayoutGrid,
  List,
  LogOut,
  Map as MapIcon,
  Package,
  PhoneIncoming,
  Plus,
  Receipt,
  Settings,
  ShoppingCart,
  Truck,
  UserCog,
  Users,
  Wallet,
  WifiOff,
  Wrench,
  CalendarClock,
  type LucideIcon,
} from 'lucide-react';
import { ACCOUNT_VIEW, COUNTER_VIEW, repairsKind, type NavChild, type NavIconName, type NavItem, type NavModel, type RepairsKind } from './navModel';
import { useRepairsMenu } from './repairsMenu';
import { messages } from '../text/messages';
import './sidebar.css';

const T = messages.sidebar;

export const NAV_ICON_PICTURES: Record<NavIconName, LucideIcon> = {
  dashboard: LayoutGrid,
  counter: Receipt,
  sales: FileText,
  repairs: Wrench,
  orders: ClipboardList,
  bookingOrders: PhoneIncoming,
  inventory: Package,
  expiry: CalendarClock,
  claims: FileWarning,
  purchases: ShoppingCart,
  purchaseOrders: ClipboardList,
  purchaseBills: Files,
  schemes: Gift,
  areas: MapIcon,
  runs: Truck,
  recovery: HandCoins,
  parties: Users,
  reminders: Bell,
  expenses: Wallet,
  income: Coins,
  cashbank: Landmark,
  transactions: ArrowLeftRight,
  daybook: BookOpen,
  reports: ChartColumn,
  staff: UserCog,
  audit: History,
  settings: Settings,
  billing: CreditCard,
};

const REPAIRS_ICONS: Record<RepairsKind, LucideIcon> = { new: Plus, all: List, ready: Check, late: Clock };

export interface SidebarProps {
  shopName: string;
  model: NavModel;
  /** A data: address, or null. */
  logo: string | null;
  online: boolean;
  activeView: string;
  openView: (view: string) => void;
  onSignOut: () => void;
  /** Why the last log-out did not happen, or null. */
  signOutNotice?: string | null;
  /** The shift screen: local, so it opens offline too. */
  shiftActive?: boolean;
  onOpenShift?: () => void;
}

function Entry({ item, active, disabled, onOpen }: { item: NavItem; active: boolean; disabled: boolean; onOpen: () => void }) {
  const Icon = item.icon ? NAV_ICON_PICTURES[item.icon] : null;
  return (
    <button
      type="button"
      className={`nav-entry${active ? ' is-current' : ''}`}
      aria-current={active ? 'page' : undefined}
      disabled={disabled}
      onClick={onOpen}
      data-view={item.view}
    >
      {Icon && <Icon size={16} className="nav-icon" aria-hidden="true" />}
      <span className="nav-label">{item.label}</span>
      {item.chip && <span className="nav-chip">{item.chip}</span>}
    </button>
  );
}

function RepairsEntry({
  item,
  entries,
  activeView,
  online,
  openView,
}: {
  item: NavItem;
  entries: NavChild[];
  activeView: string;
  online: boolean;
  openView: (view: string) => void;
}) {
  const [open, setOpen] = useRepairsMenu();
  const activeKind = repairsKind(activeView);
  // Opens on arrival at a repairs view; closing it there afterwards is left alone.
  useEffect(() => {
    if (activeKind !== null) setOpen(true);
  }, [activeKind, setOpen]);
  const Icon = item.icon ? NAV_ICON_PICTURES[item.icon] : null;
  const ready = entries.find((c) => repairsKind(c.view) === 'ready');
  return (
    <div className="nav-repairs">
      <button
        type="button"
        className={`nav-entry${activeKind !== null ? ' is-emphasised' : ''}`}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        data-view={item.view}
      >
        {Icon && <Icon size={16} className="nav-icon" aria-hidden="true" />}
        <span className="nav-label">{item.label}</span>
        {item.chip && <span className="nav-chip">{item.chip}</span>}
        {!open && ready?.count !== undefined && (
          <span className={`badge tone-${ready.tone}`} aria-label={`${ready.label}: ${ready.count}`}>
            {ready.count}
          </span>
        )}
        {open ? <ChevronUp size={14} className="nav-chevron" aria-hidden="true" /> : <ChevronDown size={14} className="nav-chevron" aria-hidden="true" />}
      </button>
      {open && (
        <div className="nav-children">
          {entries.map((c, i) => {
            const kind = repairsKind(c.view) ?? 'all';
            const KindIcon = REPAIRS_ICONS[kind];
            const current = activeKind !== null && kind === activeKind;
            return (
              <button
                key={`${c.view}-${i}`}
                type="button"
                className={`nav-entry nav-child${current ? ' is-current' : ''}${kind === 'new' && !current ? ' is-emphasised' : ''}`}
                aria-current={current ? 'page' : undefined}
                disabled={!online}
                onClick={() => openView(c.view)}
                data-view={c.view}
              >
                <KindIcon size={14} className="nav-icon" aria-hidden="true" />
                <span className="nav-label">{c.label}</span>
                {c.count !== undefined && (
                  <span className={`badge tone-${c.tone}`} aria-label={`${c.label}: ${c.count}`}>
                    {c.count}
                  </span>
                )}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

/** Consecutive items of one group form a section; items without a group form one too. */
function sections(items: NavItem[]): { key: string; label?: string; items: NavItem[] }[] {
  const out: { key: string; label?: string; items: NavItem[] }[] = [];
  for (const item of items) {
    const last = out[out.length - 1];
    if (last && last.key === (item.group ?? '\u0000')) last.items.push(item);
    else out.push({ key: item.group ?? '\u0000', label: item.groupLabel, items: [item] });
  }
  return out;
}

export function Sidebar({
  shopName,
  model,
  logo,
  online,
  activeView,
  openView,
  onSignOut,
  signOutNotice = null,
  shiftActive,
  onOpenShift,
}: SidebarProps) {
  const readOnly = typeof model.readOnly === 'string' ? model.readOnly : null;
  const grouped = readOnly === null && model.items.some((i) => i.group !== undefined);
  const subtitle = model.edition ?? model.tradeLabel ?? T.workspace;

  const renderItem = (item: NavItem) =>
    item.view === 'repairs' && item.children && item.children.length > 0 ? (
      <RepairsEntry key={item.view} item={item} entries={item.children} activeView={activeView} online={online} openView={openView} />
    ) : (
      <Entry
        key={item.view}
        item={item}
        active={item.view === activeView}
        disabled={!online && item.view !== COUNTER_VIEW}
        onOpen={() => openView(item.view)}
      />
    );

  const accountView = model.account?.view ?? ACCOUNT_VIEW;
  return (
    <nav className="sidebar" aria-label={T.navigation} data-testid="sidebar">
      <div className="sidebar-head">
        {logo && <img className="sidebar-logo" src={logo} alt="" width={28} height={28} data-testid="shop-logo" />}
        <div className="sidebar-shop">
          <div className="sidebar-name" title={shopName || T.appTitle}>
            {shopName || T.appTitle}
          </div>
          <div className="sidebar-sub">{subtitle}</div>
        </div>
      </div>

      <div className="sidebar-entries">
        {grouped ? (
          sections(model.items).map((s, i) => (
            <div className="nav-section" key={`${s.key}-${i}`}>
              {s.label && <div className="nav-section-title">{s.label}</div>}
              {s.items.map(renderItem)}
            </div>
          ))
        ) : (
          <div className="nav-section">
            {readOnly !== null && (
              <div className="nav-readonly" data-testid="read-only">
                <Eye size={14} aria-hidden="true" />
                <span>{readOnly}</span>
              </div>
            )}
            {model.items.map(renderItem)}
          </div>
        )}
        {!online && (
          <div className="nav-offline" data-testid="offline-hint">
            <WifiOff size={14} aria-hidden="true" />
            <span>{T.offlineHint}</span>
          </div>
        )}

        {model.alerts && (
          <div className="nav-alerts" data-testid="alerts">
            <div className="nav-section-title">{model.alerts.title}</div>
            {model.alerts.rows.length === 0 ? (
              <div className="nav-all-clear">
                <CircleCheck size={16} aria-hidden="true" />
                <span>{model.alerts.allClear}</span>
              </div>
            ) : (
              model.alerts.rows.map((r) => (
                <button
                  key={r.key}
                  type="button"
                  className="nav-entry nav-alert"
                  aria-label={r.aria}
                  disabled={!online}
                  onClick={() => openView(r.view)}
                >
                  <span className={`badge tone-${r.tone}`}>{r.count}</span>
                  <span className="nav-label">{r.label}</span>
                </button>
              ))
            )}
          </div>
        )}
      </div>

      <div className="sidebar-foot">
        {onOpenShift && (
          <button
            type="button"
            className={`nav-entry${shiftActive ? ' is-current' : ''}`}
            aria-current={shiftActive ? 'page' : undefined}
            onClick={onOpenShift}
            data-testid="shift-entry"
          >
            <Wallet size={16} className="nav-icon" aria-hidden="true" />
            <span className="nav-label">{T.shift}</span>
          </button>
        )}
        <button
          type="button"
          className={`nav-entry${activeView === accountView ? ' is-current' : ''}`}
          aria-current={activeView === accountView ? 'page' : undefined}
          disabled={!online}
          onClick={() => openView(accountView)}
          data-testid="account-entry"
        >
          <CircleUser size={16} className="nav-icon" aria-hidden="true" />
          <span className="nav-label">{model.account?.label ?? T.myAccount}</span>
        </button>
        <button type="button" className="nav-entry" onClick={onSignOut} data-testid="sign-out">
          <LogOut size={16} className="nav-icon" aria-hidden="true" />
          <span className="nav-label">{model.logOut ?? T.logOut}</span>
        </button>
        {signOutNotice !== null && (
          <div className="nav-notice" role="alert" data-testid="sign-out-notice">
            {signOutNotice}
          </div>
        )}
      </div>
    </nav>
  );
}
