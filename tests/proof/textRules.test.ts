// Properties of the interface's text rules over generated input: money typed and shown,
// quantities typed, search terms turned into patterns, stored bill formats and the bill's
// own text fields.
import fc from 'fast-check';
import {
  MONEY_FIELD_MAX_MINOR,
  computeTotals,
  moneyTextTooLarge,
  parseMoneyText,
  parseQtyText,
} from '../../ui/counter/cart';
import { provisionalNo, trimToLimit } from '../../ui/counter/checkout';
import { likePattern, textIndexQuery } from '../../ui/store/catalog';
import { SHOW_FLAGS, parseBillFormat } from '../../ui/receipt/receiptModel';
import { formatAmount, formatMoney } from '../../ui/text/money';

const RUNS = Number(process.env.PROOF_PROPERTY_RUNS ?? 500);
const check = (p: fc.IProperty<unknown> | fc.IAsyncProperty<unknown>) => fc.assert(p as fc.IProperty<unknown>, { numRuns: RUNS });

const minor = fc.integer({ min: -MONEY_FIELD_MAX_MINOR, max: MONEY_FIELD_MAX_MINOR });
// Text a cashier might type into a money field, and anything else.
const moneyText = fc.oneof(
  fc.string(),
  fc.stringMatching(/^\s*[-+]?\d{0,16}(\.\d{0,4})?([eE][-+]?\d{1,3})?\s*[a-z]*$/),
  minor.map((m) => (m / 100).toFixed(2)),
);

describe('money', () => {
  it('a shown amount, typed back, is the same number of minor units', () => {
    check(
      fc.property(minor, (m) => {
        const shown = formatMoney(m, 'PKR');
        expect(shown.startsWith('PKR ')).toBe(true);
        expect(parseMoneyText(shown.slice(4).replaceAll(',', ''))).toBe(m);
        expect(shown).toBe(`PKR ${formatAmount(m)}`);
      }),
    );
  });

  it('any typed text reads as a whole number of minor units, never -0, exact and within the field unless refused', () => {
    check(
      fc.property(moneyText, (text) => {
        const m = parseMoneyText(text);
        expect(Number.isInteger(m)).toBe(true);
        expect(Object.is(m, -0)).toBe(false);
        // A refused amount keeps the sale from being saved; any other is exact.
        if (!moneyTextTooLarge(text)) {
          expect(Math.abs(m)).toBeLessThanOrEqual(MONEY_FIELD_MAX_MINOR);
          expect(Number.isSafeInteger(m)).toBe(true);
        }
      }),
    );
  });

  it('grouping shows every digit once, three to a group', () => {
    check(
      fc.property(minor, (m) => {
        const body = formatAmount(m).replace(/^-/, '');
        expect(body).toMatch(/^\d{1,3}(,\d{3})*\.\d{2}$/);
        expect(BigInt(body.replace(/[,.]/g, ''))).toBe(BigInt(Math.abs(m)));
      }),
    );
  });

  it('totals stay whole, the discount within the subtotal, the total what is left', () => {
    const line = fc.record({ qty: fc.integer({ min: 1, max: 10_000 }), unitPriceMinor: fc.integer({ min: 0, max: 10_000_000 }) });
    check(
      fc.property(fc.array(line, { maxLength: 30 }), minor, (lines, discount) => {
        const t = computeTotals(lines, discount);
        for (const v of Object.values(t)) expect(Number.isSafeInteger(v)).toBe(true);
        expect(t.discountMinor).toBeGreaterThanOrEqual(0);
        expect(t.discountMinor).toBeLessThanOrEqual(t.subtotalMinor);
        expect(t.totalMinor).toBe(t.subtotalMinor - t.discountMinor + t.taxMinor);
        expect(t.subtotalMinor).toBe(lines.reduce((s, l) => s + l.qty * l.unitPriceMinor, 0));
      }),
    );
  });
});

describe('quantity', () => {
  it('typed digits commit that many, 0 removes, no leading digit keeps the old value', () => {
    check(
      fc.property(fc.string(), fc.nat({ max: 1_000_000 }), fc.string(), (pre, n, rest) => {
        const spaced = ` ${n}${rest.replace(/^\d+/, '')} `;
        const read = parseQtyText(spaced);
        expect(read).toEqual(n === 0 ? { kind: 'remove' } : { kind: 'commit', qty: n });
        const other = parseQtyText(pre);
        if (other.kind === 'commit') {
          expect(Number.isSafeInteger(other.qty) && other.qty > 0).toBe(true);
        }
        if (!/^\s*\d/.test(pre)) expect(other).toEqual({ kind: 'revert' });
      }),
    );
  });
});

