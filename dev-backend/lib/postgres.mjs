// A throwaway PostgreSQL 15 cluster in a temporary directory.
//
// initdb plus the schema cost one to two seconds; a cluster that already holds the
// schema is kept as a template in the system's temporary directory (keyed by the
// SQL files' contents) and copied for each start, which takes a fraction of that.
import { execFile } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import pg from 'pg';
import { asServiceUser, freePort, isRoot, postgresUser, startSupervised, waitUntil } from './processes.mjs';

const run = promisify(execFile);
export const PG_BIN = process.env.ORVANI_PG_BIN ?? '/usr/lib/postgresql/15/bin';

// Timestamps stay text exactly as the server writes them; a Date would lose the
// microseconds that the sync cursor compares.
const TEXT_TYPES = [1082, 1114, 1184];
/** @type {any} */
const types = {
  getTypeParser(/** @type {number} */ oid, /** @type {any} */ format) {
    if (TEXT_TYPES.includes(oid)) return (/** @type {string} */ v) => v;
    if (oid === 20) return (/** @type {string} */ v) => (v === null ? null : Number(v));
    return pg.types.getTypeParser(oid, format);
  },
};

/** A directory the cluster's OS user owns. @param {string} dir */
function ownDir(dir, mode = 0o700) {
  fs.mkdirSync(dir, { recursive: true, mode });
  if (isRoot) {
    const { uid, gid } = postgresUser();
    fs.chownSync(dir, uid, gid);
  }
  fs.chmodSync(dir, mode);
}

/** @param {string} dataDir */
async function initdb(dataDir) {
  const argv = [path.join(PG_BIN, 'initdb'), '-D', dataDir, '-U', 'postgres', '-A', 'trust',
    '-E', 'UTF8', '--locale=C', '--no-sync', '--no-instructions'];
  try {
    // initdb refuses to run as root
    const full = isRoot ? ['runuser', '-u', 'postgres', '--', ...argv] : argv;
    await run(full[0], full.slice(1), { env: { PATH: process.env.PATH, LANG: 'C' } });
  } catch (e) {
    const err = /** @type {any} */ (e);
    throw new Error(`initdb failed: ${err.stderr || err.message}`);
  }
}

/**
 * Starts the server on a data directory and waits until it takes connections.
 * @param {string} dataDir
 * @param {string} socketDir
 * @param {{ stopSignal: string, onLog?: (line: string) => void }} o
 */
async function launch(dataDir, socketDir, o) {
  // a port taken between our probe and the server's bind: try again with another
  for (let attempt = 1; ; attempt++) {
    try {
      return await launchOnce(dataDir, socketDir, o);
    } catch (e) {
      if (attempt >= 3 || !/could not (bind|create listen)|already in use/i.test(String(/** @type {Error} */ (e).message))) throw e;
    }
  }
}

/** @param {string} dataDir @param {string} socketDir @param {{ stopSignal: string, onLog?: (line: string) => void }} o */
async function launchOnce(dataDir, socketDir, o) {
  const port = await freePort();
  const server = await startSupervised(asServiceUser([
    path.join(PG_BIN, 'postgres'), '-D', dataDir, '-p', String(port), '-k', socketDir,
    '-c', 'listen_addresses=127.0.0.1',
    '-c', 'fsync=off', '-c', 'synchronous_commit=off', '-c', 'full_page_writes=off',
    '-c', 'timezone=UTC', '-c', 'log_timezone=UTC',
    '-c', 'max_connections=60', '-c', 'shared_buffers=64MB',
    '-c', 'unix_socket_permissions=0700',
    '-c', 'log_min_messages=warning', '-c', 'log_line_prefix=',
    // failed statements may carry passwords or tokens as values: never log them
    '-c', 'log_min_error_statement=panic',
  ]), { env: { PATH: process.env.PATH, LANG: 'C' }, stopSignal: o.stopSignal, onLine: o.onLog });
  let exited = false;
  server.exited.then(() => { exited = true; });
  const pool = new pg.Pool({ host: socketDir, port, user: 'postgres', database: 'postgres', max: 8, types });
  pool.on('error', () => {});
  try {
    await waitUntil(async () => {
      const c = await pool.connect();
      c.release();
      return true;
    }, { timeoutMs: 20000, what: 'PostgreSQL', failed: () => (exited ? server.log() || 'exited' : null) });
  } catch (e) {
    await pool.end().catch(() => {});
    await server.stop();
    throw e;
  }
  return { port, server, pool };
}

