// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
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
