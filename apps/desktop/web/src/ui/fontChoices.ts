// The terminal font choices, and which of them a stored family is.

export const fontChoices: readonly { label: string; value: string }[] = [
  { label: "Menlo", value: "Menlo, Monaco, monospace" },
  { label: "SF Mono", value: "'SF Mono', monospace" },
  { label: "JetBrains Mono", value: "'JetBrains Mono', monospace" },
  { label: "System mono", value: "monospace" },
];

/** The drop-down's value: the family itself when it is a choice, else none ("") so no choice shows. */
export function fontChoiceValue(fontFamily: string): string {
  return fontChoices.some((c) => c.value === fontFamily) ? fontFamily : "";
}
