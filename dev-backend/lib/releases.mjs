// The download host's part of the stand-in: /latest.json and the release files it
// names, signed in minisign's format with the demo signing key, whose secret half lives
// only in ../fixtures. Tests publish what the next check should find, flaws included.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { json } from './http.mjs';

export const DEMO_SIGNING_KEY = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures',
  'update-signing.key');

/** The manifest key this machine's counter looks for. */
export const PLATFORM = `linux-${{ x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? process.arch}-archive`;

/**
 * @typedef {{ keyId: Buffer, seed: Buffer }} SigningKey
 * An Ed25519 key as minisign keeps it: 8-byte id, 32-byte seed.
 */

/**
 * Reads a minisign secret key file that is not protected by a password.
 * @param {string} text
 * @returns {SigningKey}
 */
export function readSecretKey(text) {
  const line = text.split('\n')[1]?.trim() ?? '';
  const raw = Buffer.from(line, 'base64');
  // "Ed", kdf algorithm, checksum algorithm, salt 32, opslimit 8, memlimit 8, then the key
  if (raw.length !== 158 || raw.subarray(0, 2).toString() !== 'Ed') throw new Error('not a minisign secret key');
  if (raw.readUInt16BE(2) !== 0) throw new Error('the secret key is protected by a password');
  return { keyId: raw.subarray(54, 62), seed: raw.subarray(62, 94) };
}

/** A fresh key, for a release signed by someone else. @returns {SigningKey} */
export function randomKey() {
  return { keyId: crypto.randomBytes(8), seed: crypto.randomBytes(32) };
}

/** @param {Buffer} seed */
function privateKey(seed) {
  // PKCS#8 wrapping of a raw Ed25519 seed
  const der = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]);
  return crypto.createPrivateKey({ key: der, format: 'der', type: 'pkcs8' });
}

/** The public key file of a key, as minisign writes it. @param {SigningKey} k */
export function publicKeyFile(k) {
  const spki = crypto.createPublicKey(privateKey(k.seed)).export({ format: 'der', type: 'spki' });
  const pub = Buffer.concat([Buffer.from('Ed'), k.keyId, spki.subarray(spki.length - 32)]);
  const id = Buffer.from(k.keyId).reverse().toString('hex').toUpperCase();
  return `untrusted comment: minisign public key ${id}\n${pub.toString('base64')}\n`;
}

/**
 * A signature file over `data` as `minisign -S` makes it: the file's BLAKE2b-512 hash
 * signed ("ED"), then the trusted comment signed together with that signature.
 * @param {Buffer} data @param {SigningKey} k @param {string} trustedComment
 */
export function signMinisign(data, k, trustedComment) {
  const key = privateKey(k.seed);
  const hash = crypto.createHash('blake2b512').update(data).digest();
  const sig = crypto.sign(null, hash, key);
  const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(trustedComment)]), key);
  return `untrusted comment: signature from the dev-backend\n${Buffer.concat([Buffer.from('ED'), k.keyId, sig])
    .toString('base64')}\ntrusted comment: ${trustedComment}\n${global.toString('base64')}\n`;
}

/**
 * @typedef {'signature'|'archive'|'key'|'truncated'} ReleaseFlaw
 * signature: a byte of the file's signature changed; archive: a byte of the served file
 * changed after signing; key: signed with another key; truncated: the file served cut
 * short.
 * @typedef {{ version: string, archive: Buffer, notes?: string, flaw?: ReleaseFlaw }} PublishOptions
 */

/** What the download host serves; one release at a time. */
export class ReleaseShelf {
  /** @param {() => string} baseUrl the back office's origin, known once it listens */
  constructor(baseUrl) {
    this.baseUrl = baseUrl;
    /** @type {unknown} */
    this.manifest = null;
    /** @type {Map<string, Buffer>} */
    this.files = new Map();
    this.hits = { manifest: 0, files: 0 };
    /** @type {SigningKey|null} */
    this.key = null;
  }

  /** @param {PublishOptions} o */
  publish(o) {
    this.key ??= readSecretKey(fs.readFileSync(DEMO_SIGNING_KEY, 'utf8'));
    const name = `orvani-counter-${o.version || 'unversioned'}-${PLATFORM}.tar.gz`;
    const signer = o.flaw === 'key' ? randomKey() : this.key;
    let signature = signMinisign(o.archive, signer, `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\thashed`);
    if (o.flaw === 'signature') {
      const lines = signature.split('\n');
      const raw = Buffer.from(lines[1], 'base64');
      raw[20] ^= 0x01;
      lines[1] = raw.toString('base64');
      signature = lines.join('\n');
    }
    let served = o.archive;
    if (o.flaw === 'archive') {
      served = Buffer.from(o.archive);
      served[Math.floor(served.length / 2)] ^= 0x01;
    } else if (o.flaw === 'truncated') {
      served = o.archive.subarray(0, Math.floor(o.archive.length / 2));
    }
    this.files = new Map([[name, served]]);
    this.manifest = {
      version: o.version,
      notes: o.notes ?? `Orvani Counter ${o.version}`,
      pub_date: new Date().toISOString(),
      platforms: {
        [PLATFORM]: { url: `${this.baseUrl()}/releases/${name}`, signature: Buffer.from(signature).toString('base64') },
      },
    };
  }

  /** Serves a folder as scripts/release.sh writes it: latest.json and the files it names. @param {string} dir */
  serveFolder(dir) {
    this.manifest = JSON.parse(fs.readFileSync(path.join(dir, 'latest.json'), 'utf8'));
    this.files = new Map();
    for (const name of fs.readdirSync(dir)) {
      if (name !== 'latest.json') this.files.set(name, fs.readFileSync(path.join(dir, name)));
    }
  }

  clear() {
    this.manifest = null;
    this.files = new Map();
  }

  /**
   * @param {string} method @param {string} p
   * @returns {import('./http.mjs').Reply|null} null when the path is not the shelf's
   */
  handle(method, p) {
    if (method !== 'GET') return null;
    if (p === '/latest.json') {
      this.hits.manifest += 1;
      return this.manifest ? json(200, this.manifest, { 'Cache-Control': 'no-store' }) : json(404, { error: 'no-release' });
    }
    if (p.startsWith('/releases/')) {
      this.hits.files += 1;
      const file = this.files.get(p.slice('/releases/'.length));
      if (!file) return json(404, { error: 'not-found' });
      return { status: 200, headers: { 'Content-Type': 'application/gzip', 'Cache-Control': 'no-store' }, body: file };
    }
    return null;
  }
}
