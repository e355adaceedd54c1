// The last bill this counter recorded, read back after a restart: a counter stopped in the
// middle of a save opens with what the store holds, which is the truth about that sale.
import type { BillLineRow, BillRow, LastSale } from '../counter/checkout';
import { BILL_LINE_WRITE_COLUMNS, BILL_WRITE_COLUMNS } from '../counter/checkout';
import { openStore, shopScope } from './index';

const LAST_BILL =
  `SELECT ${BILL_WRITE_COLUMNS.join(', ')} FROM bills WHERE org_id = ${shopScope('org_id')} ` +
  'ORDER BY created_at_utc DESC, rowid DESC LIMIT 1';
const LINES_OF_BILL = `SELECT ${BILL_LINE_WRITE_COLUMNS.join(', ')} FROM bill_lines WHERE bill_id = $1 ORDER BY rowid`;
const EXPIRIES_OF_BILL =
  'SELECT b.id AS batch_id, b.exp_date AS exp_date FROM batches b ' +
  'WHERE b.id IN (SELECT batch_id FROM bill_lines WHERE bill_id = $1)';
const PARTY_NAME = `SELECT name FROM parties WHERE id = $1 AND org_id = ${shopScope('org_id')}`;

export async function readLastSale(): Promise<LastSale | null> {
  const db = await openStore();
  const bills = await db.select<BillRow>(LAST_BILL);
  const bill = bills[0];
  if (!bill) return null;
  const lines = await db.select<BillLineRow>(LINES_OF_BILL, [bill.id]);
  const expiries: Record<string, string> = {};
  for (const r of await db.select<{ batch_id: string; exp_date: string }>(EXPIRIES_OF_BILL, [bill.id])) {
    expiries[r.batch_id] = r.exp_date;
  }
  const party = bill.party_id === null ? [] : await db.select<{ name: string }>(PARTY_NAME, [bill.party_id]);
  return {
    saved: { billId: bill.id, provisionalNo: bill.provisional_no, bill, lines, stockError: null },
    ctx: { expiries, partyName: party[0]?.name ?? null },
  };
}
