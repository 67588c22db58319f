// A listing's text cut into shares of whole items, so that several workers
// parse it at once: one worker alone parsed a million names slower than they
// arrived. The page only looks back from each piece's end for the last place
// where one item ends and the next begins, a few hundred bytes, never through
// the text.

/**
 * Where one item ends and the next begins. The quote after the brace can only
 * open a key, so the comma and both braces are the list's own, never a name's.
 */
const boundary = new TextEncoder().encode('},{"name":');

/** The index of the last item's closing brace followed by another item in `bytes`, or -1. */
export function lastBoundary(bytes: Uint8Array): number {
  const last = boundary.length - 1;
  outer: for (let i = bytes.length - boundary.length; i >= 0; i--) {
    if (bytes[i + last] !== boundary[last]) continue;
    for (let j = 0; j < last; j++) if (bytes[i + j] !== boundary[j]) continue outer;
    return i;
  }
  return -1;
}

/**
 * The items' bytes (the text after the list's opening) taken piece by piece
 * and handed on as shares of whole items, the comma between two shares
 * dropped; the last share holds the last item, the list's end and the rest.
 */
export class ItemCutter {
  /** The bytes after the last cut: the start of an item. */
  private carry: Uint8Array[] = [];

  /** A share of whole items ending in this piece, or null while none ends here. */
  push(piece: Uint8Array): Uint8Array[] | null {
    const at = lastBoundary(piece);
    if (at < 0) {
      if (piece.length > 0) this.carry.push(piece);
      return null;
    }
    const share = [...this.carry, piece.subarray(0, at + 1)];
    // Copied, since the piece goes to a worker with its share.
    this.carry = [piece.slice(at + 2)];
    return share;
  }

  /** What is left after the last piece. */
  end(): Uint8Array[] {
    const rest = this.carry;
    this.carry = [];
    return rest;
  }
}