/** The literal text a LIKE pattern with ESCAPE '\' matches, or null when it has a wildcard. */
function literalOf(pattern: string): string | null {
  let out = '';
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === '\\') {
      const next = pattern[++i];
      if (next !== '\\' && next !== '%' && next !== '_') return null;
      out += next;
    } else if (c === '%' || c === '_') {
      return null;
    } else {
      out += c;
    }
  }
  return out;
}

describe('search terms', () => {
  it('a LIKE pattern matches the term literally, anywhere', () => {
    check(
      fc.property(fc.string({ unit: fc.constantFrom('a', '%', '_', '\\', 'é', ' ', '"') }), (term) => {
        const p = likePattern(term);
        expect(p.startsWith('%') && p.endsWith('%')).toBe(true);
        expect(literalOf(p.slice(1, -1))).toBe(term);
      }),
    );
  });

  it('the text index query is the pieces of three characters or more before any NUL, each one quoted string', () => {
    check(
      fc.property(fc.string({ unit: fc.oneof(fc.constantFrom('"', '\u0000', '\n', '\u0085', ' ', '*'), fc.string({ unit: 'binary', minLength: 1, maxLength: 1 })) }), (term) => {
        const q = textIndexQuery(term);
        const pieces = q === '' ? [] : [...q.matchAll(/"((?:[^"]|"")*)"(?: |$)/g)].map((m) => m[1].replaceAll('""', '"'));
        // What the pieces cover is the whole query: nothing outside a quoted string.
        expect(pieces.map((p) => `"${p.replaceAll('"', '""')}"`).join(' ')).toBe(q);
        // LIKE reads its pattern only up to a NUL, so the index sees no more of the term either.
        const expected = term
          .split('\u0000')[0]
          .split(/[\u0000-\u001f\u007f-\u009f]+/u)
          .filter((p) => [...p].length >= 3);
        expect(pieces).toEqual(expected);
      }),
    );
  });
});

describe('bill format', () => {
  it('a stored format hides a part only when it says false for that part', () => {
    const value = fc.oneof(fc.boolean(), fc.constant(null), fc.integer(), fc.string());
    const show = fc.dictionary(fc.oneof(fc.constantFrom(...SHOW_FLAGS), fc.string()), value);
    const stored = fc.oneof(show.map((s) => JSON.stringify(s)), fc.string(), fc.constant(null));
    check(
      fc.property(fc.oneof(fc.constantFrom('table', 'classic'), fc.string()), stored, (look, text) => {
        const f = parseBillFormat(look, text);
        expect(f.look).toBe(look === 'table' ? 'table' : 'classic');
        let parsed: unknown;
        try {
          parsed = text === null ? null : JSON.parse(text);
        } catch {
          parsed = null;
        }
        for (const flag of SHOW_FLAGS) {
          const said = parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) && Object.hasOwn(parsed, flag)
            ? (parsed as Record<string, unknown>)[flag]
            : undefined;
          expect(f.show[flag]).toBe(said !== false);
        }
      }),
    );
  });

  it('names and remarks are trimmed, cut to their length, never split a character in two', () => {
    check(
      fc.property(fc.string({ unit: fc.oneof(fc.string({ unit: 'binary', minLength: 1, maxLength: 1 }), fc.constantFrom('😀', ' ', '\t')) }), fc.integer({ min: 1, max: 20 }), (text, limit) => {
        const t = trimToLimit(text, limit);
        const first = text.trim().charCodeAt(0);
        // Nothing is left of blank text, or of a first character that does not fit whole.
        if (text.trim() === '' || (limit === 1 && first >= 0xd800 && first <= 0xdbff)) {
          expect(t).toBeNull();
          return;
        }
        expect(t).not.toBeNull();
        const cut = t as string;
        expect(cut.length).toBeLessThanOrEqual(limit);
        expect(text.trim().startsWith(cut)).toBe(true);
        const last = cut.charCodeAt(cut.length - 1);
        expect(last >= 0xd800 && last <= 0xdbff).toBe(false);
      }),
    );
  });

  it('provisional numbers are distinct for distinct sequence numbers', () => {
    check(
      fc.property(fc.uniqueArray(fc.integer({ min: 1, max: Number.MAX_SAFE_INTEGER }), { maxLength: 50 }), (seqs) => {
        expect(new Set(seqs.map(provisionalNo)).size).toBe(seqs.length);
        for (const s of seqs) expect(Number(provisionalNo(s).slice(2))).toBe(s);
      }),
    );
  });
});
