// The local stand-in backend on the demo ports, signed with the demo secret, so the
// counter built with the demo profile talks to it as it would to the real server.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startDevBackend, type DevBackend } from '../../dev-backend/index.mjs';
import type { DemoSeed } from '../../dev-backend/seed.mjs';
import { ROOT } from './harness';

export const DEMO = JSON.parse(readFileSync(join(ROOT, 'config/demo.json'), 'utf8')) as {
  serverUrl: string;
  anonKey: string;
  backOfficeDashboardUrl: string;
  devJwtSecret: string;
};

/** The stand-in with its seed and the environment the counter needs to trust its back office. */
export type DemoBackend<Demo extends DemoSeed | null = DemoSeed> = DevBackend<Demo> & {
  /** Environment for the counter so it accepts the stand-in back office's certificate. */
  counterEnv: Record<string, string>;
};

export function startDemoBackend(seed?: 'demo'): Promise<DemoBackend>;
export function startDemoBackend(seed: 'empty'): Promise<DemoBackend<null>>;
export async function startDemoBackend(seed: 'demo' | 'empty' = 'demo'): Promise<DemoBackend<DemoSeed | null>> {
  const b = await startDevBackend({
    apiPort: Number(new URL(DEMO.serverUrl).port),
    backOfficePort: Number(new URL(DEMO.backOfficeDashboardUrl).port),
    jwtSecret: DEMO.devJwtSecret,
    seed,
    quiet: true,
  });
  if (b.anonKey !== DEMO.anonKey) {
    await b.stop();
    throw new Error('the stand-in backend signs a different anon key than the demo build carries');
  }
  return { ...b, counterEnv: { ORVANI_DEV_TLS_CERT: join(dirname(b.caCertPath), 'tls', 'server.crt') } };
}
