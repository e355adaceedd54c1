// Whether the sidebar's repairs menu is open: a per-device flag in the page's storage,
// announced to the page so that every reader follows a change.
import { useCallback, useEffect, useState } from 'react';

export const REPAIRS_MENU_KEY = 'orvani-repairs-menu';
export const REPAIRS_MENU_EVENT = 'orvani:repairs-menu';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function readRepairsMenu(): boolean {
  try {
    return storage()?.getItem(REPAIRS_MENU_KEY) === '1';
  } catch {
    return false;
  }
}

export function writeRepairsMenu(open: boolean): void {
  try {
    storage()?.setItem(REPAIRS_MENU_KEY, open ? '1' : '0');
  } catch {
    // storage full or refused: the menu still follows this change in memory
  }
  window.dispatchEvent(new CustomEvent(REPAIRS_MENU_EVENT, { detail: open }));
}

export function useRepairsMenu(): [boolean, (open: boolean) => void] {
  const [open, setOpen] = useState(readRepairsMenu);
  useEffect(() => {
    const fromEvent = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      setOpen(typeof detail === 'boolean' ? detail : readRepairsMenu());
    };
    const fromStorage = (e: StorageEvent) => {
      if (e.key === null || e.key === REPAIRS_MENU_KEY) setOpen(readRepairsMenu());
    };
    window.addEventListener(REPAIRS_MENU_EVENT, fromEvent);
    window.addEventListener('storage', fromStorage);
    return () => {
      window.removeEventListener(REPAIRS_MENU_EVENT, fromEvent);
      window.removeEventListener('storage', fromStorage);
    };
  }, []);
  const set = useCallback((next: boolean) => {
    setOpen(next);
    writeRepairsMenu(next);
  }, []);
  return [open, set];
}
