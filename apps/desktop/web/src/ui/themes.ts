// The fixed table of terminal and file-browser themes. The first row is the
// default; lookups of unknown ids fall back to it.

export interface TerminalColors {
  background: string;
  foreground: string;
  cursor: string;
  selectionBackground: string;
  black: string;
  red: string;
  green: string;
  yellow: string;
  blue: string;
  magenta: string;
  cyan: string;
  white: string;
  brightBlack: string;
  brightRed: string;
  brightGreen: string;
  brightYellow: string;
  brightBlue: string;
  brightMagenta: string;
  brightCyan: string;
  brightWhite: string;
}

export interface ThemeRecord {
  id: string;
  name: string;
  preview: { bg: string; bars: readonly string[] };
  theme: TerminalColors;
}

function makeTheme(
  id: string,
  name: string,
  base: [background: string, foreground: string, cursor: string, selection: string],
  normal: string,
  bright: string,
  bars: string,
): ThemeRecord {
  const [background, foreground, cursor, selectionBackground] = base;
  const [black, red, green, yellow, blue, magenta, cyan, white] = normal.split(" ");
  const [brightBlack, brightRed, brightGreen, brightYellow, brightBlue, brightMagenta, brightCyan, brightWhite] =
    bright.split(" ");
  const theme: TerminalColors = {
    background,
    foreground,
    cursor,
    selectionBackground,
    black,
    red,
    green,
    yellow,
    blue,
    magenta,
    cyan,
    white,
    brightBlack,
    brightRed,
    brightGreen,
    brightYellow,
    brightBlue,
    brightMagenta,
    brightCyan,
    brightWhite,
  };
  return { id, name, preview: { bg: background || "#000", bars: bars.split(" ") }, theme };
}

