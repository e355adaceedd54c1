import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { CounterScreen, type CounterDeps } from '../counter/screen/CounterScreen';
import { PRINT_DELAY_MS, type CheckoutOutcome, type LastSale } from '../counter/checkout';
import { ReviewPanel } from '../outbox/ReviewPanel';
import { ShiftScreen } from '../shift/ShiftScreen';
import type { RejectedBill } from '../outbox/review';
import { errorMessage } from '../host';
import { ReceiptView, buildReceipt, effectiveLook } from '../receipt';
import type { LogoMemo } from '../server/profile';
import { META } from '../store';
import { FirstSyncProgress } from './FirstSyncProgress';
import { COUNTER_VIEW, serializeNav, withoutDashboard, type NavFetchResult } from './navModel';
import { Navigation, type NavigationState } from './viewSwitcher';
import { paperWidthOfEvent, printPage } from './printing';
import { defaultServices, type RootServices } from './services';
import { INITIAL_SETTINGS, LocalSettingEdits, type RootSettings } from './settings';
import { Sidebar } from './Sidebar';
import { SyncIndicator } from './SyncIndicator';
import { fill, messages } from '../text/messages';
import './root.css';

export const SYNC_INTERVAL_MS = 300_000;
export const UPLOADED_NOTICE_MS = 5_000;

export interface SignedInRootProps {
  online: boolean;
  services?: RootServices;
  counterDeps?: CounterDeps;
}

