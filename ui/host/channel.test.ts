// @vitest-environment jsdom
import { Channel } from '.';

describe('Channel', () => {
  it('travels as its number and hands the host its messages until closed', () => {
    const a = new Channel<{ kind: string }>();
    const b = new Channel();
    expect(a.id).not.toBe(b.id);
    expect(JSON.parse(JSON.stringify({ rid: 3, onEvent: a }))).toEqual({ rid: 3, onEvent: { channel: a.id } });

    const got: unknown[] = [];
    a.onmessage = (m) => got.push(m);
    window.__orvaniChannel!(a.id, '{"kind":"start","contentLength":12}');
    window.__orvaniChannel!(b.id, '{"kind":"start"}'); // nobody listens there
    window.__orvaniChannel!(a.id, 'not json'); // dropped, nothing thrown
    a.close();
    window.__orvaniChannel!(a.id, '{"kind":"finish"}');
    expect(got).toEqual([{ kind: 'start', contentLength: 12 }]);
  });
});