export const themes: readonly ThemeRecord[] = [
  makeTheme(
    "corvane-dark",
    "corvane Dark",
    ["#1a1b26", "#c0caf5", "#c0caf5", "#283457"],
    "#15161e #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #a9b1d6",
    "#565f89 #ff899d #9fe044 #faba4a #8db0ff #c7a9ff #a4daff #c0caf5",
    "#c0caf5 #9ece6a #7aa2f7 #c0caf5",
  ),
  makeTheme(
    "corvane-light",
    "corvane Light",
    ["#f5f5f5", "#1f2430", "#1f2430", "#d3dfff"],
    "#1f2430 #dc2626 #16a34a #b45309 #2563eb #9333ea #0891b2 #e5e7eb",
    "#6b7280 #ef4444 #22c55e #d97706 #3b82f6 #a855f7 #06b6d4 #ffffff",
    "#1f2430 #16a34a #2563eb #1f2430",
  ),
  makeTheme(
    "flexoki-dark",
    "Flexoki Dark",
    ["#100F0F", "#CECDC3", "#CECDC3", "#343331"],
    "#100F0F #D14D41 #879A39 #D0A215 #4385BE #CE5D97 #3AA99F #CECDC3",
    "#575653 #E8705F #A0AF54 #DFB431 #66A0C8 #E47DA8 #5ABDAC #F2F0E5",
    "#CECDC3 #879A39 #4385BE #CECDC3",
  ),
  makeTheme(
    "flexoki-light",
    "Flexoki Light",
    ["#FFFCF0", "#100F0F", "#100F0F", "#E6E4D9"],
    "#100F0F #AF3029 #66800B #AD8301 #205EA6 #A02F6F #24837B #F2F0E5",
    "#878580 #942822 #536907 #8E6B01 #1A4F8C #87285E #1C6C66 #FFFCF0",
    "#100F0F #66800B #205EA6 #100F0F",
  ),
  makeTheme(
    "kanagawa-wave",
    "Kanagawa Wave",
    ["#1F1F28", "#DCD7BA", "#DCD7BA", "#2D4F67"],
    "#16161D #C34043 #76946A #C0A36E #7E9CD8 #957FB8 #6A9589 #C8C093",
    "#727169 #E82424 #98BB6C #E6C384 #7FB4CA #938AA9 #7AA89F #DCD7BA",
    "#DCD7BA #76946A #7E9CD8 #DCD7BA",
  ),
  makeTheme(
    "kanagawa-dragon",
    "Kanagawa Dragon",
    ["#181616", "#c5c9c5", "#c5c9c5", "#282727"],
    "#0d0c0c #c4746e #87a987 #c4b28a #8ba4b0 #a292a3 #8ea4a2 #a6a69c",
    "#625e5a #c4746e #87a987 #c4b28a #8ba4b0 #a292a3 #8ea4a2 #c5c9c5",
    "#c5c9c5 #87a987 #8ba4b0 #c5c9c5",
  ),
  makeTheme(
    "kanagawa-lotus",
    "Kanagawa Lotus",
    ["#f2ecbc", "#545464", "#545464", "#e7dba0"],
    "#43436c #c84053 #6f894e #77713f #4d699b #624c83 #597b75 #dcd5ac",
    "#716e61 #d7474b #6e915f #836f4a #5d57a3 #766b90 #5e857a #545464",
    "#545464 #6f894e #4d699b #545464",
  ),
  makeTheme(
    "hacker-green",
    "Hacker Green",
    ["#050805", "#33ff33", "#33ff33", "#143314"],
    "#050805 #ff5555 #33ff33 #b8ff29 #00d68f #7dffcb #00ffcc #ccffcc",
    "#1f4d1f #ff8080 #66ff66 #d0ff66 #4dffbe #a6ffdd #66ffe0 #e6ffe6",
    "#33ff33 #33ff33 #00d68f #33ff33",
  ),
  makeTheme(
    "hacker-blue",
    "Hacker Blue",
    ["#071021", "#4fc3ff", "#4fc3ff", "#102a4d"],
    "#071021 #ff5252 #69f0ae #ffd740 #4fc3ff #7c9dff #40c4ff #e1f5fe",
    "#1c3a5e #ff8a80 #b9f6ca #ffe57f #80d8ff #b388ff #84ffff #ffffff",
    "#4fc3ff #69f0ae #4fc3ff #4fc3ff",
  ),
  makeTheme(
    "hacker-red",
    "Hacker Red",
    ["#0a0505", "#ff4444", "#ff4444", "#331414"],
    "#0a0505 #ff4444 #66ff66 #ffb84d #ff8a80 #ff6e6e #ff9e80 #ffd6d6",
    "#4d1f1f #ff6666 #99ff99 #ffcc80 #ffab91 #ff8a80 #ffccbc #ffe6e6",
    "#ff4444 #66ff66 #ffb84d #ff4444",
  ),
  makeTheme(
    "dracula",
    "Dracula",
    ["#282a36", "#f8f8f2", "#f8f8f2", "#44475a"],
    "#21222c #ff5555 #50fa7b #f1fa8c #bd93f9 #ff79c6 #8be9fd #f8f8f2",
    "#6272a4 #ff6e6e #69ff94 #ffffa5 #d6acff #ff92df #a4ffff #ffffff",
    "#f8f8f2 #50fa7b #bd93f9 #f8f8f2",
  ),
  makeTheme(
    "monokai",
    "Jungle Night",
    ["#272822", "#f8f8f2", "#f8f8f0", "#49483e"],
    "#272822 #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f8f8f2",
    "#75715e #f92672 #a6e22e #f4bf75 #66d9ef #ae81ff #a1efe4 #f9f8f5",
    "#f8f8f2 #a6e22e #66d9ef #f8f8f2",
  ),
  makeTheme(
    "solarized-dark",
    "Solarized Dark",
    ["#002b36", "#839496", "#93a1a1", "#073642"],
    "#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5",
    "#002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3",
    "#839496 #859900 #268bd2 #839496",
  ),
  makeTheme(
    "solarized-light",
    "Solarized Light",
    ["#fdf6e3", "#657b83", "#586e75", "#eee8d5"],
    "#073642 #dc322f #859900 #b58900 #268bd2 #d33682 #2aa198 #eee8d5",
    "#002b36 #cb4b16 #586e75 #657b83 #839496 #6c71c4 #93a1a1 #fdf6e3",
    "#657b83 #859900 #268bd2 #657b83",
  ),
  makeTheme(
    "nord-dark",
    "Nord Dark",
    ["#2e3440", "#d8dee9", "#d8dee9", "#434c5e"],
    "#3b4252 #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #88c0d0 #e5e9f0",
    "#4c566a #bf616a #a3be8c #ebcb8b #81a1c1 #b48ead #8fbcbb #eceff4",
    "#d8dee9 #a3be8c #81a1c1 #d8dee9",
  ),
  makeTheme(
    "gruvbox-dark",
    "Gruvbox Dark",
    ["#282828", "#ebdbb2", "#ebdbb2", "#504945"],
    "#282828 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #a89984",
    "#928374 #fb4934 #b8bb26 #fabd2f #83a598 #d3869b #8ec07c #ebdbb2",
    "#ebdbb2 #b8bb26 #83a598 #ebdbb2",
  ),
  makeTheme(
    "gruvbox-light",
    "Gruvbox Light",
    ["#fbf1c7", "#3c3836", "#3c3836", "#d5c4a1"],
    "#fbf1c7 #cc241d #98971a #d79921 #458588 #b16286 #689d6a #7c6f64",
    "#928374 #9d0006 #79740e #b57614 #076678 #8f3f71 #427b58 #3c3836",
    "#3c3836 #79740e #076678 #3c3836",
  ),
  makeTheme(
    "tokyo-night",
    "Tokyo Night",
    ["#1a1b26", "#c0caf5", "#c0caf5", "#283457"],
    "#15161e #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #a9b1d6",
    "#414868 #f7768e #9ece6a #e0af68 #7aa2f7 #bb9af7 #7dcfff #c0caf5",
    "#c0caf5 #9ece6a #7aa2f7 #c0caf5",
  ),
  makeTheme(
    "tokyo-day",
    "Tokyo Day",
    ["#e1e2e7", "#3760bf", "#3760bf", "#b6bfe2"],
    "#e9e9ed #f52a65 #587539 #8c6c3e #2e7de9 #9854f1 #007197 #6172b0",
    "#a1a6c5 #f52a65 #587539 #8c6c3e #2e7de9 #9854f1 #007197 #3760bf",
    "#3760bf #587539 #2e7de9 #3760bf",
  ),
  makeTheme(
    "catppuccin-mocha",
    "Catppuccin Mocha",
    ["#1e1e2e", "#cdd6f4", "#f5e0dc", "#585b70"],
    "#45475a #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #bac2de",
    "#585b70 #f38ba8 #a6e3a1 #f9e2af #89b4fa #f5c2e7 #94e2d5 #a6adc8",
    "#cdd6f4 #a6e3a1 #89b4fa #cdd6f4",
  ),
  makeTheme(
    "catppuccin-latte",
    "Catppuccin Latte",
    ["#eff1f5", "#4c4f69", "#dc8a78", "#acb0be"],
    "#bcc0cc #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #5c5f77",
    "#acb0be #d20f39 #40a02b #df8e1d #1e66f5 #ea76cb #179299 #6c6f85",
    "#4c4f69 #40a02b #1e66f5 #4c4f69",
  ),
  makeTheme(
    "one-dark",
    "One Dark",
    ["#282c34", "#abb2bf", "#528bff", "#3e4451"],
    "#282c34 #e06c75 #98c379 #d19a66 #61afef #c678dd #56b6c2 #abb2bf",
    "#5c6370 #e06c75 #98c379 #d19a66 #61afef #c678dd #56b6c2 #ffffff",
    "#abb2bf #98c379 #61afef #abb2bf",
  ),
  makeTheme(
    "one-light",
    "One Light",
    ["#fafafa", "#383a42", "#526fff", "#e5e5e6"],
    "#383a42 #e45649 #50a14f #c18401 #0184bc #a626a4 #0997b3 #fafafa",
    "#4f525e #df6c75 #98c379 #e5c07b #61afef #c678dd #56b6c5 #ffffff",
    "#383a42 #50a14f #0184bc #383a42",
  ),
  makeTheme(
    "homebrew",
    "Terminal Green",
    ["#000000", "#00ff00", "#00ff00", "#083808"],
    "#000000 #990000 #00a600 #999900 #0000b2 #b200b2 #00a6b2 #bfbfbf",
    "#666666 #e50000 #00d900 #e5e500 #0000ff #e500e5 #00e5e5 #e5e5e5",
    "#00ff00 #00d900 #999900 #00ff00",
  ),
  makeTheme(
    "pro",
    "Pro",
    ["#000000", "#f2f2f2", "#4d4d4d", "#414141"],
    "#000000 #990000 #00a600 #999900 #0000b2 #b200b2 #00a6b2 #bfbfbf",
    "#666666 #e50000 #00d900 #e5e500 #0000ff #e500e5 #00e5e5 #e5e5e5",
    "#f2f2f2 #00a600 #0000b2 #f2f2f2",
  ),
  makeTheme(
    "material-dark",
    "Slate Dark",
    ["#263238", "#eeffff", "#ffcc00", "#314549"],
    "#546e7a #ff5370 #c3e88d #ffcb6b #82aaff #f07178 #89ddff #eeffff",
    "#546e7a #ff5370 #c3e88d #ffcb6b #82aaff #f07178 #89ddff #ffffff",
    "#eeffff #c3e88d #82aaff #eeffff",
  ),
];

