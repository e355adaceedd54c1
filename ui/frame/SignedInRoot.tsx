import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { CounterScreen, type CounterDeps } from '../counter/screen/CounterScreen';
import type { CheckoutOutcome, LastSale } from '../counter/checkout';
import type { RejectedBill } from '../outbox/review';
import { ReceiptView, buildReceipt, effectiveLook } from '../receipt';
import type { LogoMemo } from '../server/profile';
import { META } from '../store';
import { FirstSyncProgress } from './FirstSyncProgress';
import { COUNTER_VIEW, serializeNav, withoutDashboard, type NavFetchResult } from './nav';
import { Navigation, type NavigationState } from './navigation';
import { paperWidthOfEvent } from './printing';
import { defaultServices, type RootServices } from './services';
import { INITIAL_SETTINGS, LocalSettingEdits, type RootSettings } from './settings';
import { Sidebar } from './Sidebar';
import './root.css';

export const SYNC_INTERVAL_MS = 300_000;
export const UPLOADED_NOTICE_MS = 5_000;

export interface SignedInRootProps {
  online: boolean;
  services?: RootServices;
  counterDeps?: CounterDeps;
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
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
      console.log('pending bill count failed:', errorText(e));
    }
  }, [svc]);

  const reloadRejected = useCallback(async () => {
    try {
      const list = await svc.getRejectedBills();
      if (alive.current) setRejected(list);
    } catch (e) {
      console.log('refused bill list failed:', errorText(e));
    }
  }, [svc]);

  const loadSettings = useCallback(async () => {
    try {
      await svc.loadSettings(edits.guard(apply));
    } catch (e) {
      console.log('settings load failed:', errorText(e));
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
        console.log('navigation refresh failed:', errorText(e));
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
      console.log('sign-out failed:', errorText(e));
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
        }
      } catch (e) {
        if (alive.current) setSyncError(errorText(e));
      } finally {
        running.current -= 1;
        if (alive.current && running.current === 0) setSyncing(false);
      }
    },
    [svc, signOutLostMembership, showUploaded, reloadPending, reloadRejected, refreshNav, loadSettings],
  );
  const runPassRef = useRef(runPass);
  runPassRef.current = runPass;

  // First settings load when the signed-in root is created.
  useEffect(() => {
    void loadSettings();
  }, [loadSettings]);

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
        (e) => console.log(`listening to ${event} failed:`, errorText(e)),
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
    (view: string) => void navigation.openView(view, { online: onlineRef.current, counterMode }),
    [navigation, counterMode],
  );

  const onCheckout = useCallback(
    (outcome: CheckoutOutcome) => {
      if (typeof outcome.changes.pendingCount === 'number') setPendingCount(outcome.changes.pendingCount);
      for (const effect of outcome.effects) {
        if (effect.kind === 'receipt') setLastSale(effect.sale);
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
        console.log('retry of a parked bill failed:', errorText(e));
      }
      await reloadRejected();
      await reloadPending();
      void runPassRef.current(false);
    },
    [svc, reloadRejected, reloadPending],
  );

  const onAutoPrintChange = useCallback(
    (on: boolean) => {
      edits.mark('autoPrint');
      apply({ autoPrint: on });
      svc.setMeta(META.autoPrint, on ? '1' : '0').catch(() => undefined);
    },
    [svc, apply, edits],
  );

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
        activeView={nav.activeView}
        openView={openView}
        onSignOut={() => void svc.signOutLocal().catch((e) => console.log('sign-out failed:', errorText(e)))}
      />
      <div className="work" data-active-view={nav.activeView === COUNTER_VIEW ? 'counter' : nav.activeView}>
        <CounterScreen
          loaded={loaded}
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
          rejected={rejected}
          onTryAgain={(id) => void onTryAgain(id)}
          lastSale={lastSale}
          onCheckout={onCheckout}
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
