import { markNoShopNotice, NO_SHOP_NOTICE_KEY, takeNoShopNotice, type NoticeStorage } from './notice';

function mapStorage(): NoticeStorage & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return {
    map,
    getItem: (k) => map.get(k) ?? null,
    setItem: (k, v) => void map.set(k, v),
    removeItem: (k) => void map.delete(k),
  };
}

describe('the no-shop notice', () => {
  it('is taken once after being marked', () => {
    const s = mapStorage();
    expect(takeNoShopNotice(s)).toBe(false);
    markNoShopNotice(s);
    expect(s.map.get(NO_SHOP_NOTICE_KEY)).toBe('1');
    expect(takeNoShopNotice(s)).toBe(true);
    expect(takeNoShopNotice(s)).toBe(false);
    expect(s.map.has(NO_SHOP_NOTICE_KEY)).toBe(false);
  });

  it('counts only the value "1"', () => {
    const s = mapStorage();
    s.map.set(NO_SHOP_NOTICE_KEY, 'true');
    expect(takeNoShopNotice(s)).toBe(false);
  });

  it('ignores storage that fails or is missing', () => {
    const broken: NoticeStorage = {
      getItem: () => {
        throw new Error('quota');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {
        throw new Error('quota');
      },
    };
    expect(() => markNoShopNotice(broken)).not.toThrow();
    expect(takeNoShopNotice(broken)).toBe(false);
    expect(takeNoShopNotice(null)).toBe(false);
  });
});
