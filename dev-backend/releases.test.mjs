// The download host's signatures, checked by minisign itself, and what it serves.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DEMO_SIGNING_KEY, PLATFORM, ReleaseShelf, publicKeyFile, readSecretKey, signMinisign } from './lib/releases.mjs';

const demoConfig = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'config', 'demo.json'), 'utf8'));
const PUBLIC_KEY = path.join(__dirname, 'fixtures', 'update-signing.pub');

/** @type {string} */
let dir;
beforeAll(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvani-releases-test-'));
});
afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

/** True when minisign accepts `signature` for `data` under the demo public key. */
function minisignAccepts(/** @type {Buffer} */ data, /** @type {string} */ signature) {
  const file = path.join(dir, 'release.tar.gz');
  fs.writeFileSync(file, data);
  fs.writeFileSync(`${file}.minisig`, signature);
  try {
    execFileSync('minisign', ['-V', '-q', '-p', PUBLIC_KEY, '-m', file], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

const decodeManifestSignature = (/** @type {any} */ m) =>
  Buffer.from(m.platforms[PLATFORM].signature, 'base64').toString('utf8');

describe('the demo signing key', () => {
  it('is the key the demo build trusts', () => {
    const key = readSecretKey(fs.readFileSync(DEMO_SIGNING_KEY, 'utf8'));
    const pub = publicKeyFile(key);
    expect(pub.split('\n')[1]).toBe(fs.readFileSync(PUBLIC_KEY, 'utf8').split('\n')[1]);
    expect(Buffer.from(demoConfig.updaterPublicKey, 'base64').toString('utf8')).toBe(fs.readFileSync(PUBLIC_KEY, 'utf8'));
    expect(demoConfig.updaterPublicKey).toHaveLength(152);
  });

  it('signs what minisign verifies, trusted comment included', () => {
    const key = readSecretKey(fs.readFileSync(DEMO_SIGNING_KEY, 'utf8'));
    const data = Buffer.from('a release archive');
    const signature = signMinisign(data, key, 'timestamp:1\tfile:release.tar.gz\thashed');
    expect(minisignAccepts(data, signature)).toBe(true);
    expect(minisignAccepts(Buffer.from('a release archivE'), signature)).toBe(false);
    expect(minisignAccepts(data, signature.replace('file:release', 'file:other'))).toBe(false);
  });
});

describe('ReleaseShelf', () => {
  const archive = Buffer.from('pretend this is a gzip\'d tar of the program'.repeat(50));
  const shelf = new ReleaseShelf(() => 'https://localhost:24322');
  const get = (/** @type {string} */ p) => shelf.handle('GET', p);

  it('answers 404 until something is published, then the manifest and the file it names', () => {
    shelf.clear();
    expect(get('/latest.json')?.status).toBe(404);
    shelf.publish({ version: '0.3.23', archive });
    const manifest = JSON.parse(String(get('/latest.json')?.body));
    expect(manifest.version).toBe('0.3.23');
    const url = new URL(manifest.platforms[PLATFORM].url);
    expect(url.origin).toBe('https://localhost:24322');
    expect(get(url.pathname)?.body).toEqual(archive);
    expect(minisignAccepts(archive, decodeManifestSignature(manifest))).toBe(true);
    expect(get('/releases/other.tar.gz')?.status).toBe(404);
    expect(shelf.handle('POST', '/latest.json')).toBeNull();
    expect(get('/en/dashboard')).toBeNull();
  });

  it.each(/** @type {const} */ (['signature', 'archive', 'key', 'truncated']))(
    'a release with a bad %s is one minisign refuses',
    (flaw) => {
      shelf.publish({ version: '0.3.23', archive, flaw });
      const manifest = JSON.parse(String(get('/latest.json')?.body));
      const served = /** @type {Buffer} */ (get(new URL(manifest.platforms[PLATFORM].url).pathname)?.body);
      expect(minisignAccepts(served, decodeManifestSignature(manifest))).toBe(false);
    },
  );

  it('serves a folder written by the release script', () => {
    const folder = path.join(dir, 'out');
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'latest.json'), JSON.stringify({ version: '1.0.0', platforms: {} }));
    fs.writeFileSync(path.join(folder, 'orvani-counter-1.0.0.tar.gz'), archive);
    shelf.serveFolder(folder);
    expect(JSON.parse(String(get('/latest.json')?.body)).version).toBe('1.0.0');
    expect(get('/releases/orvani-counter-1.0.0.tar.gz')?.body).toEqual(archive);
  });
});
