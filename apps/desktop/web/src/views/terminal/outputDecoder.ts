// One streaming UTF-8 decoder per session: a character whose bytes arrive in
// two output events is decoded whole; invalid bytes become U+FFFD.

export type OutputDecoder = (bytes: ArrayLike<number>) => string;

export function createOutputDecoder(): OutputDecoder {
  const decoder = new TextDecoder("utf-8");
  return (bytes) => decoder.decode(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes), { stream: true });
}
