// What must hold in a counter's store after any start, however the last run ended: no
// line without its bill, no provisional number given twice, and each batch's stock the
// server's starting stock less what the stored bills took. The store is read through
// whatever runs the statements: the SQL tool, or the real counter's own channel.
export type Select = <T>(query: string) => Promise<T[]>;

export interface StoreCheck {
  orphans: number;
  duplicated: number;
  stockOff: number;
  /** One line each, with the key under which the same fault seen again only counts. */
  faults: { text: string; key: string }[];
}

export async function checkStore(select: Select, serverStart: ReadonlyMap<string, number>, when: string): Promise<StoreCheck> {
  const out: StoreCheck = { orphans: 0, duplicated: 0, stockOff: 0, faults: [] };
  const note = (text: string, key = text) => out.faults.push({ text: `${when}: ${text}`, key });
  const [orphans] = await select<{ n: number }>('SELECT COUNT(*) AS n FROM bill_lines WHERE bill_id NOT IN (SELECT id FROM bills)');
  out.orphans = Number(orphans.n);
  if (out.orphans > 0) note(`${out.orphans} orphan lines after the start`, 'orphans');
  const repeats = await select<{ provisional_no: string; n: number }>(
    'SELECT provisional_no, COUNT(*) AS n FROM bills GROUP BY provisional_no HAVING COUNT(*) > 1',
  );
  for (const r of repeats) {
    out.duplicated += Number(r.n) - 1;
    note(`provisional number ${r.provisional_no} stored ${r.n} times`, `repeat ${r.provisional_no}`);
  }
  // One statement, so a pass writing meanwhile cannot put the bills and the stock out of step.
  const took = await select<{ batch_id: string; qty: number; left: number }>(
    'SELECT l.batch_id, SUM(l.qty) AS qty, (SELECT qty_remaining FROM batches WHERE id = l.batch_id) AS left ' +
      'FROM bill_lines l JOIN bills b ON b.id = l.bill_id GROUP BY l.batch_id',
  );
  for (const t of took) {
    const expected = (serverStart.get(t.batch_id) ?? NaN) - Number(t.qty);
    if (Number(t.left) !== expected) {
      out.stockOff += 1;
      note(`batch ${t.batch_id} holds ${t.left}, expected ${expected}`, `stock ${t.batch_id}`);
    }
  }
  return out;
}
