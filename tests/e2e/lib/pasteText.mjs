// Texts the paste suite and the paste benchmark put on the clipboard: only
// characters a terminal takes as they are.

/**
 * `lines` lines of 99 printable characters and a line feed, each line its own.
 * @param {number} lines
 */
export function pasteLines(lines) {
  const alphabet = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789,.;:!?";
  const parts = [];
  for (let i = 0; i < lines; i++) {
    let line = `${i}:`;
    while (line.length < 99) line += alphabet[(line.length * 7 + i) % alphabet.length];
    parts.push(line, "\n");
  }
  return parts.join("");
}

/**
 * `size` printable characters, none of which a terminal treats as a control.
 * @param {number} size
 */
export function pasteBytes(size) {
  const chars = [];
  for (let i = 0; i < size; i++) chars.push(String.fromCharCode(33 + ((i * 31 + (i >> 11)) % 94)));
  return chars.join("");
}
