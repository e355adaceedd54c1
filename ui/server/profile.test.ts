import { createServer, type Server } from 'node:http';
import { META, getMeta, setMeta, upsertRows } from '../store';
import { SHOP_A, SHOP_B, startTestStore, type TestStore } from '../../tests/support/testStore';
import {
  LOGO_RETRY_MS,
  fetchLogo,
  loadShopProfile,
  logoAction,
  mayRetryLogo,
  readStoredLogo,
  refreshLogo,
  type LogoMemo,
  type StoredLogo,
} from './profile';

const LOGO_1 = '0b6f3c1e-5a2d-4c8e-9f10-123456789abc';
const LOGO_2 = '1c7f3c1e-5a2d-4c8e-9f10-123456789abc';
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13]);
const stored = (id = LOGO_1, orgId = SHOP_A): StoredLogo => ({ id, dataUrl: 'data:image/png;base64,AA==', orgId });

describe('readStoredLogo', () => {
  it.each<[string, string | null, string | null, boolean]>([
    ['a valid logo of this shop', JSON.stringify(stored()), SHOP_A, true],
    ['nothing stored', null, SHOP_A, false],
    ['empty text (the shop has no logo)', '', SHOP_A, false],
    ['damaged text', '{"id":', SHOP_A, false],
    ['another shop', JSON.stringify(stored()), SHOP_B, false],
    ['no shop known', JSON.stringify(stored()), null, false],
    ['not an image', JSON.stringify({ ...stored(), dataUrl: 'data:text/html;base64,AA==' }), SHOP_A, false],
    ['id not a text', JSON.stringify({ ...stored(), id: 7 }), SHOP_A, false],
  ])('%s', (_name, text, shop, valid) => {
    expect(readStoredLogo(text, shop)).toEqual(valid ? stored() : null);
  });
});

describe('logoAction', () => {
  it.each<[string, StoredLogo | null, string | null | undefined, string]>([
    ['model silent, logo stored', stored(), undefined, 'keep'],
    ['model silent, nothing stored', null, undefined, 'keep'],
    ['no logo any more, one stored', stored(), null, 'clear'],
    ['no logo, nothing stored', null, null, 'keep'],
    ['same id stored', stored(LOGO_1), LOGO_1, 'keep'],
    ['another id stored', stored(LOGO_1), LOGO_2, 'fetch'],
    ['nothing stored, id given', null, LOGO_1, 'fetch'],
  ])('%s → %s', (_name, s, id, action) => {
    expect(logoAction(s, id)).toBe(action);
  });
});

describe('mayRetryLogo', () => {
  const t0 = 1_000_000;
  it.each<[string, { id: string; at: number } | null, number, boolean]>([
    ['no failure remembered', null, t0, true],
    ['failure of another logo', { id: LOGO_2, at: t0 }, t0 + 1, true],
    ['same logo 5 minutes later', { id: LOGO_1, at: t0 }, t0 + 300_000, false],
    ['same logo just short of 10 minutes', { id: LOGO_1, at: t0 }, t0 + LOGO_RETRY_MS - 1, false],
    ['same logo 10 minutes later', { id: LOGO_1, at: t0 }, t0 + LOGO_RETRY_MS, true],
  ])('%s', (_name, failure, now, expected) => {
    expect(mayRetryLogo(LOGO_1, failure, now)).toBe(expected);
  });
});

