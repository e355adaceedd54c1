import {
  defaultNav,
  fetchNav,
  loadNav,
  parseNav,
  repairsKind,
  sanitizeBackOfficePath,
  serializeNav,
  withoutDashboard,
  type NavModel,
} from './navModel';

const base = (over: Record<string, unknown> = {}) => ({
  tradeLabel: 'Pharmacy',
  items: [{ path: 'inventory', label: 'Inventory' }],
  ...over,
});

describe('parseNav', () => {
  it.each<[string, unknown]>([
    ['not an object', 'nav'],
    ['an array', [base()]],
    ['tradeLabel missing', { items: [{ path: 'inventory', label: 'Inventory' }] }],
    ['tradeLabel not a text', base({ tradeLabel: null })],
    ['items not an array', base({ items: { path: 'inventory' } })],
    ['every item lacks a valid path', base({ items: [{ path: 'Inventory', label: 'x' }, { path: '/a', label: 'y' }, { label: 'z' }] })],
    ['every item lacks a label', base({ items: [{ path: 'inventory', label: '' }, { path: 'expiry' }] })],
    ['only a counter item in an ungrouped model', base({ items: [{ path: 'counter', label: 'Counter' }] })],
  ])('refuses a model when %s', (_name, value) => {
    expect(parseNav(value)).toBeNull();
  });

  it('puts Counter first when the model has none, and drops a listed one in an ungrouped model', () => {
    const m = parseNav(
      base({
        items: [
          { path: '', label: 'Dashboard' },
          { path: 'counter', label: 'Till' },
          { path: 'reports/daily', label: 'Daily' },
        ],
      }),
    )!;
    expect(m.items.map((i) => [i.view, i.label])).toEqual([
      ['counter', 'Counter'],
      ['', 'Dashboard'],
      ['reports/daily', 'Daily'],
    ]);
    expect(m.items[0].icon).toBeUndefined();
  });

  it('in a grouped model the added Counter joins the first item group with the counter icon', () => {
    const m = parseNav(
      base({
        items: [
          { path: 'sales', label: 'Sales', group: 'sell', groupLabel: 'Sell', icon: 'sales' },
          { path: 'inventory', label: 'Inventory', group: 'stock', groupLabel: 'Stock' },
        ],
      }),
    )!;
    expect(m.items[0]).toEqual({ view: 'counter', label: 'Counter', group: 'sell', groupLabel: 'Sell', icon: 'counter' });
  });

  it('keeps a listed counter in a grouped model where it stands', () => {
    const m = parseNav(
      base({
        items: [
          { path: '', label: 'Dashboard', group: 'a', groupLabel: 'A' },
          { path: 'counter', label: 'Till', group: 'a', groupLabel: 'A' },
        ],
      }),
    )!;
    expect(m.items.map((i) => i.label)).toEqual(['Dashboard', 'Till']);
  });

  it('keeps group members only together, icons only from the list, chips cut to 12', () => {
    const m = parseNav(
      base({
        items: [
          { path: 'a', label: 'A', group: 'g', groupLabel: 'G', icon: 'rocket', chip: 'Brand new feature' },
          { path: 'b', label: 'B', group: 'g', groupLabel: '' },
          { path: 'c', label: 'C', icon: 'expiry', chip: '' },
        ],
      }),
    )!;
    const [, a, b, c] = m.items;
    expect(a).toEqual({ view: 'a', label: 'A', group: 'g', groupLabel: 'G', chip: 'Brand new fe' });
    expect(b).toEqual({ view: 'b', label: 'B' });
    expect(c).toEqual({ view: 'c', label: 'C', icon: 'expiry' });
  });

  it('groups are ignored in a model without any text groupLabel', () => {
    const m = parseNav(base({ items: [{ path: 'a', label: 'A', group: 'g' }] }))!;
    expect(m.items[1]).toEqual({ view: 'a', label: 'A' });
  });

  it('cuts texts to their lengths, by whole characters', () => {
    const long = 'x'.repeat(50);
    const emoji = '💊'.repeat(45);
    const m = parseNav(
      base({
        tradeLabel: emoji,
        edition: long,
        logOut: 'Sign out of this counter now',
        items: [{ path: 'a', label: long }],
      }),
    )!;
    expect(Array.from(m.tradeLabel!)).toHaveLength(40);
    expect(m.tradeLabel!.endsWith('💊')).toBe(true);
    expect(m.edition).toHaveLength(40);
    expect(m.items[1].label).toHaveLength(40);
    expect(m.logOut).toBe('Sign out of this cou');
  });

  it('repairs children: exact suffixes only, count and tone only together', () => {
    const m = parseNav(
      base({
        items: [
          {
            path: 'repairs',
            label: 'Repairs',
            children: [
              { path: 'repairs/new', label: 'New job' },
              { path: 'repairs?tab=ready', label: 'Ready', count: 2, tone: 'profit' },
              { path: 'repairs?late=1', label: 'Late', count: 3, tone: 'warn' },
              { path: 'repairs?tab=late', label: 'Bad query' },
              { path: 'repairs?late=1&x=1', label: 'Bad tail' },
              { path: '?tab=ready', label: 'No base' },
              { path: 'repairs', label: 'All', count: 0, tone: 'loss' },
              { path: 'repairs', label: 'Half', count: 1.5, tone: 'loss' },
            ],
          },
          { path: 'sales', label: 'Sales', children: [{ path: 'sales/x', label: 'X' }] },
        ],
      }),
    )!;
    expect(m.items[1].children).toEqual([
      { view: 'repairs/new', label: 'New job' },
      { view: 'repairs?tab=ready', label: 'Ready', count: 2, tone: 'profit' },
      { view: 'repairs?late=1', label: 'Late' },
      { view: 'repairs', label: 'All' },
      { view: 'repairs', label: 'Half' },
    ]);
    expect(m.items[2].children).toBeUndefined();
  });

  it('alerts: null stays null, a broken object is dropped, bad rows are dropped', () => {
    expect(parseNav(base({ alerts: null }))!.alerts).toBeNull();
    expect('alerts' in parseNav(base({ alerts: { title: 'T', allClear: '', rows: [] } }))!).toBe(false);
    expect('alerts' in parseNav(base({ alerts: { title: 'T', allClear: 'ok' } }))!).toBe(false);
    const row = { key: 'k', count: 2, tone: 'warn', label: 'L', aria: '2 things', path: 'expiry' };
    const m = parseNav(
      base({
        alerts: {
          title: 'Needs attention',
          allClear: 'All clear',
          rows: [
            row,
            { ...row, path: 'Expiry' },
            { ...row, tone: 'profit' },
            { ...row, count: 0 },
            { ...row, aria: '' },
            'row',
          ],
        },
      }),
    )!;
    expect(m.alerts).toEqual({
      title: 'Needs attention',
      allClear: 'All clear',
      rows: [{ key: 'k', count: 2, tone: 'warn', label: 'L', aria: '2 things', view: 'expiry' }],
    });
  });

  it.each<[string, unknown, string | null | undefined]>([
    ['lower-case uuid', '0b6f3c1e-5a2d-4c8e-9f10-123456789abc', '0b6f3c1e-5a2d-4c8e-9f10-123456789abc'],
    ['upper-case uuid', '0B6F3C1E-5A2D-4C8E-9F10-123456789ABC', '0B6F3C1E-5A2D-4C8E-9F10-123456789ABC'],
    ['null', null, null],
    ['another form', 'logo-1', undefined],
    ['a uuid with braces', '{0b6f3c1e-5a2d-4c8e-9f10-123456789abc}', undefined],
  ])('logoId %s', (_name, logoId, expected) => {
    const m = parseNav(base({ logoId }))!;
    if (expected === undefined) expect('logoId' in m).toBe(false);
    else expect(m.logoId).toBe(expected);
  });

  it('account only with the exact path, counter only exactly "web", readOnly null kept', () => {
    expect(parseNav(base({ account: { path: 'account', label: 'Me' } }))!.account).toEqual({ view: 'account', label: 'Me' });
    expect(parseNav(base({ account: { path: 'profile', label: 'Me' } }))!.account).toBeUndefined();
    expect(parseNav(base({ counter: 'web' }))!.counter).toBe('web');
    expect(parseNav(base({ counter: 'Web' }))!.counter).toBe('native');
    expect(parseNav(base({ readOnly: null }))!.readOnly).toBeNull();
    expect('readOnly' in parseNav(base({ readOnly: 3 }))!).toBe(false);
  });
});

