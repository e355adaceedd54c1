// A fetch for Node tests that trusts one extra certificate authority for https (the dev
// backend's back office signs its certificate with a CA made at setup), and counts what
// it sends. Plain http goes through Node's own fetch.

import https from 'node:https';
import type { FetchLike } from '../../ui/host';

export interface SentRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string | null;
}

export interface TestFetch {
  fetch: FetchLike;
  sent: SentRequest[];
  /** Requests whose URL path (without the query) ends with the given text. */
  to(pathEnd: string): SentRequest[];
}

function headerRecord(h: HeadersInit | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  new Headers(h).forEach((value, key) => {
    out[key] = value;
  });
  return out;
}

function httpsRequest(url: URL, init: RequestInit, headers: Record<string, string>, ca: string): Promise<Response> {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method: init.method ?? 'GET', headers, ca }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c: Buffer) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        const status = res.statusCode ?? 0;
        const body = [101, 204, 205, 304].includes(status) ? null : Buffer.concat(chunks);
        const out = new Headers();
        for (const [k, v] of Object.entries(res.headers)) {
          if (typeof v === 'string') out.set(k, v);
          else if (Array.isArray(v)) v.forEach((x) => out.append(k, x));
        }
        resolve(new Response(body, { status, headers: out }));
      });
    });
    req.on('error', (e) => reject(new TypeError('fetch failed', { cause: e })));
    if (typeof init.body === 'string') req.write(init.body);
    req.end();
  });
}

export function testFetch(caPem: string): TestFetch {
  const sent: SentRequest[] = [];
  const fetch: FetchLike = async (input, init = {}) => {
    const url = new URL(typeof input === 'string' ? input : input instanceof URL ? input.href : input.url);
    const headers = headerRecord(init.headers);
    sent.push({
      method: init.method ?? 'GET',
      url: url.href,
      headers,
      body: typeof init.body === 'string' ? init.body : null,
    });
    if (url.protocol === 'https:') return httpsRequest(url, init, headers, caPem);
    return globalThis.fetch(url, init);
  };
  return { fetch, sent, to: (pathEnd) => sent.filter((r) => new URL(r.url).pathname.endsWith(pathEnd)) };
}
