// A local certificate authority and a server certificate for the back office,
// made fresh at every start.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

/**
 * @param {string} dir private directory for the keys (0700)
 * @param {string} caCertPath where the CA certificate goes (readable by anyone)
 * @returns {Promise<{ caCertPem: string, certPem: string, keyPem: string, caCertPath: string }>}
 */
export async function makeCertificates(dir, caCertPath) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const p = (/** @type {string} */ f) => path.join(dir, f);
  const ossl = (/** @type {string[]} */ args) => run('openssl', args, { env: { PATH: process.env.PATH } });
  const curve = ['-algorithm', 'EC', '-pkeyopt', 'ec_paramgen_curve:P-256'];
  await Promise.all([
    ossl(['genpkey', ...curve, '-out', p('ca.key')]),
    ossl(['genpkey', ...curve, '-out', p('server.key')]),
  ]);
  await ossl(['req', '-x509', '-new', '-key', p('ca.key'), '-sha256', '-days', '30',
    '-subj', '/O=Orvani dev backend/CN=Orvani dev backend local CA',
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    // whoever trusts this CA trusts it for loopback names only
    '-addext', 'nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,'
      + 'permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff',
    '-out', caCertPath]);
  await ossl(['req', '-new', '-key', p('server.key'), '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,DNS:www.localhost,IP:127.0.0.1,IP:::1',
    '-addext', 'basicConstraints=critical,CA:FALSE',
    '-addext', 'keyUsage=critical,digitalSignature',
    '-addext', 'extendedKeyUsage=serverAuth',
    '-out', p('server.csr')]);
  await ossl(['x509', '-req', '-in', p('server.csr'), '-CA', caCertPath, '-CAkey', p('ca.key'),
    '-CAcreateserial', '-CAserial', p('ca.srl'), '-days', '30', '-sha256', '-copy_extensions', 'copy',
    '-out', p('server.crt')]);
  // the CA has signed its one certificate; its key is not kept
  fs.rmSync(p('ca.key'));
  fs.rmSync(p('server.csr'));
  fs.chmodSync(caCertPath, 0o644);
  return {
    caCertPath,
    caCertPem: fs.readFileSync(caCertPath, 'utf8'),
    certPem: fs.readFileSync(p('server.crt'), 'utf8'),
    keyPem: fs.readFileSync(p('server.key'), 'utf8'),
  };
}