/** Runs each SQL file of `dir` in name order, each as one script. @param {pg.Pool} pool @param {string} dir */
async function applySqlDir(pool, dir) {
  for (const f of fs.readdirSync(dir).filter((x) => x.endsWith('.sql')).sort()) {
    try {
      await pool.query(fs.readFileSync(path.join(dir, f), 'utf8'));
    } catch (e) {
      throw new Error(`${f}: ${/** @type {Error} */ (e).message}`);
    }
  }
}

/** @param {string} sqlDir */
function templatePath(sqlDir) {
  const h = crypto.createHash('sha256').update(`${PG_BIN}\n${isRoot}\n`);
  for (const f of fs.readdirSync(sqlDir).filter((x) => x.endsWith('.sql')).sort()) {
    h.update(f).update(fs.readFileSync(path.join(sqlDir, f)));
  }
  return path.join(os.tmpdir(), `orvani-dev-backend-template-${h.digest('hex').slice(0, 16)}`);
}

/** Templates of older SQL files, untouched for an hour, go. @param {string} keep */
function dropStaleTemplates(keep) {
  const prefix = 'orvani-dev-backend-template-';
  for (const name of fs.readdirSync(path.dirname(keep))) {
    const full = path.join(path.dirname(keep), name);
    if (!name.startsWith(prefix) || full === keep) continue;
    try {
      if (Date.now() - fs.statSync(full).mtimeMs > 3600_000) fs.rmSync(full, { recursive: true, force: true });
    } catch {
      // best effort
    }
  }
}

/**
 * A shut-down cluster with the schema applied, built once and shared.
 * @param {string} sqlDir
 */
async function ensureTemplate(sqlDir) {
  const dir = templatePath(sqlDir);
  if (fs.existsSync(path.join(dir, 'complete'))) return dir;
  const build = fs.mkdtempSync(`${dir}.build-`);
  fs.chmodSync(build, 0o711);
  try {
    ownDir(path.join(build, 'run'));
    ownDir(path.join(build, 'data'));
    await initdb(path.join(build, 'data'));
    // a fast shutdown leaves a clean cluster behind
    const c = await launch(path.join(build, 'data'), path.join(build, 'run'), { stopSignal: 'INT' });
    try {
      await applySqlDir(c.pool, sqlDir);
    } finally {
      await c.pool.end().catch(() => {});
      await c.server.stop(20000);
    }
    fs.rmSync(path.join(build, 'run'), { recursive: true, force: true });
    fs.writeFileSync(path.join(build, 'complete'), '');
    try {
      fs.renameSync(build, dir);
      dropStaleTemplates(dir);
    } catch {
      // another process finished the same template first
      fs.rmSync(build, { recursive: true, force: true });
    }
  } catch (e) {
    fs.rmSync(build, { recursive: true, force: true });
    throw e;
  }
  return dir;
}

/**
 * @param {{ root: string, sqlDir: string, onLog?: (line: string) => void, template?: boolean }} o
 */
export async function startCluster(o) {
  const base = path.join(o.root, 'pg');
  const dataDir = path.join(base, 'data');
  const socketDir = path.join(base, 'run');
  ownDir(base);
  ownDir(socketDir);

  /** @type {Awaited<ReturnType<typeof launch>>|null} */
  let c = null;
  if (o.template ?? true) {
    let template = null;
    try {
      template = await ensureTemplate(o.sqlDir);
      await run('cp', ['-a', path.join(template, 'data'), dataDir]);
      c = await launch(dataDir, socketDir, { stopSignal: 'QUIT', onLog: o.onLog });
    } catch {
      // a damaged template (say, half cleaned out of /tmp): drop it, start afresh
      if (template) fs.rmSync(template, { recursive: true, force: true });
      fs.rmSync(dataDir, { recursive: true, force: true });
      c = null;
    }
  }
  if (!c) {
    await initdb(dataDir);
    // immediate shutdown at stop(): the data is thrown away anyway
    c = await launch(dataDir, socketDir, { stopSignal: 'QUIT', onLog: o.onLog });
    await applySqlDir(c.pool, o.sqlDir);
  }
  const { port, server, pool } = c;
  return {
    port,
    socketDir,
    dataDir,
    pool,
    process: server,
    async stop() {
      await pool.end().catch(() => {});
      await server.stop();
    },
  };
}
