// How the viewer shows a file, from the extension of its name, and how much
// of it it reads.

export type FileKind = "markdown" | "html" | "pdf" | "csv" | "image" | "text" | "unknown";

/** The text after the last "."; none without a dot or when the only dot starts the name. */
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : null;
}

const textExtensions = new Set(
  (
    "txt log json yaml yml xml c h cpp hpp cc cxx ts tsx js jsx mjs rs py rb go java kt sh bash zsh " +
    "css scss toml ini cfg conf env sql text"
  ).split(" "),
);

const imageTypes: Record<string, string> = {
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  bmp: "image/bmp",
  ico: "image/x-icon",
  svg: "image/svg+xml",
};

export function fileKind(name: string): FileKind {
  const ext = extensionOf(name);
  if (ext === null) return "unknown";
  if (ext === "md" || ext === "markdown") return "markdown";
  if (ext === "html" || ext === "htm") return "html";
  if (ext === "pdf") return "pdf";
  if (ext === "csv") return "csv";
  if (Object.hasOwn(imageTypes, ext)) return "image";
  if (textExtensions.has(ext)) return "text";
  return "unknown";
}

/** The media type of an image's object URL. */
export function imageMediaType(name: string): string {
  const ext = extensionOf(name);
  return ext !== null && Object.hasOwn(imageTypes, ext) ? imageTypes[ext] : "application/octet-stream";
}

export const textReadCap = 2_097_152;
export const mediaReadCap = 31_457_280;
export const headTailReadCap = 262_144;
export const pdfPageLimit = 50;
export const csvEndRows = 100;
export const zeroProbeBytes = 8192;
