import { describe, expect, it } from "vitest";
import { effectiveThemeId, sftpCssVars, terminalTheme, themeCssVars, themes } from "./themes";

const colorKeys = [
  "background",
  "foreground",
  "cursor",
  "selectionBackground",
  "black",
  "red",
  "green",
  "yellow",
  "blue",
  "magenta",
  "cyan",
  "white",
  "brightBlack",
  "brightRed",
  "brightGreen",
  "brightYellow",
  "brightBlue",
  "brightMagenta",
  "brightCyan",
  "brightWhite",
];

describe("theme table", () => {
  it("has 26 rows with unique ids, every colour a #rrggbb value, keys in order", () => {
    expect(themes).toHaveLength(26);
    expect(new Set(themes.map((t) => t.id)).size).toBe(26);
    for (const t of themes) {
      expect(Object.keys(t.theme)).toEqual(colorKeys);
      for (const c of Object.values(t.theme)) expect(c).toMatch(/^#[0-9a-fA-F]{6}$/);
      expect(t.preview.bars).toHaveLength(4);
      expect(t.preview.bg).toBe(t.theme.background);
    }
  });

  it.each([
    ["corvane-dark", "corvane Dark", "#1a1b26"],
    ["dracula", "Dracula", "#282a36"],
    ["material-dark", "Slate Dark", "#263238"],
    ["unknown-theme", "corvane Dark", "#1a1b26"],
    ["", "corvane Dark", "#1a1b26"],
    [undefined, "corvane Dark", "#1a1b26"],
  ])("lookup of %j gives %s", (id, name, bg) => {
    const t = terminalTheme(id);
    expect(t.name).toBe(name);
    expect(t.theme.background).toBe(bg);
  });

  it.each([
    ["corvane-dark", "brightRed", "#ff899d"],
    ["flexoki-light", "white", "#F2F0E5"],
    ["gruvbox-light", "black", "#fbf1c7"],
    ["one-light", "brightYellow", "#e5c07b"],
    ["monokai", "cursor", "#f8f8f0"],
  ] as const)("%s %s is %s", (id, key, colour) => {
    expect(terminalTheme(id).theme[key]).toBe(colour);
  });

  it("preview bars are stored, not derived", () => {
    expect(terminalTheme("homebrew").preview.bars).toEqual(["#00ff00", "#00d900", "#999900", "#00ff00"]);
    expect(terminalTheme("hacker-red").preview.bars).toEqual(["#ff4444", "#66ff66", "#ffb84d", "#ff4444"]);
  });

  it.each([
    [undefined, "corvane-dark", "corvane-dark"],
    ["dracula", "corvane-dark", "dracula"],
  ])("session theme %j over default %s is %s", (own, global, want) => {
    expect(effectiveThemeId(own, global)).toBe(want);
  });
});

describe("derived CSS variables", () => {
  it("derives the alpha variables from the foreground", () => {
    expect(themeCssVars("fsb", { background: "#000000", foreground: "#C0CAF5" })).toEqual({
      "--fsb-bg": "#000000",
      "--fsb-fg": "#C0CAF5",
      "--fsb-dim": "rgba(192, 202, 245, 0.6)",
      "--fsb-border": "rgba(192, 202, 245, 0.18)",
      "--fsb-btn": "rgba(192, 202, 245, 0.08)",
      "--fsb-btn-hover": "rgba(192, 202, 245, 0.15)",
    });
  });

  it.each(["#fff", "c0caf5", "#c0caf5ff", "rgb(1,2,3)"])("foreground %j leaves the alpha variables unset", (fg) => {
    expect(themeCssVars("ftp", { background: "#111111", foreground: fg })).toEqual({
      "--ftp-bg": "#111111",
      "--ftp-fg": fg,
    });
  });

  it.each([[undefined], [""], ["no-such-theme"]])("SFTP theme %j sets no variable", (id) => {
    expect(sftpCssVars(id)).toEqual({});
  });

  it("a known SFTP theme sets the ftp variables", () => {
    expect(sftpCssVars("nord-dark")).toMatchObject({ "--ftp-bg": "#2e3440", "--ftp-fg": "#d8dee9" });
  });
});
