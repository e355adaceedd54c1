// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { HeldCart } from '../../store/heldCarts';
import { HeldAgeSetting } from './HeldAgeSetting';
import { HeldList } from './HeldDialogs';

afterEach(cleanup);

const NOW = new Date('2026-03-10T12:00:00.000Z');
const HOUR = 3_600_000;
const cart = (id: string, hoursAgo: number): HeldCart => ({
  id,
  label: id,
  lines: [],
  lineCount: 1,
  totalMinor: 1000,
  currencyCode: 'PKR',
  heldAtUtc: new Date(NOW.getTime() - hoursAgo * HOUR).toISOString(),
});

describe('the held list under the shop’s age limit', () => {
  test.each([
    // limit in hours, carts flagged, text of the flag
    [4, ['five hours', 'two days'], 'Held over 4 h'],
    [24, ['two days'], 'Held over 1 d'],
    [72, [], null],
  ])('a %i h limit flags %j', (hours, flagged, text) => {
    render(
      <HeldList
        carts={[cart('three hours', 3), cart('five hours', 5), cart('two days', 48)]}
        now={NOW}
        maxAgeHours={hours}
        onRecall={() => undefined}
        onClose={() => undefined}
      />,
    );
    const rows = screen.getAllByTestId('held-row');
    expect(rows.filter((r) => r.dataset.old === '1').map((r) => r.querySelector('.held-label')!.textContent)).toEqual(flagged);
    for (const r of rows.filter((x) => x.dataset.old === '1')) expect(r.textContent).toContain(text);
  });
});

describe('the age setting', () => {
  test('offers the usual choices, shows an unusual stored one as it is, and hands back whole hours', () => {
    const chosen: number[] = [];
    const view = render(<HeldAgeSetting hours={24} onChange={(h) => chosen.push(h)} />);
    const select = screen.getByTestId('held-max-age') as HTMLSelectElement;
    expect(select.value).toBe('24');
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(['2 h', '4 h', '8 h', '12 h', '1 d', '2 d', '3 d', '7 d']);
    fireEvent.change(select, { target: { value: '8' } });
    expect(chosen).toEqual([8]);
    view.rerender(<HeldAgeSetting hours={36} onChange={(h) => chosen.push(h)} />);
    expect(select.value).toBe('36');
    expect(Array.from(select.options).map((o) => o.value)).toEqual(['2', '4', '8', '12', '24', '36', '48', '72', '168']);
  });
});