/** The signed-in application: settings, the sync schedule and its outcome, navigation. */
export function SignedInRoot({ online, services = defaultServices, counterDeps }: SignedInRootProps) {
  const svc = services;
  const [settings, setSettings] = useState<RootSettings>(INITIAL_SETTINGS);
  const [loaded, setLoaded] = useState(false);
  const [pendingCount, setPendingCount] = useState(0);
  const [rejected, setRejected] = useState<RejectedBill[]>([]);
  const [syncing, setSyncing] = useState(false);
  const [syncError, setSyncError] = useState<string | null>(null);
  const [uploaded, setUploaded] = useState<number | null>(null);
  const [lastSale, setLastSale] = useState<LastSale | null>(null);
  // The last sale came from the store at start, not from a save on this screen.
  const [lastSaleRestored, setLastSaleRestored] = useState(false);
  const lastSaleRestoredRef = useRef(lastSaleRestored);
  lastSaleRestoredRef.current = lastSaleRestored;
  const [signOutNotice, setSignOutNotice] = useState<string | null>(null);
  const lastSaleRef = useRef(lastSale);
  lastSaleRef.current = lastSale;
  const [userId, setUserId] = useState<string | null>(null);
  const [userName, setUserName] = useState('');
  // The counter waits for the user to be known: every bill it saves carries the user's id.
  const [userRead, setUserRead] = useState(false);
  const [shiftOpen, setShiftOpen] = useState(false);

  const alive = useRef(true);
  const running = useRef(0);
  const logoMemo = useRef<LogoMemo>({ failure: null });
  const uploadedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const navRefresh = useRef<Promise<NavFetchResult | 'no-session'> | null>(null);
  const onlineRef = useRef(online);
  onlineRef.current = online;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (uploadedTimer.current !== null) clearTimeout(uploadedTimer.current);
    };
  }, []);

  const [navigation] = useState(
    () =>
      new Navigation({
        dashboardUrl: svc.dashboardUrl,
        readTokens: async () => {
          const s = await svc.getSession();
          return s ? { access_token: s.access_token, refresh_token: s.refresh_token } : null;
        },
        command: (name, args) => svc.paneCommand(name, args),
      }),
  );
  const [nav, setNav] = useState<NavigationState>(navigation.state);
  useEffect(() => {
    navigation.attach();
    const off = navigation.subscribe(setNav);
    return () => {
      off();
      navigation.dispose();
    };
  }, [navigation]);

  const apply = useCallback((patch: Partial<RootSettings>) => {
    if (alive.current) setSettings((s) => ({ ...s, ...patch }));
  }, []);
  // A reload after a sync pass must not undo a switch flipped while it was reading.
  const [edits] = useState(() => new LocalSettingEdits());

  const reloadPending = useCallback(async () => {
    try {
      const n = await svc.countPendingBills();
      if (alive.current) setPendingCount(n);
    } catch (e) {
      console.log('pending bill count failed:', errorMessage(e));
    }
  }, [svc]);

  const reloadRejected = useCallback(async () => {
    try {
      const list = await svc.getRejectedBills();
      if (alive.current) setRejected(list);
    } catch (e) {
      console.log('refused bill list failed:', errorMessage(e));
    }
  }, [svc]);

  const loadSettings = useCallback(async () => {
    try {
      await svc.loadSettings(edits.guard(apply));
    } catch (e) {
      console.log('settings load failed:', errorMessage(e));
    }
    if (!alive.current) return;
    setLoaded(true);
    await reloadPending();
  }, [svc, apply, edits, reloadPending]);

  /** The navigation refresh: one at a time; a second caller joins the running one. */
  const refreshNav = useCallback((): Promise<NavFetchResult | 'no-session'> => {
    if (navRefresh.current) return navRefresh.current;
    const run = (async (): Promise<NavFetchResult | 'no-session'> => {
      const session = await svc.getSession();
      if (session === null) return 'no-session';
      const result = await svc.fetchNav(session.access_token);
      if (result === 'no-membership' || result === null) return result;
      try {
        if (serializeNav(result) !== (await svc.getMeta(META.nav))) {
          await svc.setMeta(META.nav, serializeNav(result));
          await loadSettings();
        }
        if (await svc.refreshLogo(result, session, logoMemo.current)) await loadSettings();
      } catch (e) {
        console.log('navigation refresh failed:', errorMessage(e));
      }
      return result;
    })();
    navRefresh.current = run;
    const done = () => {
      navRefresh.current = null;
    };
    run.then(done, done);
    return run;
  }, [svc, loadSettings]);

  const signOutLostMembership = useCallback(async () => {
    svc.markNoShopNotice();
    try {
      await svc.signOutLocal();
    } catch (e) {
      console.log('sign-out failed:', errorMessage(e));
    }
  }, [svc]);

  const showUploaded = useCallback((n: number) => {
    if (uploadedTimer.current !== null) clearTimeout(uploadedTimer.current);
    setUploaded(n);
    uploadedTimer.current = setTimeout(() => {
      uploadedTimer.current = null;
      if (alive.current) setUploaded(null);
    }, UPLOADED_NOTICE_MS);
  }, []);

  // A strip restored at start names what the store held then; a pass that changed the shop
  // leaves another shop's bill there, which this counter must no longer show.
  const recheckRestoredSale = useCallback(async () => {
    if (!svc.readLastSale || !lastSaleRestoredRef.current) return;
    const shown = lastSaleRef.current;
    const sale = await svc.readLastSale();
    if (!alive.current || !lastSaleRestoredRef.current || lastSaleRef.current !== shown) return;
    if (sale?.saved.billId === shown?.saved.billId) return;
    setLastSale(sale);
    if (sale === null) setLastSaleRestored(false);
  }, [svc]);

  const runPass = useCallback(
    async (silent: boolean) => {
      running.current += 1;
      setSyncing(true);
      try {
        const result = await svc.runSyncPass(silent);
        if (!alive.current) return;
        if (!result.ok && result.error === 'no-membership') {
          await signOutLostMembership();
          return;
        }
        setSyncError(result.ok ? null : result.error);
        if (!silent && result.ok && result.pushed > 0) showUploaded(result.pushed);
        await Promise.all([reloadPending(), reloadRejected()]);
        if (result.ok) {
          await refreshNav();
          await loadSettings();
          await recheckRestoredSale();
        }
      } catch (e) {
        if (alive.current) setSyncError(errorMessage(e));
      } finally {
        running.current -= 1;
        if (alive.current && running.current === 0) setSyncing(false);
      }
    },
    [svc, signOutLostMembership, showUploaded, reloadPending, reloadRejected, refreshNav, loadSettings, recheckRestoredSale],
  );
  const runPassRef = useRef(runPass);
  runPassRef.current = runPass;

  // Held carts and the shift belong to the signed-in user.
  useEffect(() => {
    svc.getSession().then(
      (s) => {
        if (!alive.current) return;
        setUserId(s?.user?.id ?? null);
        setUserName(s?.user?.email ?? s?.user?.phone ?? '');
        setUserRead(true);
      },
      (e) => {
        console.log('session read failed:', errorMessage(e));
        if (alive.current) setUserRead(true);
      },
    );
  }, [svc]);

  // First settings load when the signed-in root is created.
  useEffect(() => {
    void loadSettings();
  }, [loadSettings]);

  // What the store last recorded, for the strip and a reprint after a restart.
  useEffect(() => {
    if (!svc.readLastSale) return;
    svc.readLastSale().then(
      (sale) => {
        // A sale saved meanwhile is newer than what the store held at start.
        if (!alive.current || sale === null || lastSaleRef.current !== null) return;
        setLastSale(sale);
        setLastSaleRestored(true);
      },
      (e) => console.log('last bill read failed:', errorMessage(e)),
    );
  }, [svc]);

  // A failure seen while the connection was otherwise is stale once it changes.
  useEffect(() => {
    setSyncError(null);
    setSignOutNotice(null);
  }, [online]);

  // The refused list follows every change of connection; passes run only while online.
  useEffect(() => {
    void reloadRejected();
    if (!online) return;
    void runPassRef.current(false);
    const timer = setInterval(() => void runPassRef.current(false), SYNC_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [online, reloadRejected]);

  // Focus while online: a lost membership seen by the back office is confirmed by a pass.
  useEffect(() => {
    if (!online) return;
    const onFocus = async () => {
      if (running.current > 0) return;
      if ((await refreshNav()) === 'no-membership' && alive.current && onlineRef.current) {
        void runPassRef.current(false);
      }
    };
    const handler = () => void onFocus();
    window.addEventListener('focus', handler);
    return () => window.removeEventListener('focus', handler);
  }, [online, refreshNav]);

  // Host events raised by back-office pages.
  useEffect(() => {
    const offs: (() => void)[] = [];
    let gone = false;
    const sub = (event: string, handler: (p: unknown) => void) => {
      svc.listen(event, handler).then(
        (off) => (gone ? off() : offs.push(off)),
        (e) => console.log(`listening to ${event} failed:`, errorMessage(e)),
      );
    };
    sub('hide-dashboard', (payload) => {
      const hidden = payload === true;
      edits.mark('hideDashboard');
      apply({ hideDashboard: hidden });
      svc.setMeta(META.hideDashboard, hidden ? '1' : '0').catch(() => undefined);
    });
    sub('thermal-width', (payload) => {
      const width = paperWidthOfEvent(payload);
      edits.mark('paperWidth');
      apply({ paperWidth: width });
      svc.setMeta(META.thermalWidth, String(width)).catch(() => undefined);
    });
    return () => {
      gone = true;
      for (const off of offs) off();
    };
  }, [svc, apply, edits]);

  // Navigation: preload the back office, and keep the pane in step with the connection.
  useEffect(() => {
    void navigation.preload(online);
  }, [navigation, online]);
  const counterMode = settings.nav.counter;
  useEffect(() => {
    void navigation.applyConnectionRule({ online, counterMode });
  }, [navigation, online, counterMode, nav.activeView]);

  const openView = useCallback(
    (view: string) => {
      setShiftOpen(false);
      void navigation.openView(view, { online: onlineRef.current, counterMode });
    },
    [navigation, counterMode],
  );
  const openShift = useCallback(() => {
    // The shift screen sits where the counter does: a back-office section on screen goes.
    void navigation.openView(COUNTER_VIEW, { online: onlineRef.current, counterMode }).then(() => setShiftOpen(true));
  }, [navigation, counterMode]);

  const onCheckout = useCallback(
    (outcome: CheckoutOutcome) => {
      if (outcome.kind === 'saved' && outcome.pendingCount !== null) setPendingCount(outcome.pendingCount);
      for (const effect of outcome.effects) {
        if (effect.kind === 'receipt') {
          setLastSale(effect.sale);
          setLastSaleRestored(false);
        }
        else if (effect.kind === 'print') svc.schedulePrint(effect.delayMs);
        else if (effect.kind === 'sync') void runPassRef.current(true);
      }
    },
    [svc],
  );

  const onTryAgain = useCallback(
    async (billId: string) => {
      try {
        await svc.retryParkedBill(billId);
      } catch (e) {
        console.log('retry of a parked bill failed:', errorMessage(e));
      }
      await reloadRejected();
      await reloadPending();
      void runPassRef.current(false);
    },
    [svc, reloadRejected, reloadPending],
  );

  const onReprint = useCallback(() => {
    if (lastSale !== null) svc.schedulePrint(PRINT_DELAY_MS);
  }, [svc, lastSale]);

  const onSignOut = useCallback(async () => {
    setSignOutNotice(null);
    let result: unknown;
    try {
      result = await svc.signOutLocal();
    } catch (e) {
      console.log('sign-out failed:', errorMessage(e));
      result = 'kept';
    }
    if (result !== 'kept' || !alive.current) return;
    // The sign-in stays; say why and what is waiting, in place of nothing at all.
    const text = onlineRef.current ? messages.sidebar.logOutFailed : messages.sidebar.logOutOffline;
    setSignOutNotice(fill(text, { n: pendingCount }));
  }, [svc, pendingCount]);

  /** A switch of this counter: shown at once, kept in the store as "1" or "0". */
  const switchSetting = useCallback(
    (setting: 'autoPrint' | 'scanSound', on: boolean) => {
      edits.mark(setting);
      apply({ [setting]: on });
      svc.setMeta(META[setting], on ? '1' : '0').catch(() => undefined);
    },
    [svc, apply, edits],
  );
  const onScanSoundChange = useCallback((on: boolean) => switchSetting('scanSound', on), [switchSetting]);
  const onAutoPrintChange = useCallback((on: boolean) => switchSetting('autoPrint', on), [switchSetting]);
  // A number this counter keeps for the shop: applied at once, kept in the store.
  const setNumber = useCallback(
    (key: 'discountConfirmPercent' | 'heldMaxAgeHours', value: number) => {
      edits.mark(key);
      apply({ [key]: value });
      svc.setMeta(META[key], String(value)).catch(() => undefined);
    },
    [svc, apply, edits],
  );
  const onDiscountConfirmPercentChange = useCallback((percent: number) => setNumber('discountConfirmPercent', percent), [setNumber]);
  const onHeldMaxAgeChange = useCallback((hours: number) => setNumber('heldMaxAgeHours', hours), [setNumber]);

  const sidebarModel = useMemo(
    () => withoutDashboard(settings.nav, settings.hideDashboard),
    [settings.nav, settings.hideDashboard],
  );

  const receipt = useMemo(() => {
    if (!lastSale) return null;
    return buildReceipt(lastSale.saved, settings.shopRow, settings.format, lastSale.ctx);
  }, [lastSale, settings.shopRow, settings.format]);

  return (
    <div className="app-shell" data-testid="signed-in">
      <Sidebar
        shopName={settings.shopName}
        model={sidebarModel}
        logo={settings.logo}
        online={online}
        activeView={shiftOpen ? '' : nav.activeView}
        openView={openView}
        onSignOut={() => void onSignOut()}
        signOutNotice={signOutNotice}
        shiftActive={shiftOpen}
        onOpenShift={openShift}
      />
      <div className="work" data-active-view={nav.activeView === COUNTER_VIEW ? 'counter' : nav.activeView}>
        {shiftOpen && (
          <ShiftScreen
            userId={userId}
            cashier={userName}
            shopName={settings.shopName}
            currency={settings.currency}
            paperWidth={settings.paperWidth}
            print={() => printPage()}
          />
        )}
        <CounterScreen
          loaded={loaded && userRead && !shiftOpen}
          online={online}
          webCounter={counterMode === 'web'}
          currency={settings.currency}
          role={settings.role}
          autoPrint={settings.autoPrint}
          onAutoPrintChange={onAutoPrintChange}
          pendingCount={pendingCount}
          syncing={syncing}
          syncError={syncError}
          uploadedCount={uploaded}
          onSyncNow={() => void runPass(false)}
          navError={nav.navError}
          syncSlot={{
            indicator: <SyncIndicator online={online} pendingCount={pendingCount} syncing={syncing} />,
            review: (
              <ReviewPanel bills={rejected} online={online} syncing={syncing} onTryAgain={(id) => void onTryAgain(id)} />
            ),
          }}
          lastSale={lastSale}
          lastSaleRestored={lastSaleRestored}
          onReprint={onReprint}
          scanSound={settings.scanSound}
          onScanSoundChange={onScanSoundChange}
          discountConfirmPercent={settings.discountConfirmPercent}
          onDiscountConfirmPercentChange={onDiscountConfirmPercentChange}
          heldMaxAgeHours={settings.heldMaxAgeHours}
          onHeldMaxAgeHoursChange={onHeldMaxAgeChange}
          onCheckout={onCheckout}
          userId={userId}
          deps={counterDeps}
        />
        {svc.watchSyncProgress && <FirstSyncProgress watch={svc.watchSyncProgress} />}
      </div>
      {lastSale && receipt && (
        <ReceiptView
          model={receipt}
          shopName={settings.shopName}
          createdAtUtc={lastSale.saved.bill.created_at_utc}
          look={effectiveLook(settings.format, settings.paperWidth)}
          paperWidth={settings.paperWidth}
        />
      )}
    </div>
  );
}
