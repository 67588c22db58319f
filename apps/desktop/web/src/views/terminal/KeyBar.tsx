// The on-screen keys as a bar below the terminal: one row of groups with a
// separator between them, scrolling sideways when it is too long.
import { Fragment } from "react";
import { usePage } from "../../store";
import { KeyButton, keyItemKey } from "./KeyButton";
import { barGroups } from "./keyLayout";
import "./onScreenKeys.css";

export function KeyBar() {
  const activeId = usePage((s) => s.activeId);
  const kbdKeys = usePage((s) => s.kbdKeys);
  const custom = usePage((s) => s.kbdCustom);
  if (activeId === null) return null;
  return (
    <div className="key-bar">
      {barGroups(kbdKeys, custom).map((group, i) => (
        <Fragment key={i}>
          {i > 0 && <span className="key-sep" />}
          <div className="key-group">
            {group.map((item) => (
              <KeyButton key={keyItemKey(item)} item={item} />
            ))}
          </div>
        </Fragment>
      ))}
    </div>
  );
}
