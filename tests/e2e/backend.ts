// The local stand-in backend on the demo ports, signed with the demo secret, so the
// counter built with the demo profile talks to it as it would to the real server.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { ROOT } from './harness';

export const DEMO = JSON.parse(readFileSync(join(ROOT, 'config/demo.json'), 'utf8')) as {
  serverUrl: string;
  anonKey: string;
  backOfficeDashboardUrl: string;
  devJwtSecret: string;
};

export interface DemoBackend {
  apiUrl: string;
  backOfficeUrl: string;
  anonKey: string;
  demo: { email: string; phone: string; password: string; orgId: string; userId: string; [k: string]: unknown };
  sql(text: string, params?: unknown[]): Promise<{ rows: any[] }>;
  fault(rule: Record<string, unknown>): void;
  clearFaults(): void;
  stop(): Promise<void>;
  /** Environment for the counter so it accepts the stand-in back office's certificate. */
  counterEnv: Record<string, string>;
}

export async function startDemoBackend(seed: 'demo' | 'empty' = 'demo'): Promise<DemoBackend> {
  // @ts-ignore -- plain JavaScript module
  const { startDevBackend } = await import('../../dev-backend/index.mjs');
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
