// Which of xterm.js's renderers draws the terminal. Measured on this
// project's machines: with a software rasterizer (headless Chromium's
// SwiftShader) the WebGL renderer takes a flood at about a sixth of the DOM
// renderer's rate, while in the desktop window it is at least as fast. So
// WebGL wherever the engine offers WebGL 2, unless its GL names a software
// rasterizer; the DOM renderer otherwise, and after a lost GPU context.

const softwareGl = /swiftshader|llvmpipe|softpipe|lavapipe|software/i;

/** Whether WebGL pays off on a GL that reports `rendererName` (null: not told). */
export function webglPaysOff(rendererName: string | null): boolean {
  return rendererName === null || !softwareGl.test(rendererName);
}

let known: boolean | undefined;

/** Asked once per page: WebGL 2 is there, and not on a software rasterizer. */
export function webglWanted(): boolean {
  if (known === undefined) known = probe();
  return known;
}

function probe(): boolean {
  const gl = document.createElement("canvas").getContext("webgl2");
  if (!gl) return false;
  const info = gl.getExtension("WEBGL_debug_renderer_info");
  const name = info ? (gl.getParameter(info.UNMASKED_RENDERER_WEBGL) as unknown) : null;
  gl.getExtension("WEBGL_lose_context")?.loseContext();
  return webglPaysOff(typeof name === "string" ? name : null);
}
