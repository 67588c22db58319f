// Small valid files the viewer is shown: a PNG of one colour and a PDF of
// plain pages, made here rather than kept as binaries.
import zlib from "node:zlib";

/**
 * @param {string} type
 * @param {Buffer} data
 */
function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(body));
  return Buffer.concat([length, body, crc]);
}

/**
 * An RGB PNG of width × height pixels in one colour; `level` 0 stores the
 * pixels as they are (a large file of a small picture).
 * @param {number} width
 * @param {number} height
 * @param {[number, number, number]} rgb
 * @param {number} [level]
 */
export function pngBytes(width, height, rgb, level = zlib.constants.Z_DEFAULT_COMPRESSION) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB, deflate, no filter, no interlace
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(width * 3).map((_, i) => rgb[i % 3])]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", zlib.deflateSync(pixels, { level })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

/**
 * A PDF of `pages` A6 pages, each with a filled box whose height tells the page.
 * @param {number} pages
 */
export function pdfBytes(pages) {
  /** @type {string[]} */
  const objects = [];
  const kids = [];
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  for (let i = 0; i < pages; i++) {
    const page = 3 + i * 2;
    const content = `0.2 0.4 0.8 rg 20 ${380 - (i % 300)} 250 ${20 + (i % 300)} re f`;
    kids.push(`${page} 0 R`);
    objects[page] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 298 420] /Contents ${page + 1} 0 R >>`;
    objects[page + 1] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
  }
  objects[2] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${pages} >>`;
  let text = "%PDF-1.4\n";
  const offsets = [0];
  for (let n = 1; n < objects.length; n++) {
    offsets[n] = text.length;
    text += `${n} 0 obj\n${objects[n]}\nendobj\n`;
  }
  const xref = text.length;
  text += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let n = 1; n < objects.length; n++) text += `${String(offsets[n]).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(text, "latin1");
}
