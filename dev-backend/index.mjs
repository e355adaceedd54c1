// Local stand-in for the shop's hosted backend and back-office site: a throwaway
// PostgreSQL cluster, PostgREST as the data API, and a Node service for the auth
// API, the gateway and the back office. Everything listens on loopback only.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createApiServer } from './lib/api-server.mjs';
import { AuthService, RateLimiter } from './lib/auth.mjs';
import { createBackOfficeServer } from './lib/back-office.mjs';
import { makeCertificates } from './lib/certs.mjs';
import { FaultTable, validateFault } from './lib/faults.mjs';
import { Cors } from './lib/http.mjs';
import { makeAnonKey, randomSecret } from './lib/jwt.mjs';
import { startCluster } from './lib/postgres.mjs';
import { startPostgrest } from './lib/postgrest.mjs';
import { startJanitor } from './lib/processes.mjs';
import { ReleaseShelf } from './lib/releases.mjs';
import { seedDemo } from './seed.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));

/**
 * @typedef {object} DevBackendOptions
 * @property {number} [apiPort] port of the data/auth API; 0 (default) picks a free one
 * @property {number} [backOfficePort] port of the HTTPS back office; 0 (default) picks a free one
 * @property {'demo'|'empty'} [seed] 'demo' (default): the demo shops; 'empty': schema only
 * @property {boolean} [quiet] no progress or child log lines on stderr
 * @property {number} [accessTokenSeconds] lifetime of access tokens (default 3600)
 * @property {string} [jwtSecret] at least 32 characters; fixes the anon key (default: random)
 * @property {{ max: number, windowMs: number }} [signInRateLimit] sign-in attempts per client
 *   address and window (default 100 per 60 s)
 * @property {string[]} [corsOrigins] page origins allowed besides app://localhost and the back office
 * @property {boolean} [clusterTemplate] copy a cached cluster that already holds the schema
 *   instead of running initdb (default true; the cache lives in the system temp directory)
 */

/**
 * @typedef {object} DevBackend
 * @property {string} apiUrl http://127.0.0.1:<port>; data API under /rest/v1, auth API under /auth/v1
 * @property {string} backOfficeUrl https://localhost:<port>
 * @property {string} dashboardUrl backOfficeUrl + /en/dashboard
 * @property {string} caCertPath CA certificate that signed the back office's certificate
 * @property {string} caCertPem
 * @property {string} anonKey the 208-character public key
 * @property {string} jwtSecret
 * @property {Awaited<ReturnType<typeof seedDemo>>|null} demo ids and credentials of the demo seed
 * @property {(text: string, params?: unknown[]) => Promise<import('pg').QueryResult<any>>} sql
 *   runs SQL as superuser (timestamps come back as text, bigint as number)
 * @property {(rule: import('./lib/faults.mjs').FaultRule) => number} fault
 * @property {() => void} clearFaults
 * @property {(o: { max: number, windowMs: number }) => void} setSignInRateLimit also resets the counts
 * @property {(o: { userId: string, sessionId?: string|null, email?: string|null,
 *   expiresInSeconds?: number }) => string} mintAccessToken a signed token (negative lifetime: expired)
 * @property {() => Promise<void>} reloadSchema tells the data API to reread the schema
 * @property {ReleaseShelf} releases what the download host serves: /latest.json and its files
 * @property {{ postgres: number, postgrest: number }} pids of the programs it started
 * @property {string} tempDir the temporary directory it removes at stop()
 * @property {() => Promise<void>} stop
 */

/** @type {Set<{ killNow: () => void, stop: () => Promise<void> }>} */
const live = new Set();
let handlersInstalled = false;

function installExitHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;
  process.on('exit', () => {
    for (const b of live) b.killNow();
  });
  for (const sig of /** @type {NodeJS.Signals[]} */ (['SIGINT', 'SIGTERM'])) {
    const onSignal = () => {
      const others = process.listenerCount(sig) > 1;
      const done = Promise.race([
        Promise.allSettled([...live].map((b) => b.stop())),
        new Promise((r) => setTimeout(r, 5000).unref()),
      ]);
      // when nobody else handles the signal, end the process as the signal would
      if (!others) {
        done.then(() => {
          process.removeListener(sig, onSignal);
          process.kill(process.pid, sig);
        });
      }
    };
    process.on(sig, onSignal);
  }
}

/**
 * Starts the whole stand-in. Resolves once every part answers.
 * @param {DevBackendOptions} [opts]
 * @returns {Promise<DevBackend>}
 */
