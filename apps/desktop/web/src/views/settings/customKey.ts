// The custom-key form of the Settings view: when it may add, and what.
import { expandKeySeq } from "../../ui/onScreenKeys";

/** A blank label or an empty content adds nothing; content of spaces only counts. */
export function canAddCustomKey(label: string, content: string): boolean {
  return label.trim() !== "" && content !== "";
}

/** The key to add: the label trimmed, the content encoded; null when nothing is to be added. */
export function customKeyToAdd(
  label: string,
  content: string,
  appendEnter: boolean,
): { label: string; seq: string } | null {
  if (!canAddCustomKey(label, content)) return null;
  return { label: label.trim(), seq: expandKeySeq(content, appendEnter) };
}