/** The row with that id, or the first row for an unknown, empty or missing id. */
export function terminalTheme(id: string | undefined | null): ThemeRecord {
  return findTheme(id) ?? themes[0];
}

/** The row with that id, or undefined (no fallback). */
export function findTheme(id: string | undefined | null): ThemeRecord | undefined {
  return id ? themes.find((t) => t.id === id) : undefined;
}

/** The theme a session's terminal shows: its own override, else the global default. */
export function effectiveThemeId(sessionThemeId: string | undefined, terminalThemeId: string): string {
  return sessionThemeId ?? terminalThemeId;
}

/** Parses "#rrggbb" (either case); null for anything else. */
export function parseHexColor(text: string): [number, number, number] | null {
  const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(text);
  if (!m) return null;
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

/**
 * CSS variables for a surface coloured by a theme (prefix "fsb" for the files
 * sidebar, "ftp" for the SFTP view). The alpha variables are left out when the
 * foreground does not parse.
 */
export function themeCssVars(
  prefix: string,
  colors: { background: string; foreground: string },
): Record<string, string> {
  const vars: Record<string, string> = {
    [`--${prefix}-bg`]: colors.background,
    [`--${prefix}-fg`]: colors.foreground,
  };
  const rgb = parseHexColor(colors.foreground);
  if (rgb) {
    const rgba = (alpha: number) => `rgba(${rgb[0]}, ${rgb[1]}, ${rgb[2]}, ${alpha})`;
    vars[`--${prefix}-dim`] = rgba(0.6);
    vars[`--${prefix}-border`] = rgba(0.18);
    vars[`--${prefix}-btn`] = rgba(0.08);
    vars[`--${prefix}-btn-hover`] = rgba(0.15);
  }
  return vars;
}

/** The SFTP view's variables: none unless the id names a row with both colours. */
export function sftpCssVars(sftpThemeId: string | undefined): Record<string, string> {
  const row = findTheme(sftpThemeId);
  if (!row || !row.theme.background || !row.theme.foreground) return {};
  return themeCssVars("ftp", row.theme);
}
