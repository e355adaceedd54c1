// What the shift screen reads and writes: the window of the figures and the two actions.
import { billsBetween, closeShift, openShift, openShiftOf, type ShiftRow } from '../store/shift';
import { shiftFigures, startOfDayUtc, type ShiftFigures } from './shiftSums';

export interface ShiftView {
  /** The user's open shift, or null when the figures run from the start of the day. */
  shift: ShiftRow | null;
  /** A shift just closed, whose figures (with the counted cash) are shown until the next open. */
  closed: ShiftRow | null;
  fromUtc: string;
  toUtc: string | null;
  figures: ShiftFigures;
}

export async function readShiftView(userId: string, now: Date, closed: ShiftRow | null = null): Promise<ShiftView> {
  if (closed !== null) {
    const bills = await billsBetween(userId, closed.opened_at_utc, closed.closed_at_utc);
    return {
      shift: null,
      closed,
      fromUtc: closed.opened_at_utc,
      toUtc: closed.closed_at_utc,
      figures: shiftFigures(bills, Number(closed.opening_float_minor), closed.counted_cash_minor === null ? null : Number(closed.counted_cash_minor)),
    };
  }
  const shift = await openShiftOf(userId);
  const fromUtc = shift?.opened_at_utc ?? startOfDayUtc(now);
  const bills = await billsBetween(userId, fromUtc, null);
  return { shift, closed: null, fromUtc, toUtc: null, figures: shiftFigures(bills, Number(shift?.opening_float_minor ?? 0)) };
}

export async function startShift(userId: string, floatMinor: number, now: Date, uuid: () => string = () => crypto.randomUUID()) {
  return openShift({ id: uuid(), userId, floatMinor: Math.max(0, floatMinor), at: now });
}

/** Closes the open shift and answers it as closed, or null when none was open. */
export async function endShift(shift: ShiftRow, userId: string, countedMinor: number, now: Date): Promise<ShiftRow | null> {
  const r = await closeShift({ id: shift.id, userId, countedMinor: Math.max(0, countedMinor), at: now });
  if (r !== 'ok') return null;
  return { ...shift, closed_at_utc: now.toISOString(), counted_cash_minor: Math.max(0, countedMinor) };
}
