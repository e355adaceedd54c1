// The counter's hold and recall: F10 holds the cart in hand, F11 opens the held list. The
// screen gives its cart and takes back a cleared or recalled one; this keeps the rest.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { errorMessage } from '../../host';
import { messages } from '../../text/messages';
import { listHeldCarts, type HeldCart } from '../../store/heldCarts';
import type { BatchMemory, CartLine } from '../cart';
import { HeldList, HoldPrompt } from './HeldDialogs';
import { holdInHand, recallHeld } from './heldActions';
import { DEFAULT_HELD_MAX_AGE_HOURS, leftOutText, noteText } from './heldRules';

const T = messages.held;

export interface HeldHookInput {
  enabled: boolean;
  /** The signed-in user; nothing is held without one. */
  userId: string | null;
  currency: string;
  cart: () => readonly CartLine[];
  busy: () => boolean;
  /** The cart was held: the counter starts afresh for the next customer. */
  onHeld: (message: string) => void;
  onRecalled: (cart: CartLine[], memory: BatchMemory, message: string) => void;
  onMessage: (message: string) => void;
  /** Back to billing once a dialog closes. */
  refocus: () => void;
  /** The shop's age past which a held cart is flagged. */
  maxAgeHours?: number;
  now?: () => Date;
}

export interface HeldHook {
  dialogs: ReactNode;
  /** Batch id → what changed on that line since it was held. */
  lineNotes: ReadonlyMap<string, string>;
  /** Products of the recalled cart that could not come back. */
  leftOut: readonly string[];
}

type Open = { kind: 'none' } | { kind: 'prompt' } | { kind: 'list'; carts: HeldCart[] };

export function useHeld(input: HeldHookInput): HeldHook {
  const [open, setOpen] = useState<Open>({ kind: 'none' });
  const [lineNotes, setLineNotes] = useState<ReadonlyMap<string, string>>(new Map());
  const [leftOut, setLeftOut] = useState<readonly string[]>([]);
  const latest = useRef(input);
  latest.current = input;
  const openRef = useRef(open);
  openRef.current = open;
  const now = () => (latest.current.now ?? (() => new Date()))();

  const close = useCallback(() => {
    setOpen({ kind: 'none' });
    setTimeout(() => latest.current.refocus(), 0);
  }, []);

  const showList = useCallback(async () => {
    const { userId } = latest.current;
    if (userId === null) return;
    try {
      setOpen({ kind: 'list', carts: await listHeldCarts(userId) });
    } catch (e) {
      latest.current.onMessage(errorMessage(e));
    }
  }, []);

  // On in the commit that draws the counter, so F10 or F11 pressed as it shows is not lost.
  useLayoutEffect(() => {
    if (!input.enabled) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'F10' && e.key !== 'F11') return;
      e.preventDefault();
      if (openRef.current.kind !== 'none' || latest.current.busy() || latest.current.userId === null) return;
      if (e.key === 'F10') {
        if (latest.current.cart().length > 0) setOpen({ kind: 'prompt' });
      } else {
        void showList();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [input.enabled, showList]);

  // Notes belong to the recalled cart; an emptied counter has none left to show.
  const cartEmpty = input.cart().length === 0;
  useEffect(() => {
    if (cartEmpty) {
      setLineNotes(new Map());
      setLeftOut([]);
    }
  }, [cartEmpty]);

  const hold = async (label: string) => {
    const { userId, cart } = latest.current;
    if (userId === null) return;
    const r = await holdInHand({ cart: cart(), labelText: label, userId, now: now() });
    close();
    if (r.ok) latest.current.onHeld(r.message);
    else latest.current.onMessage(r.message);
  };

  const recall = async (held: HeldCart) => {
    const { userId } = latest.current;
    if (userId === null) return;
    if (latest.current.cart().length > 0) {
      close();
      latest.current.onMessage(T.cartInHand);
      return;
    }
    const r = await recallHeld(held, userId, now());
    close();
    if (!r.ok) {
      latest.current.onMessage(r.message);
      return;
    }
    const { cart, memory, notes, leftOut: out } = r.recalled;
    const currency = held.currencyCode;
    setLineNotes(new Map([...notes].map(([batchId, list]) => [batchId, list.map((n) => noteText(n, currency)).join(' · ')])));
    setLeftOut(out.map(leftOutText));
    latest.current.onRecalled(cart, memory, notes.size > 0 || out.length > 0 ? T.recalled : T.recalledClean);
  };

  // Outside the counter's element: a label typed quickly must not be taken for a scan.
  const dialog =
    open.kind === 'prompt' ? (
      <HoldPrompt onHold={(label) => void hold(label)} onCancel={close} />
    ) : open.kind === 'list' ? (
      <HeldList
        carts={open.carts}
        now={now()}
        maxAgeHours={input.maxAgeHours ?? DEFAULT_HELD_MAX_AGE_HOURS}
        onRecall={(c) => void recall(c)}
        onClose={close}
      />
    ) : null;
  const dialogs = dialog === null ? null : createPortal(dialog, document.body);

  return { dialogs, lineNotes, leftOut };
}
