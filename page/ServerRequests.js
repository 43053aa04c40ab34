// Requests to the server's /api routes. The page never waits on a hung server: every request has
// its time limit.

export const REQUEST_TIMEOUT_MS = 8000;

// A fetch that gives up after `timeoutMs`.
export function fetchWithTimeout(url, timeoutMs, options) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  return fetch(url, Object.assign({}, options || {}, { signal: controller.signal })).finally(() =>
    clearTimeout(timer),
  );
}

// The JSON answer; an answer other than 2xx throws like a failed request.
export async function fetchJson(url, timeoutMs, options) {
  const resp = await fetchWithTimeout(url, timeoutMs, options);
  if (!resp.ok) throw new Error('HTTP ' + resp.status);
  return resp.json();
}