export async function startDevBackend(opts = {}) {
  const t0 = performance.now();
  const quiet = opts.quiet ?? false;
  const log = (/** @type {string} */ line) => {
    if (!quiet) process.stderr.write(`[dev-backend] ${line}\n`);
  };
  const jwtSecret = opts.jwtSecret ?? randomSecret();
  if (jwtSecret.length < 32) throw new Error('jwtSecret must have at least 32 characters');
  const accessTokenSeconds = opts.accessTokenSeconds ?? 3600;
  if (!(Number.isInteger(accessTokenSeconds) && accessTokenSeconds > 0)) {
    throw new Error('accessTokenSeconds must be a whole number above 0');
  }
  const seed = opts.seed ?? 'demo';
  if (seed !== 'demo' && seed !== 'empty') throw new Error(`unknown seed ${seed}`);

  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'orvani-dev-backend-'));
  // the cluster runs as another OS user and must be able to reach its subdirectory
  fs.chmodSync(root, 0o711);
  const releaseJanitor = startJanitor(root, path.join(root, 'pg', 'data', 'postmaster.pid'));

  /** @type {Awaited<ReturnType<typeof startCluster>>|null} */
  let cluster = null;
  /** @type {Awaited<ReturnType<typeof startPostgrest>>|null} */
  let rest = null;
  /** @type {import('node:http').Server[]} */
  const servers = [];
  /** @type {Promise<void>|null} */
  let stopping = null;

  const entry = {
    killNow() {
      rest?.process.killNow();
      cluster?.process.killNow();
    },
    stop() {
      stopping ??= (async () => {
        for (const s of servers) {
          s.closeAllConnections?.();
          await new Promise((r) => s.close(() => r(undefined)));
        }
        await rest?.stop();
        await cluster?.stop();
        fs.rmSync(root, { recursive: true, force: true, maxRetries: 5 });
        releaseJanitor();
        live.delete(entry);
      })();
      return stopping;
    },
  };
  live.add(entry);
  installExitHandlers();

  try {
    const certsP = makeCertificates(path.join(root, 'tls'), path.join(root, 'ca.crt'));
    certsP.catch(() => {});
    cluster = await startCluster({
      root, sqlDir: path.join(HERE, 'sql'), template: opts.clusterTemplate ?? true, onLog: (l) => log(`postgres: ${l}`),
    });
    const tCluster = performance.now();
    const pool = cluster.pool;
    /** @type {DevBackend['sql']} */
    const sql = (text, params) => pool.query(text, /** @type {any[]} */ (params));

    const restP = startPostgrest({ dbPort: cluster.port, jwtSecret, onLog: (l) => log(`postgrest: ${l}`) });
    restP.catch(() => {});
    const demo = seed === 'demo' ? await seedDemo(sql) : null;
    const tSeed = performance.now();
    rest = await restP;
    const tRest = performance.now();
    const certs = await certsP;

    const anonKey = makeAnonKey(jwtSecret);
    const faults = new FaultTable();
    const limiter = new RateLimiter(opts.signInRateLimit ?? { max: 100, windowMs: 60000 });
    const cors = new Cors(['app://localhost', ...(opts.corsOrigins ?? [])]);

    // the issuer names the API's own address, known once it listens
    const auth = new AuthService({ pool, jwtSecret, accessTokenSeconds, issuer: '', limiter });
    const apiServer = createApiServer({ auth, faults, cors, anonKey, postgrestPort: rest.port, limiter, log });
    servers.push(apiServer);
    const apiPort = await listen(apiServer, opts.apiPort ?? 0, '127.0.0.1');
    const apiUrl = `http://127.0.0.1:${apiPort}`;
    auth.issuer = `${apiUrl}/auth/v1`;

    /** @type {string[]} */
    let boOrigins = [];
    const releases = new ReleaseShelf(() => boOrigins[0]);
    const bo = createBackOfficeServer({
      auth, pool, faults, cors, keyPem: certs.keyPem, certPem: certs.certPem, origins: () => boOrigins, log, releases,
    });
    const bo4 = bo.createServer();
    servers.push(bo4);
    const boPort = await listen(bo4, opts.backOfficePort ?? 0, '127.0.0.1');
    // localhost may resolve to ::1 first; answer there too when the machine has it
    const bo6 = bo.createServer();
    await listen(bo6, boPort, '::1').then(() => servers.push(bo6), () => {});
    boOrigins = [`https://localhost:${boPort}`, `https://www.localhost:${boPort}`, `https://127.0.0.1:${boPort}`];
    for (const o of boOrigins) cors.allow(o);
    const backOfficeUrl = `https://localhost:${boPort}`;

    const ms = (/** @type {number} */ a, /** @type {number} */ z) => Math.round(z - a);
    log(`ready in ${ms(t0, performance.now())} ms (cluster ${ms(t0, tCluster)}, seed ${ms(tCluster, tSeed)}, `
      + `data API ${ms(tCluster, tRest)}): api ${apiUrl}, back office ${backOfficeUrl}`);
    return {
      apiUrl,
      backOfficeUrl,
      dashboardUrl: `${backOfficeUrl}/en/dashboard`,
      caCertPath: certs.caCertPath,
      caCertPem: certs.caCertPem,
      anonKey,
      jwtSecret,
      demo,
      sql,
      fault: (rule) => faults.add(validateFault(rule)),
      clearFaults: () => faults.clear(),
      setSignInRateLimit: (o) => limiter.configure(o),
      mintAccessToken: (o) => auth.mintAccessToken(o).token,
      reloadSchema: async () => {
        await pool.query(`notify pgrst, 'reload schema'`);
      },
      releases,
      pids: { postgres: cluster.process.pid, postgrest: rest.process.pid },
      tempDir: root,
      stop: () => entry.stop(),
    };
  } catch (e) {
    const detail = [cluster?.process.log(), rest?.process.log()].filter(Boolean).join('\n');
    await entry.stop().catch(() => {});
    if (detail && !quiet) process.stderr.write(`${detail}\n`);
    throw e;
  }
}

/**
 * @param {import('node:net').Server} server
 * @param {number} port
 * @param {string} host
 * @returns {Promise<number>}
 */
function listen(server, port, host) {
  return new Promise((resolve, reject) => {
    const onError = (/** @type {Error} */ e) => reject(e);
    server.once('error', onError);
    server.listen(port, host, () => {
      server.removeListener('error', onError);
      resolve(/** @type {import('node:net').AddressInfo} */ (server.address()).port);
    });
  });
}
