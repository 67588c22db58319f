// Fetching a file read's bytes from the address the served page's bridge
// names for them; shared by the bridge and the workers that take them.

/** The bytes' response, ready to read; a POST, so that it carries the page's Origin. */
export async function fetchReadBytes(url: string, signal?: AbortSignal): Promise<Response> {
  const response = await fetch(url, { method: "POST", cache: "no-store", signal });
  if (!response.ok || !response.body) throw new Error(`the answer's bytes are gone (${response.status})`);
  return response;
}
