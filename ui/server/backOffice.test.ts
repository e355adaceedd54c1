import { backOfficeStatus } from './backOffice';

describe('backOfficeStatus', () => {
  it.each([
    [200, { items: [] }, 'ok'],
    [204, undefined, 'ok'],
    [299, null, 'ok'],
    [403, { error: 'no-membership' }, 'no-membership'],
    [403, { error: 'forbidden' }, 'unknown'],
    [403, 'no-membership', 'unknown'],
    [403, undefined, 'unknown'],
    [401, { error: 'no-membership' }, 'unknown'],
    [500, { error: 'no-membership' }, 'unknown'],
    [0, undefined, 'unknown'],
  ])('%s with %j → %s', (status, body, expected) => {
    expect(backOfficeStatus(status, body)).toBe(expected);
  });
});
