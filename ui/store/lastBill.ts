// The last bill this counter recorded, read back after a restart: a counter stopped in the
// middle of a save opens with what the store holds, which is the truth about that sale.
import { openStore, shopScope } from './index';
import { BILL_LINE_WRITE_COLUMNS, BILL_WRITE_COLUMNS } from './sales';

const LAST_BILL =
  `SELECT ${BILL_WRITE_COLUMNS.join(', ')} FROM bills WHERE org_id = ${shopScope('org_id')} ` +
  'ORDER BY created_at_utc DESC, rowid DESC LIMIT 1';
const LINES_OF_BILL = `SELECT ${BILL_LINE_WRITE_COLUMNS.join(', ')} FROM bill_lines WHERE bill_id = $1 ORDER BY rowid`;
const EXPIRIES_OF_BILL =
  'SELECT b.id AS batch_id, b.exp_date AS exp_date FROM batches b ' +
  'WHERE b.id IN (SELECT batch_id FROM bill_lines WHERE bill_id = $1)';
const PARTY_NAME = `SELECT name FROM parties WHERE id = $1 AND org_id = ${shopScope('org_id')}`;

/** The last bill with its lines, the expiry of each line's batch and the customer's name. */
export interface StoredBill<B, L> {
  bill: B;
  lines: L[];
  expiries: Record<string, string>;
  partyName: string | null;
}

export async function readLastBill<B extends { id: string; party_id: string | null }, L>(): Promise<StoredBill<
  B,
  L
> | null> {
  const db = await openStore();
  const bills = await db.select<B>(LAST_BILL);
  const bill = bills[0];
  if (!bill) return null;
  const lines = await db.select<L>(LINES_OF_BILL, [bill.id]);
  const expiries: Record<string, string> = {};
  for (const r of await db.select<{ batch_id: string; exp_date: string }>(EXPIRIES_OF_BILL, [bill.id])) {
    expiries[r.batch_id] = r.exp_date;
  }
  const party = bill.party_id === null ? [] : await db.select<{ name: string }>(PARTY_NAME, [bill.party_id]);
  return { bill, lines, expiries, partyName: party[0]?.name ?? null };
}