// A small back office over real HTTP: each logo id answers what the test sets.
let server: Server;
let origin: string;
const answers = new Map<string, { status: number; type: string; body: Buffer; delayMs?: number }>();
const seenAuth: (string | undefined)[] = [];
beforeAll(async () => {
  server = createServer((req, res) => {
    seenAuth.push(req.headers.authorization);
    const id = decodeURIComponent((req.url ?? '').replace('/api/desktop/logo/', ''));
    const a = answers.get(id) ?? { status: 404, type: 'application/json', body: Buffer.from('{}') };
    setTimeout(() => {
      res.writeHead(a.status, { 'Content-Type': a.type });
      res.end(a.body);
    }, a.delayMs ?? 0);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
});
afterAll(() => new Promise<void>((r) => server.close(() => r())));
beforeEach(() => {
  answers.clear();
  seenAuth.length = 0;
});

describe('fetchLogo', () => {
  it('turns an image answer into a data URL of its media type, sent with the bearer token', async () => {
    answers.set(LOGO_1, { status: 200, type: 'image/png; charset=binary', body: PNG });
    const got = await fetchLogo('tok', LOGO_1, SHOP_A, { origin });
    expect(got).toEqual({ id: LOGO_1, dataUrl: `data:image/png;base64,${PNG.toString('base64')}`, orgId: SHOP_A });
    expect(seenAuth).toEqual(['Bearer tok']);
  });

  it.each<[string, { status: number; type: string; body: Buffer; delayMs?: number }, number | undefined]>([
    ['a 404', { status: 404, type: 'image/png', body: PNG }, undefined],
    ['a 200 with an html body', { status: 200, type: 'text/html', body: Buffer.from('<html>') }, undefined],
    ['an answer later than the limit', { status: 200, type: 'image/png', body: PNG, delayMs: 300 }, 100],
  ])('gives nothing for %s', async (_name, answer, timeoutMs) => {
    answers.set(LOGO_1, answer);
    expect(await fetchLogo('tok', LOGO_1, SHOP_A, { origin, timeoutMs })).toBeNull();
  });

  it('gives nothing when the back office cannot be reached', async () => {
    expect(await fetchLogo('tok', LOGO_1, SHOP_A, { origin: 'http://127.0.0.1:9' })).toBeNull();
  });
});

describe('refreshLogo and loadShopProfile on the real store', () => {
  let store: TestStore;
  beforeEach(async () => {
    store = await startTestStore();
    await setMeta(META.orgId, SHOP_A);
  });
  afterEach(async () => {
    await store.dispose();
  });
  const session = { access_token: 'tok' };

  it('a failed download is not tried again for 10 minutes, a new id is tried at once', async () => {
    answers.set(LOGO_1, { status: 200, type: 'text/html', body: Buffer.from('<html>') });
    answers.set(LOGO_2, { status: 200, type: 'image/png', body: PNG });
    const memo: LogoMemo = { failure: null };
    let now = 5_000_000;
    const deps = { origin, now: () => now };
    expect(await refreshLogo({ logoId: LOGO_1 }, session, memo, deps)).toBe(false);
    expect(await getMeta(META.navLogo)).toBeNull();
    now += 5 * 60_000;
    answers.set(LOGO_1, { status: 200, type: 'image/png', body: PNG });
    expect(await refreshLogo({ logoId: LOGO_1 }, session, memo, deps)).toBe(false);
    expect(seenAuth).toHaveLength(1);
    now += 2 * 60_000;
    expect(await refreshLogo({ logoId: LOGO_2 }, session, memo, deps)).toBe(true);
    expect(readStoredLogo(await getMeta(META.navLogo), SHOP_A)?.id).toBe(LOGO_2);
    expect(memo.failure).toBeNull();
  });

  it('a logo stored for another shop is fetched again for this one; null clears it', async () => {
    answers.set(LOGO_1, { status: 200, type: 'image/png', body: PNG });
    await setMeta(META.navLogo, JSON.stringify(stored(LOGO_1, SHOP_B)));
    const memo: LogoMemo = { failure: null };
    expect(await refreshLogo({ logoId: LOGO_1 }, session, memo, { origin })).toBe(true);
    expect(JSON.parse((await getMeta(META.navLogo))!).orgId).toBe(SHOP_A);
    expect(await refreshLogo({}, session, memo, { origin })).toBe(false);
    expect(await refreshLogo({ logoId: null }, session, memo, { origin })).toBe(true);
    expect(await getMeta(META.navLogo)).toBe('');
    expect(await refreshLogo({ logoId: null }, session, memo, { origin })).toBe(false);
  });

  it('without a session nothing is fetched', async () => {
    answers.set(LOGO_1, { status: 200, type: 'image/png', body: PNG });
    expect(await refreshLogo({ logoId: LOGO_1 }, null, { failure: null }, { origin })).toBe(false);
    expect(seenAuth).toHaveLength(0);
  });

  it('loadShopProfile reads the current shop row, its format and its own logo only', async () => {
    expect(await loadShopProfile(store.db)).toEqual({ shop: null, logo: null });
    const row = (id: string, name: string) => ({
      id, name, currency_code: 'PKR', timezone: 'Asia/Karachi', address: 'Liberty Market', phone: null,
      receipt_footer: null, drug_licence_no: 'DSL-1', ntn: null, strn: null, terms_text: null,
      sale_look: 'table', sale_show: '{"shop_phone":false}',
    });
    await upsertRows('org', Object.keys(row(SHOP_A, '')), [row(SHOP_B, 'Other'), row(SHOP_A, 'Shifa')]);
    await setMeta(META.navLogo, JSON.stringify(stored(LOGO_1, SHOP_A)));
    const { shop, logo } = await loadShopProfile(store.db);
    expect(shop!.name).toBe('Shifa');
    expect(shop!.row.drug_licence_no).toBe('DSL-1');
    expect(shop!.format.look).toBe('table');
    expect(shop!.format.show.shop_phone).toBe(false);
    expect(shop!.format.show.shop_address).toBe(true);
    expect(logo).toBe(stored().dataUrl);
    await setMeta(META.orgId, SHOP_B);
    expect((await loadShopProfile(store.db)).logo).toBeNull();
  });
});
