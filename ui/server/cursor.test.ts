import { START_ID, START_TS, advanceCursor, cursorFilter, cursorText, parseCursor } from './cursor';

const ID = '0b7c6a2e-1f5d-4c1e-9a43-6f1e2d3c4b5a';
const TS = '2024-01-01T00:02:55.308514+00:00';

describe('parseCursor', () => {
  it.each([
    ['the stored JSON form', `{"ts":"${TS}","id":"${ID}"}`, { ts: TS, id: ID }],
    ['an upper-case id', `{"ts":"${TS}","id":"${ID.toUpperCase()}"}`, { ts: TS, id: ID.toUpperCase() }],
    ['a time with Z and no fraction', `{"ts":"2024-05-01T10:00:00Z","id":"${ID}"}`, { ts: '2024-05-01T10:00:00Z', id: ID }],
    ['an older bare time', '2024-03-01T12:00:00+05:00', { ts: '2024-03-01T12:00:00+05:00', id: START_ID }],
    ['the start time that a missing row reads as', START_TS, { ts: START_TS, id: START_ID }],
    ['empty text', '', { ts: START_TS, id: START_ID }],
    ['null', null, { ts: START_TS, id: START_ID }],
    ['a brace that is not JSON', '{"ts": 2024', { ts: START_TS, id: START_ID }],
    ['JSON without text members', `{"ts":1,"id":"${ID}"}`, { ts: START_TS, id: START_ID }],
    ['JSON that is not an object', '{}', { ts: START_TS, id: START_ID }],
    ['a good time with an id that is not a UUID', `{"ts":"${TS}","id":"42"}`, { ts: TS, id: START_ID }],
    ['a bad time with a good id', `{"ts":"yesterday","id":"${ID}"}`, { ts: START_TS, id: ID }],
    // quotes and filter syntax must never reach the request
    ['a time carrying filter text', `{"ts":"2024-01-01T00:00:00Z\\",id.gt.\\"x","id":"${ID}"}`, { ts: START_TS, id: ID }],
    ['a bare time without zone', '2024-03-01T12:00:00', { ts: START_TS, id: START_ID }],
    ['a bare date', '2024-03-01', { ts: START_TS, id: START_ID }],
  ])('%s', (_name, text, expected) => {
    expect(parseCursor(text)).toEqual(expected);
  });

  it('reads back what it stores, compact and time first', () => {
    const text = cursorText({ ts: TS, id: ID });
    expect(text).toBe(`{"ts":"${TS}","id":"${ID}"}`);
    expect(parseCursor(text)).toEqual({ ts: TS, id: ID });
  });
});

describe('advanceCursor', () => {
  const a = '00000000-0000-4000-8000-00000000000a';
  const c = '00000000-0000-4000-8000-00000000000c';
  const t1 = '2024-01-01T00:00:01+00:00';
  const t2 = '2024-01-01T00:00:02+00:00';

  it.each([
    ['takes the greatest time', { ts: t1, id: c }, [{ updated_at: t2, id: a }], { ts: t2, id: a }],
    ['takes a greater id at the same time', { ts: t1, id: a }, [{ updated_at: t1, id: c }], { ts: t1, id: c }],
    ['keeps its place for rows at or before it', { ts: t2, id: c }, [{ updated_at: t2, id: a }, { updated_at: t1, id: c }, { updated_at: t2, id: c }], { ts: t2, id: c }],
    ['walks a page in order', { ts: START_TS, id: START_ID }, [{ updated_at: t1, id: c }, { updated_at: t2, id: a }, { updated_at: t2, id: c }], { ts: t2, id: c }],
    // a whole second sorts before its fractions ("+" before ".")
    ['orders a time without fraction before one with', { ts: START_TS, id: START_ID },
      [{ updated_at: '2024-01-01T00:00:01.5+00:00', id: a }, { updated_at: t1, id: c }], { ts: '2024-01-01T00:00:01.5+00:00', id: a }],
    ['an empty page moves nothing', { ts: t1, id: a }, [], { ts: t1, id: a }],
  ])('%s', (_name, from, rows, expected) => {
    expect(advanceCursor(from, rows)).toEqual(expected);
  });
});

describe('cursorFilter', () => {
  it('selects rows after the pair, values quoted', () => {
    expect(cursorFilter({ ts: TS, id: ID })).toBe(
      `updated_at.gt."${TS}",and(updated_at.eq."${TS}",id.gt."${ID}")`,
    );
  });

  it('never carries an unvalidated value', () => {
    expect(cursorFilter({ ts: 'x")', id: 'y' })).toBe(
      `updated_at.gt."${START_TS}",and(updated_at.eq."${START_TS}",id.gt."${START_ID}")`,
    );
  });
});
