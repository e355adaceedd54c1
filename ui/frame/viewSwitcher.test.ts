import { HostError } from '../host';
import { Navigation, paneCommand } from './viewSwitcher';
import { messages } from '../text/messages';

const DASH = 'https://www.example.pk/en/dashboard';
const TOKENS = { access_token: 'acc.tok', refresh_token: 'ref tok' };

function setup(opts: { tokens?: typeof TOKENS | null; fail?: Record<string, string | Error> } = {}) {
  const sent: [string, Record<string, unknown> | undefined][] = [];
  const nav = new Navigation({
    dashboardUrl: DASH,
    readTokens: async () => (opts.tokens === undefined ? TOKENS : opts.tokens),
    command: async (name, args) => {
      sent.push([name, args]);
      const failure = opts.fail?.[name];
      if (failure) throw typeof failure === 'string' ? new Error(failure) : failure;
      return null;
    },
  });
  return { nav, sent };
}

const online = { online: true, counterMode: 'native' as const };

describe('Navigation', () => {
  it('the first section of a signed-in period goes through the bridge, later ones do not', async () => {
    const { nav, sent } = setup();
    await nav.openView('inventory', online);
    await nav.openView('reports', online);
    expect(sent[0][0]).toBe('show_back_office');
    expect(sent[0][1]!.url).toBe(
      'https://www.example.pk/en/desktop-bridge#access_token=acc.tok&refresh_token=ref+tok&next=%2Fen%2Fdashboard%2Finventory',
    );
    expect(sent[1][1]).toEqual({ url: 'https://www.example.pk/en/dashboard/reports' });
    expect(nav.state).toEqual({ activeView: 'reports', navError: null });
  });

  it('without a session the plain address is used and the bridge stays unissued', async () => {
    const { nav, sent } = setup({ tokens: null });
    await nav.openView('', online);
    expect(sent[0][1]).toEqual({ url: DASH });
    expect(nav.bridgeWasIssued).toBe(false);
  });

  it('a failed show returns to the counter with the failure text', async () => {
    const { nav } = setup({ fail: { show_back_office: 'back office url not allowed' } });
    await nav.openView('inventory', online);
    expect(nav.state).toEqual({ activeView: 'counter', navError: 'back office url not allowed' });
  });

  it('a host without the pane says so plainly; hiding there is not an error', async () => {
    const missing = (name: string) => new HostError(`command ${name} not found`, 'not_found');
    const { nav } = setup({
      fail: { show_back_office: missing('show_back_office'), hide_back_office: missing('hide_back_office') },
    });
    await nav.openView('inventory', online);
    expect(nav.state).toEqual({ activeView: 'counter', navError: messages.root.backOfficeMissing });
    await nav.openView('counter', online);
    expect(nav.state).toEqual({ activeView: 'counter', navError: null });
  });

  it('a missing command is known by its kind, not by the words of its message', async () => {
    const { nav } = setup({
      fail: {
        show_back_office: new HostError('no pane in this build', 'not_found'),
        hide_back_office: new HostError('command hide_back_office not found', 'io'),
      },
    });
    await nav.openView('inventory', online);
    expect(nav.state).toEqual({ activeView: 'counter', navError: messages.root.backOfficeMissing });
    await nav.openView('counter', online);
    expect(nav.state).toEqual({ activeView: 'counter', navError: 'command hide_back_office not found' });
  });

  it('the counter hides the pane, except a web counter online, which shows the site counter', async () => {
    const { nav, sent } = setup();
    await nav.openView('counter', online);
    await nav.openView('counter', { online: true, counterMode: 'web' });
    await nav.openView('counter', { online: false, counterMode: 'web' });
    expect(sent.map((s) => s[0])).toEqual(['hide_back_office', 'show_back_office', 'hide_back_office']);
    expect(String(sent[1][1]!.url)).toContain('next=%2Fen%2Fdashboard%2Fcounter');
  });

  it('preload prepares the dashboard once; a failed prepare lets the next view issue a bridge', async () => {
    const { nav, sent } = setup({ fail: { prepare_back_office: 'busy' } });
    await Promise.all([nav.preload(true), nav.preload(true)]);
    await nav.preload(false);
    expect(sent.map((s) => s[0])).toEqual(['prepare_back_office']);
    expect(nav.bridgeWasIssued).toBe(false);
    await nav.openView('expiry', online);
    expect(String(sent[1][1]!.url)).toContain('/en/desktop-bridge#');
  });

  it('going offline brings the counter back; a web counter online opens the site counter', async () => {
    const { nav, sent } = setup();
    await nav.openView('inventory', online);
    expect(nav.applyConnectionRule(online)).toBeNull();
    await nav.applyConnectionRule({ online: false, counterMode: 'native' });
    expect(nav.state.activeView).toBe('counter');
    expect(sent.at(-1)![0]).toBe('hide_back_office');
    await nav.applyConnectionRule({ online: true, counterMode: 'web' });
    expect(sent.at(-1)![0]).toBe('show_back_office');
  });

  it('after the signed-in period ends, a pending view change sends nothing', async () => {
    let release: (t: typeof TOKENS) => void = () => undefined;
    const sent: string[] = [];
    const nav = new Navigation({
      dashboardUrl: DASH,
      readTokens: () => new Promise((r) => (release = r)),
      command: async (name) => void sent.push(name),
    });
    const p = nav.openView('inventory', online);
    nav.dispose();
    release(TOKENS);
    await p;
    expect(sent).toEqual([]);
  });
});

describe('paneCommand', () => {
  it('runs commands one after another in the order asked, failures included', async () => {
    const log: string[] = [];
    const slow = (name: string, ms: number, fail = false) => async () => {
      log.push(`start ${name}`);
      await new Promise((r) => setTimeout(r, ms));
      log.push(`end ${name}`);
      if (fail) throw new Error(`${name} failed`);
      return name;
    };
    const a = paneCommand('a', {}, slow('a', 30, true));
    const b = paneCommand('b', {}, slow('b', 1));
    await expect(a).rejects.toThrow('a failed');
    await expect(b).resolves.toBe('b');
    expect(log).toEqual(['start a', 'end a', 'start b', 'end b']);
  });
});
