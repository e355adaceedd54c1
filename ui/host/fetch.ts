// The shape of fetch every network caller takes, so tests and the server's guard can
// hand in their own.

export type FetchLike = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

/** The page's own fetch, looked up per call so that it is never invoked detached. */
export const pageFetch: FetchLike = (input, init) => globalThis.fetch(input, init);
