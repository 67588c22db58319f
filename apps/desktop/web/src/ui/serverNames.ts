// A name that a server lists is joined to a folder the user chose (a local
// one, or one on another server). A hostile server could list "../.bashrc" or
// "a/b" to write outside that folder, so such a join takes plain names only.
// The back end's tree download applies the same rule to the same table of
// cases (corvane-core/tests/data/plain_names.json).

/** null for a plain name; else the text that refuses it. */
export function refusedServerName(name: string): string | null {
  const plain = name !== "" && name !== "." && name !== ".." && !/[/\\\0]/.test(name);
  return plain ? null : `refused file name from server: ${JSON.stringify(name)}`;
}
