// The one-time "no longer part of a shop" notice. It has to outlive the sign-out that
// raises it and reach the next sign-in screen, so it sits in the page's own persistent
// key-value storage; it is not a secret. Storage failures only lose the notice.

export const NO_SHOP_NOTICE_KEY = 'orvani_no_shop_notice';

export type NoticeStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function pageStorage(): NoticeStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function markNoShopNotice(storage: NoticeStorage | null = pageStorage()): void {
  try {
    storage?.setItem(NO_SHOP_NOTICE_KEY, '1');
  } catch {
    // the notice is a courtesy; signing out goes on without it
  }
}

/** True once after `markNoShopNotice`, and removes the flag so it is shown only once. */
export function takeNoShopNotice(storage: NoticeStorage | null = pageStorage()): boolean {
  try {
    if (storage?.getItem(NO_SHOP_NOTICE_KEY) !== '1') return false;
    storage.removeItem(NO_SHOP_NOTICE_KEY);
    return true;
  } catch {
    return false;
  }
}
