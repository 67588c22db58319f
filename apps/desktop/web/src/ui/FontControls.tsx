// The font family drop-down and the size stepper, bound to the store; the
// side panel and the Settings view show the same controls.
import { pageStore, usePage } from "../store";
import { fontChoices, fontChoiceValue } from "./fontChoices";
import "./fontControls.css";

export function FontFamilySelect() {
  const fontFamily = usePage((s) => s.fontFamily);
  return (
    <select
      className="font-select"
      aria-label="font family"
      value={fontChoiceValue(fontFamily)}
      onChange={(e) => pageStore.getState().setFontFamily(e.target.value)}
    >
      {/* Shown while the stored family is none of the choices. */}
      <option value="" disabled hidden />
      {fontChoices.map((c) => (
        <option key={c.value} value={c.value}>
          {c.label}
        </option>
      ))}
    </select>
  );
}

export function FontSizeStepper() {
  const size = usePage((s) => s.fontSize);
  const { setFontSize } = pageStore.getState();
  return (
    <div className="font-stepper">
      <button type="button" aria-label="smaller font" onClick={() => setFontSize(size - 1)}>
        −
      </button>
      <span className="font-size">{size}</span>
      <button type="button" aria-label="larger font" onClick={() => setFontSize(size + 1)}>
        +
      </button>
    </div>
  );
}

export function FontControls() {
  return (
    <div className="font-controls">
      <FontFamilySelect />
      <FontSizeStepper />
    </div>
  );
}
