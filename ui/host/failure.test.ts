// @vitest-environment jsdom
import { HostError, invoke, setTransport } from './index';

/** The page's channel as WebKit offers it, rejecting with the text the host sent. */
function channelRejecting(text: unknown) {
  window.webkit = {
    messageHandlers: { orvani: { postMessage: () => Promise.reject(typeof text === 'string' ? new Error(text) : text) } },
  };
}

afterEach(() => {
  delete window.webkit;
  setTransport(null);
});

test.each([
  ['a missing command', '{"kind":"not_found","message":"command show_back_offic not found"}', 'not_found', 'command show_back_offic not found'],
  ['a full disk', '{"kind":"disk_full","message":"database or disk is full"}', 'disk_full', 'database or disk is full'],
  ['a store refused at load', '{"kind":"store_refused","message":"loading sqlite:ostrevin.db failed: x"}', 'store_refused', 'loading sqlite:ostrevin.db failed: x'],
  ['a kind this page does not know', '{"kind":"meteor","message":"m"}', 'internal', 'm'],
  ['plain text from the channel itself', 'no command handler', 'internal', 'no command handler'],
  ['JSON without a message', '{"kind":"io"}', 'internal', '{"kind":"io"}'],
])('%s arrives as a HostError with its kind and the message as sent', async (_what, text, kind, message) => {
  channelRejecting(text);
  const e = await invoke('plugin:app|version').catch((x: unknown) => x);
  expect(e).toBeInstanceOf(HostError);
  expect(e).toBeInstanceOf(Error);
  expect((e as HostError).kind).toBe(kind);
  expect((e as HostError).message).toBe(message);
});

test('a failure of any other transport stays an Error with its message, of kind internal', async () => {
  setTransport({ invoke: () => Promise.reject(new Error('tool gone')) });
  const e = await invoke('plugin:sql|select').catch((x: unknown) => x);
  expect(e).toBeInstanceOf(HostError);
  expect((e as HostError).message).toBe('tool gone');
  expect((e as HostError).kind).toBe('internal');
});
