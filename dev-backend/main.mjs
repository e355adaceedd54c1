// npm run dev-backend [-- --api-port 24321 --back-office-port 24322 --seed demo|empty
//   --access-token-seconds N --quiet]
// Prints one JSON line on stdout once everything answers, then runs until SIGINT or
// SIGTERM. A fixed JWT secret (and so a fixed anon key) can be given in the
// environment as ORVANI_DEV_JWT_SECRET.
import { startDevBackend } from './index.mjs';

/** @param {string[]} argv */
function parseArgs(argv) {
  /** @type {import('./index.mjs').DevBackendOptions} */
  const o = {};
  const num = (/** @type {string} */ name, /** @type {string|undefined} */ v) => {
    const n = Number(v);
    if (!Number.isInteger(n) || n < 0) throw new Error(`${name} needs a whole number`);
    return n;
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--api-port') o.apiPort = num(a, argv[++i]);
    else if (a === '--back-office-port') o.backOfficePort = num(a, argv[++i]);
    else if (a === '--access-token-seconds') o.accessTokenSeconds = num(a, argv[++i]);
    else if (a === '--seed') {
      const v = argv[++i];
      if (v !== 'demo' && v !== 'empty') throw new Error('--seed is demo or empty');
      o.seed = v;
    } else if (a === '--quiet') o.quiet = true;
    else throw new Error(`unknown argument ${a}`);
  }
  return o;
}

let opts;
try {
  opts = parseArgs(process.argv.slice(2));
} catch (e) {
  process.stderr.write(`dev-backend: ${/** @type {Error} */ (e).message}\n`);
  process.exit(2);
}
if (process.env.ORVANI_DEV_JWT_SECRET) opts.jwtSecret = process.env.ORVANI_DEV_JWT_SECRET;

const backend = await startDevBackend(opts);
const stop = () => {
  backend.stop().finally(() => process.exit(0));
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
process.stdout.write(`${JSON.stringify({
  apiUrl: backend.apiUrl,
  backOfficeUrl: backend.backOfficeUrl,
  anonKey: backend.anonKey,
  email: backend.demo?.email ?? null,
  phone: backend.demo?.phone ?? null,
  password: backend.demo?.password ?? null,
  caCertPath: backend.caCertPath,
})}\n`);
