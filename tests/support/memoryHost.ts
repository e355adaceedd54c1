// The host's session commands over a plain map: the boundary the page talks to, faked
// for tests that run without a host.

import { setTransport, type Transport } from '../../ui/host';

export interface MemoryHost {
  values: Map<string, string>;
  calls: { cmd: string; key: unknown }[];
  /** Makes the next commands of this name fail with the given text. */
  failing: Map<string, string>;
  install(): void;
  uninstall(): void;
}

export function memoryHost(initial: Record<string, string> = {}): MemoryHost {
  const values = new Map(Object.entries(initial));
  const calls: MemoryHost['calls'] = [];
  const failing = new Map<string, string>();
  const transport: Transport = {
    async invoke(cmd, args) {
      calls.push({ cmd, key: args.key });
      const failure = failing.get(cmd);
      if (failure !== undefined) throw new Error(failure);
      const key = String(args.key);
      switch (cmd) {
        case 'session_get':
          return values.get(key) ?? null;
        case 'session_set':
          values.set(key, String(args.value));
          return null;
        case 'session_remove':
          values.delete(key);
          return null;
        default:
          throw new Error(`unknown command ${cmd}`);
      }
    },
  };
  return {
    values,
    calls,
    failing,
    install: () => setTransport(transport),
    uninstall: () => setTransport(null),
  };
}
