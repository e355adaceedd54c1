// @vitest-environment jsdom
import { cleanup, render, screen } from '@testing-library/react';
import { SyncIndicator } from './SyncIndicator';

afterEach(cleanup);

describe('SyncIndicator', () => {
  it.each<[boolean, number, boolean, string | null]>([
    [true, 0, false, null],
    [true, 0, true, null],
    [true, 3, false, '3 to sync'],
    [true, 3, true, 'Syncing 3…'],
    [false, 0, false, 'Offline'],
    [false, 3, false, 'Offline · 3 to sync'],
  ])('online %s, %i pending, syncing %s → %s', (online, pendingCount, syncing, text) => {
    render(<SyncIndicator online={online} pendingCount={pendingCount} syncing={syncing} />);
    const pill = screen.queryByTestId('sync-indicator');
    expect(pill?.textContent ?? null).toBe(text);
    if (pill) {
      expect(pill.className).toContain(online ? 'sync-online' : 'sync-offline');
      expect(pill.querySelector('svg.spin') !== null).toBe(online && syncing);
    }
  });
});