describe('serializeNav', () => {
  const model: NavModel = {
    logoId: null,
    logOut: 'Sign out',
    account: { label: 'Me', view: 'account' },
    alerts: { rows: [{ view: 'expiry', aria: 'a', label: 'l', tone: 'loss', count: 1, key: 'k' }], allClear: 'ok', title: 'T' },
    readOnly: null,
    edition: 'Pro',
    items: [
      { view: 'counter', label: 'Counter' },
      {
        children: [{ tone: 'loss', count: 2, label: 'Late', view: 'repairs?late=1' }],
        chip: 'New',
        icon: 'repairs',
        label: 'Repairs',
        view: 'repairs',
      },
    ],
    counter: 'native',
    tradeLabel: 'Pharmacy',
  };

  it('writes members in the fixed order in server names, whatever order the object has', () => {
    expect(serializeNav(model)).toBe(
      '{"tradeLabel":"Pharmacy","counter":"native","items":[{"path":"counter","label":"Counter"},' +
        '{"path":"repairs","label":"Repairs","icon":"repairs","chip":"New","children":[{"label":"Late","count":2,"tone":"loss","path":"repairs?late=1"}]}],' +
        '"edition":"Pro","readOnly":null,"alerts":{"title":"T","allClear":"ok","rows":[{"key":"k","count":1,"tone":"loss","label":"l","aria":"a","path":"expiry"}]},' +
        '"account":{"path":"account","label":"Me"},"logOut":"Sign out","logoId":null}',
    );
  });

  it('reads back to the same model, so an unchanged fetch is never stored again', () => {
    const parsed = loadNav(serializeNav(model));
    expect(parsed).toEqual({ ...model, items: [model.items[0], { ...model.items[1] }] });
    expect(serializeNav(parsed)).toBe(serializeNav(model));
  });
});

