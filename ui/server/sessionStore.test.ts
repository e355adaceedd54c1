import { setTransport } from '../host';
import { HostSessionStore, SESSION_KEY } from './sessionStore';
import { memoryHost } from '../../tests/support/memoryHost';

const SECRET = '{"access_token":"eyJ.secret-access","refresh_token":"secret-refresh-123"}';

afterEach(() => {
  setTransport(null);
  vi.restoreAllMocks();
});

describe('HostSessionStore', () => {
  it('asks the host once and serves later reads from memory', async () => {
    const host = memoryHost({ [SESSION_KEY]: SECRET });
    host.install();
    const store = new HostSessionStore();
    const first = await Promise.all([store.getItem(SESSION_KEY), store.getItem(SESSION_KEY)]);
    expect(first).toEqual([SECRET, SECRET]);
    expect(await store.getItem(SESSION_KEY)).toBe(SECRET);
    expect(host.calls).toEqual([{ cmd: 'session_get', key: SESSION_KEY }]);
  });

  it('writes through and removes through, keeping only its own key at the host', async () => {
    const host = memoryHost();
    host.install();
    const store = new HostSessionStore();
    await store.setItem(SESSION_KEY, SECRET);
    await store.setItem(`${SESSION_KEY}-code-verifier`, 'v');
    expect(await store.getItem(`${SESSION_KEY}-code-verifier`)).toBe('v');
    expect(host.values.get(SESSION_KEY)).toBe(SECRET);
    await store.removeItem(SESSION_KEY);
    await store.removeItem(`${SESSION_KEY}-user`);
    expect(host.values.has(SESSION_KEY)).toBe(false);
    expect(await store.getItem(SESSION_KEY)).toBeNull();
    expect(host.calls.map((c) => c.key)).toEqual([SESSION_KEY, SESSION_KEY]);
  });

  it('lets a write made while the host is still answering a read win', async () => {
    let answer: (v: unknown) => void = () => undefined;
    const written: string[] = [];
    setTransport({
      invoke: (cmd, args) => {
        if (cmd === 'session_get') return new Promise((resolve) => (answer = resolve));
        written.push(String(args.value));
        return Promise.resolve(null);
      },
    });
    const store = new HostSessionStore();
    const read = store.getItem(SESSION_KEY);
    await store.setItem(SESSION_KEY, 'new');
    answer('old');
    expect(await read).toBe('new');
    expect(await store.getItem(SESSION_KEY)).toBe('new');
    expect(written).toEqual(['new']);
  });

  it('sends writes to the host in the order they were made', async () => {
    const order: string[] = [];
    setTransport({
      invoke: async (cmd) => {
        // the first write is the slowest; the removal must still land after it
        if (cmd === 'session_set') await new Promise((r) => setTimeout(r, 30));
        order.push(cmd);
        return null;
      },
    });
    const store = new HostSessionStore();
    const set = store.setItem(SESSION_KEY, SECRET);
    const removed = store.removeItem(SESSION_KEY);
    await Promise.all([set, removed]);
    expect(order).toEqual(['session_set', 'session_remove']);
  });

  it('keeps the session in memory when the host cannot store it, and logs no secret', async () => {
    const host = memoryHost();
    host.failing.set('session_set', 'keyring locked');
    host.failing.set('session_get', 'keyring locked');
    host.install();
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
    const store = new HostSessionStore();
    expect(await store.getItem(SESSION_KEY)).toBeNull();
    await store.setItem(SESSION_KEY, SECRET);
    expect(await store.getItem(SESSION_KEY)).toBe(SECRET);
    expect(log).toHaveBeenCalledTimes(2);
    const printed = JSON.stringify(log.mock.calls);
    expect(printed).toContain('keyring locked');
    expect(printed).not.toContain('secret');
  });
});
