// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, test } from 'vitest';
import { CustomerPicker, type CustomerPickerProps } from './CustomerPicker';
import type { CustomerMatch } from '../search';

afterEach(cleanup);

const customer = (id: string, name: string): CustomerMatch => ({ id, type: 'customer', name, phone: null, credit_limit_minor: null });

function picker(list: CustomerMatch[]): CustomerPickerProps {
  const none = () => undefined;
  return { chosen: null, searchText: 'a', list, open: true, onSearchText: none, onOpen: none, onChoose: none, onRemove: none };
}

const selected = () => screen.getAllByRole('option').map((o) => o.getAttribute('aria-selected'));

test.each([
  { name: 'the same customers again keep the place', next: [customer('c1', 'Ahmed'), customer('c2', 'Fatima')], after: ['false', 'true'] },
  { name: 'other customers start at the top', next: [customer('c3', 'Bilal'), customer('c2', 'Fatima')], after: ['true', 'false'] },
])('a list delivered after ↓: $name', ({ next, after }) => {
  const { rerender } = render(<CustomerPicker {...picker([customer('c1', 'Ahmed'), customer('c2', 'Fatima')])} />);
  fireEvent.keyDown(screen.getByRole('combobox'), { key: 'ArrowDown' });
  expect(selected()).toEqual(['false', 'true']);
  rerender(<CustomerPicker {...picker(next)} />);
  expect(selected()).toEqual(after);
});

test('↓ pressed the moment a new list shows, before React has run its later work, moves within that list', async () => {
  let show: (list: CustomerMatch[]) => void = () => undefined;
  function Search() {
    const [list, setList] = useState<CustomerMatch[]>([customer('c0', 'Zara')]);
    show = setList;
    return <CustomerPicker {...picker(list)} />;
  }
  render(<Search />);
  // As in the counter's window: the list comes from a search that resolves on its own, and
  // the key is handled as soon as the options are in the page.
  const act0 = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  try {
    const shown = new Promise<void>((resolve) => {
      const seen = new MutationObserver(() => {
        if (screen.queryAllByRole('option').length !== 2) return;
        seen.disconnect();
        resolve();
      });
      seen.observe(document.body, { childList: true, subtree: true });
    });
    show([customer('c1', 'Ahmed'), customer('c2', 'Fatima')]);
    await shown;
    fireEvent.keyDown(screen.getByRole('combobox'), { key: 'ArrowDown' });
  } finally {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = act0;
  }
  await act(async () => undefined);
  expect(selected()).toEqual(['false', 'true']);
});
