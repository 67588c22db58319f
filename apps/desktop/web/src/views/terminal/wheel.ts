// In "ignore" mode a full-screen program that did not ask for mouse reports
// gets no wheel events: the widget would turn them into cursor keys.
import type { TuiWheelMode } from "../../store/settings";

export function dropsWheel(mode: TuiWheelMode, bufferType: "normal" | "alternate", mouseTracking: string): boolean {
  return mode === "ignore" && bufferType === "alternate" && mouseTracking === "none";
}