describe('loadNav and the built-in model', () => {
  it.each([[null], [''], ['{not json'], ['{"tradeLabel":"x","items":[]}']])('gives the built-in model for %j', (text) => {
    expect(loadNav(text)).toBe(defaultNav);
  });

  it('the built-in model starts with Counter and has twelve sections', () => {
    expect(defaultNav.items.map((i) => i.label)).toEqual([
      'Counter', 'Dashboard', 'Inventory', 'Expiry', 'Parties', 'Reminders', 'Expenses',
      'Day Book', 'Staff', 'Reports', 'Audit log', 'Settings', 'Billing',
    ]);
    expect(defaultNav.tradeLabel).toBeNull();
  });

  it('hiding the dashboard removes only its entry and keeps the order', () => {
    const views = withoutDashboard(defaultNav, true).items.map((i) => i.view);
    expect(views).toEqual(defaultNav.items.map((i) => i.view).filter((v) => v !== ''));
    expect(withoutDashboard(defaultNav, false)).toBe(defaultNav);
  });
});

describe('repairsKind', () => {
  it.each<[string, string | null]>([
    ['repairs', 'all'],
    ['repairs/new', 'new'],
    ['repairs?late=1', 'late'],
    ['repairs?tab=ready', 'ready'],
    ['repairs/123', 'all'],
    ['repairs?tab=late', 'all'],
    ['repairsx', null],
    ['inventory', null],
  ])('%s → %s', (view, kind) => {
    expect(repairsKind(view)).toBe(kind);
  });
});

describe('sanitizeBackOfficePath', () => {
  const dash = 'https://www.example.pk/en/dashboard';
  it.each<[unknown, string]>([
    ['/en/dashboard/inventory', 'https://www.example.pk/en/dashboard/inventory'],
    ['/en/dashboard/a/../reports?x=1#top', 'https://www.example.pk/en/dashboard/reports?x=1#top'],
    ['//evil.example/en/dashboard', dash],
    ['en/dashboard', dash],
    ['https://www.example.pk/en', dash],
    [42, dash],
  ])('%j → %s', (path, expected) => {
    expect(sanitizeBackOfficePath(path, dash)).toBe(expected);
  });
});

describe('fetchNav', () => {
  const ok = (status: number, body: unknown) =>
    Promise.resolve(new Response(typeof body === 'string' ? body : JSON.stringify(body), { status }));

  it('sends only the bearer token and classifies the answer', async () => {
    let seen: { url: string; init?: RequestInit } | null = null;
    const res = await fetchNav('https://bo.example', 'tok', (url, init) => {
      seen = { url: String(url), init };
      return ok(200, base());
    });
    expect(seen!.url).toBe('https://bo.example/api/desktop/nav');
    expect(seen!.init!.credentials).toBe('omit');
    expect(new Headers(seen!.init!.headers).get('Authorization')).toBe('Bearer tok');
    expect(res).not.toBeNull();
    expect(res).not.toBe('no-membership');
  });

  it.each<[string, () => Promise<Response>, unknown]>([
    ['403 no-membership', () => ok(403, { error: 'no-membership' }), 'no-membership'],
    ['403 other', () => ok(403, { error: 'forbidden' }), null],
    ['200 invalid model', () => ok(200, { items: [] }), null],
    ['200 not json', () => ok(200, '<html>'), null],
    ['500', () => ok(500, base()), null],
    ['network failure', () => Promise.reject(new TypeError('offline')), null],
  ])('%s', async (_name, answer, expected) => {
    expect(await fetchNav('https://bo.example', 'tok', answer)).toBe(expected);
  });
});
