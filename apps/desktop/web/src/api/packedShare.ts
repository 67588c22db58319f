// A parsing worker's sorted share of a listing as a few buffers, for the
// worker that merges the shares. A list of objects is copied as it goes, and
// WebKit carries a channel's messages between two workers through the page's
// thread (and another process), which held the page for hundreds of
// milliseconds per share; buffers pass through the page by transfer, no copy.
import type { Placed } from "./answerStream";

export interface PackedShare {
  /** The items' texts joined as UTF-8. */
  texts: Uint8Array<ArrayBuffer>;
  /**
   * Their names joined as UTF-16 code units: a name that is not UTF-8 on the
   * server holds lone surrogates, which UTF-8 would turn into U+FFFD.
   */
  names: Uint16Array<ArrayBuffer>;
  /** Per item: where its text and its name end in their joined texts, decoded. */
  textEnd: Uint32Array<ArrayBuffer>;
  nameEnd: Uint32Array<ArrayBuffer>;
  isDir: Uint8Array<ArrayBuffer>;
  at: Float64Array<ArrayBuffer>;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** Ends of each piece `part(i)` in their joined text. */
function ends(list: readonly Placed[], part: (p: Placed) => string): Uint32Array<ArrayBuffer> {
  const end = new Uint32Array(list.length);
  let at = 0;
  for (let i = 0; i < list.length; i++) end[i] = at += part(list[i]).length;
  return end;
}

function codeUnits(text: string): Uint16Array<ArrayBuffer> {
  const units = new Uint16Array(text.length);
  for (let i = 0; i < text.length; i++) units[i] = text.charCodeAt(i);
  return units;
}

function fromCodeUnits(units: Uint16Array): string {
  const parts: string[] = [];
  for (let i = 0; i < units.length; i += 8192) parts.push(String.fromCharCode(...units.subarray(i, i + 8192)));
  return parts.join("");
}

/**
 * `list` as buffers. Its texts are items' JSON text as it came, decoded from
 * UTF-8 with every odd byte escaped, so they come back from UTF-8 as they were.
 */
export function packShare(list: readonly Placed[]): PackedShare {
  return {
    texts: encoder.encode(list.map((p) => p.text).join("")),
    names: codeUnits(list.map((p) => p.name).join("")),
    textEnd: ends(list, (p) => p.text),
    nameEnd: ends(list, (p) => p.name),
    isDir: Uint8Array.from(list, (p) => Number(p.isDir)),
    at: Float64Array.from(list, (p) => p.at),
  };
}

/** The buffers of a packed share, to transfer. */
export const shareBuffers = (p: PackedShare): ArrayBuffer[] =>
  [p.texts, p.names, p.textEnd, p.nameEnd, p.isDir, p.at].map((a) => a.buffer);

/** The share's items again, in their order. A share whose columns disagree is refused. */
export function unpackShare(p: PackedShare): Placed[] {
  const count = p.at.length;
  if (p.textEnd.length !== count || p.nameEnd.length !== count || p.isDir.length !== count)
    throw new Error("a listing's share came malformed");
  const texts = decoder.decode(p.texts);
  const names = fromCodeUnits(p.names);
  if ((count && p.textEnd[count - 1] !== texts.length) || (count && p.nameEnd[count - 1] !== names.length))
    throw new Error("a listing's share came malformed");
  const list = new Array<Placed>(count);
  let text = 0;
  let name = 0;
  for (let i = 0; i < count; i++) {
    const textTo = p.textEnd[i];
    const nameTo = p.nameEnd[i];
    if (textTo < text || nameTo < name) throw new Error("a listing's share came malformed");
    list[i] = {
      name: names.slice(name, nameTo),
      isDir: p.isDir[i] !== 0,
      text: texts.slice(text, textTo),
      at: p.at[i],
    };
    text = textTo;
    name = nameTo;
  }
  return list;
}
