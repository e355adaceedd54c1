import type { ShiftBillRow } from '../store/shift';
import { shiftFigures } from './shiftSums';

const bill = (over: Partial<ShiftBillRow>): ShiftBillRow => ({
  payment_method: 'cash',
  party_id: null,
  discount_minor: 0,
  total_minor: 1000,
  paid_minor: 1000,
  cash_given_minor: null,
  change_minor: null,
  status: 'pending',
  ...over,
});

describe('drawer and counts from odd bills', () => {
  test.each<{ name: string; bills: ShiftBillRow[]; taken: number; change: number; other: number; waiting: number; parked: number }>([
    { name: 'exact cash: no hand-over recorded', bills: [bill({})], taken: 1000, change: 0, other: 0, waiting: 1, parked: 0 },
    {
      name: 'hand-over recorded without its change (older bill): change is the rest',
      bills: [bill({ cash_given_minor: 1500 })],
      taken: 1500,
      change: 500,
      other: 0,
      waiting: 1,
      parked: 0,
    },
    {
      name: 'a method the counter does not know counts as other, not cash',
      bills: [bill({ payment_method: 'cheque', status: 'synced' })],
      taken: 0,
      change: 0,
      other: 1000,
      waiting: 0,
      parked: 0,
    },
    {
      name: 'a parked bill still took money into the drawer',
      bills: [bill({ status: 'rejected', cash_given_minor: 2000, change_minor: 1000 })],
      taken: 2000,
      change: 1000,
      other: 0,
      waiting: 0,
      parked: 1,
    },
  ])('$name', ({ bills, taken, change, other, waiting, parked }) => {
    const f = shiftFigures(bills, 300, 300 + taken - change + 7);
    expect([f.cashTakenMinor, f.changeGivenMinor, f.takings.other]).toEqual([taken, change, other]);
    expect(f.cashExpectedMinor).toBe(300 + taken - change);
    expect(f.differenceMinor).toBe(7);
    expect([f.waitingCount, f.parkedCount]).toEqual([waiting, parked]);
  });
});
