// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { UpdateBanner } from './UpdateBanner';
import { UPDATE_CHECK_INTERVAL_MS, type UpdateFound, type UpdaterHost } from './updates';

const HOUR = UPDATE_CHECK_INTERVAL_MS;

const found = (version: string, rid = 1): UpdateFound => ({
  rid,
  currentVersion: '0.3.22',
  version,
  date: null,
  body: null,
  rawJson: {},
});

/** A host that answers checks and downloads from scripts, and records every call. */
function fakeHost(checks: (() => Promise<UpdateFound | null>)[], downloads: (() => Promise<number>)[] = []) {
  const calls: string[] = [];
  const host: UpdaterHost = {
    check: () => {
      calls.push('check');
      const next = checks.shift();
      return next ? next() : Promise.resolve(null);
    },
    download: (rid) => {
      calls.push(`download ${rid}`);
      const next = downloads.shift();
      return next ? next() : Promise.resolve(100 + rid);
    },
    install: async ({ rid, bytesRid }) => void calls.push(`install ${rid} ${bytesRid}`),
    restart: async () => void calls.push('restart'),
  };
  return { host, calls };
}

const fails = (message: string) => () => Promise.reject(new Error(message));
const answers = <T,>(v: T) => () => Promise.resolve(v);
const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const banner = () => screen.queryByTestId('update-banner');

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('UpdateBanner', () => {
  it.each([
    ['0.3.23', 'Update ready (v0.3.23) — restart to apply.'],
    ['1.0.0-rc.1', 'Update ready (v1.0.0-rc.1) — restart to apply.'],
    ['', 'Update ready — restart to apply.'],
  ])('a downloaded version %j reads %j, with the button', async (version, text) => {
    const { host, calls } = fakeHost([answers(found(version))]);
    render(<UpdateBanner updater={host} />);
    await flush();
    expect(calls).toEqual(['check', 'download 1']);
    expect(banner()?.firstElementChild?.textContent).toBe(text);
    expect(screen.getByRole('button').textContent).toBe('Restart now');
  });

  it('shows nothing while the download runs, nor when the running version is offered, every hour', async () => {
    let finish: (rid: number) => void = () => undefined;
    const { host, calls } = fakeHost(
      [answers(null), answers(null), answers(found('0.3.23'))],
      [() => new Promise<number>((r) => (finish = r))],
    );
    render(<UpdateBanner updater={host} />);
    await flush();
    expect(calls).toEqual(['check']);
    await advance(HOUR - 1);
    expect(calls).toEqual(['check']);
    await advance(1);
    expect(calls).toEqual(['check', 'check']);
    expect(banner()).toBeNull();
    await advance(HOUR);
    expect(calls).toEqual(['check', 'check', 'check', 'download 1']);
    expect(banner()).toBeNull();
    await act(async () => finish(7));
    expect(banner()).not.toBeNull();
  });

  it('a failed check or download shows nothing, and the next hour tries again', async () => {
    const { host, calls } = fakeHost(
      [fails('Could not connect'), answers(found('0.3.23', 1)), answers(found('0.3.23', 2))],
      [fails('the signature does not match the file')],
    );
    render(<UpdateBanner updater={host} />);
    await flush();
    expect(banner()).toBeNull();
    await advance(HOUR);
    expect(calls).toEqual(['check', 'check', 'download 1']);
    expect(banner()).toBeNull();
    await advance(HOUR);
    expect(calls).toEqual(['check', 'check', 'download 1', 'check', 'download 2']);
    expect(banner()).not.toBeNull();
  });

  it('once an update is ready, no further check runs', async () => {
    const { host, calls } = fakeHost([answers(found('0.3.23'))]);
    render(<UpdateBanner updater={host} />);
    await flush();
    await advance(5 * HOUR);
    expect(calls).toEqual(['check', 'download 1']);
  });

  it('"Restart now" installs the downloaded update, then restarts', async () => {
    const { host, calls } = fakeHost([answers(found('0.3.23', 4))]);
    render(<UpdateBanner updater={host} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await flush();
    expect(calls).toEqual(['check', 'download 4', 'install 4 104', 'restart']);
  });

  it('tells the host its height while it shows and 0 once it goes, so the pane stays below it', async () => {
    const { host } = fakeHost([answers(found('0.3.23', 1)), answers(found('0.3.23', 2))]);
    host.install = () => Promise.reject(new Error('not installed'));
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 1100, 31.4));
    const told: number[] = [];
    const { unmount } = render(<UpdateBanner updater={host} onTopBand={(h) => told.push(h)} />);
    await flush();
    expect(told).toEqual([32]); // whole pixels, never short of the banner
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await flush();
    expect(banner()).toBeNull();
    expect(told).toEqual([32, 0]);
    await advance(HOUR);
    expect(told).toEqual([32, 0, 32]);
    unmount();
    expect(told).toEqual([32, 0, 32, 0]);
  });

  it('a failed install hides the banner, and a later check downloads the update again', async () => {
    const { host, calls } = fakeHost([answers(found('0.3.23', 1)), answers(found('0.3.23', 2))]);
    host.install = async () => {
      calls.push('install');
      throw new Error('this copy of the program is not an installed one');
    };
    render(<UpdateBanner updater={host} />);
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await flush();
    expect(banner()).toBeNull();
    expect(calls).toEqual(['check', 'download 1', 'install']);
    await advance(HOUR);
    expect(calls).toEqual(['check', 'download 1', 'install', 'check', 'download 2']);
    expect(banner()).not.toBeNull();
  });

  it('after unmounting, a download that finishes sets nothing and no check runs', async () => {
    let finish: (rid: number) => void = () => undefined;
    const { host, calls } = fakeHost([answers(found('0.3.23'))], [() => new Promise<number>((r) => (finish = r))]);
    const errors = vi.spyOn(console, 'error');
    const view = render(<UpdateBanner updater={host} />);
    await flush();
    view.unmount();
    await act(async () => finish(9));
    await advance(2 * HOUR);
    expect(calls).toEqual(['check', 'download 1']);
    expect(errors).not.toHaveBeenCalled();
  });

  it('two downloads under way: whichever finishes last is the one installed', async () => {
    const finishers: ((rid: number) => void)[] = [];
    const slow = () => new Promise<number>((r) => finishers.push(r));
    const { host, calls } = fakeHost([answers(found('0.3.23', 1)), answers(found('0.3.24', 2))], [slow, slow]);
    render(<UpdateBanner updater={host} />);
    await flush();
    await advance(HOUR);
    expect(calls).toEqual(['check', 'download 1', 'check', 'download 2']);
    await act(async () => finishers[1](202));
    await act(async () => finishers[0](101));
    expect(banner()?.textContent).toContain('(v0.3.23)');
    fireEvent.click(screen.getByRole('button', { name: 'Restart now' }));
    await flush();
    expect(calls.slice(4)).toEqual(['install 1 101', 'restart']);
  });
});
