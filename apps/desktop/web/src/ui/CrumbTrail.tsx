// A folder's crumbs on one line. When they do not fit, the first ones give way
// to "…" (the whole path in its tooltip), so the folder shown is always there;
// one that alone is too wide ends in an ellipsis itself.
import { useLayoutEffect, useRef, useState } from "react";
import { FileName } from "./FileName";
import { shownName } from "./fileText";
import "./crumbTrail.css";

export interface Crumb {
  label: string;
  path: string;
}

export interface CrumbTrailProps {
  crumbs: Crumb[];
  onNavigate: (path: string) => void;
  /** The class of the trail, and of each part, separator and crumb button. */
  classes: { trail: string; part: string; sep: string; crumb: string };
  /** Whether a separator goes before the crumb at this index. */
  sepBefore: (index: number, crumb: Crumb) => boolean;
}

/** How many leading crumbs give way so the rest fit `room` after the ellipsis; never the last. */
export function crumbsToHide(widths: number[], ellipsis: number, room: number): number {
  let rest = widths.reduce((a, b) => a + b, 0);
  if (rest <= room) return 0;
  for (let hide = 1; hide < widths.length; hide++) {
    rest -= widths[hide - 1];
    if (ellipsis + rest <= room) return hide;
  }
  return Math.max(0, widths.length - 1);
}

export function CrumbTrail({ crumbs, onNavigate, classes, sepBefore }: CrumbTrailProps) {
  const trail = useRef<HTMLDivElement>(null);
  const [hidden, setHidden] = useState(0);
  const key = crumbs.map((c) => c.path).join("\0");

  // Parts that give way stay laid out unseen, so every width stays known.
  useLayoutEffect(() => {
    const el = trail.current;
    if (!el) return;
    const measure = () => {
      const parts = [...el.querySelectorAll<HTMLElement>(":scope > .crumb-trail-part")];
      const dots = el.querySelector<HTMLElement>(":scope > .crumb-trail-dots");
      // A shrunk crumb's button still has its whole text's width as its scroll width.
      const widths = parts.map((p) =>
        [...p.children].reduce((sum, c) => sum + Math.max(c.getBoundingClientRect().width, c.scrollWidth), 0),
      );
      setHidden(crumbsToHide(widths, dots?.getBoundingClientRect().width ?? 0, el.clientWidth));
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [key]);

  const last = crumbs.length - 1;
  return (
    <div ref={trail} className={`crumb-trail ${classes.trail}`}>
      <span
        className={hidden > 0 ? "crumb-trail-dots" : "crumb-trail-dots crumb-trail-gone"}
        title={shownName(crumbs[last]?.path ?? "")}
      >
        …
      </span>
      {crumbs.map((c, i) => {
        let part = `crumb-trail-part ${classes.part}`;
        if (i < hidden) part += " crumb-trail-gone";
        if (i === last) part += " crumb-trail-last";
        return (
          <span key={c.path} className={part}>
            {sepBefore(i, c) && <span className={classes.sep}>›</span>}
            <button
              type="button"
              className={classes.crumb}
              title={shownName(c.path)}
              onClick={() => onNavigate(c.path)}
            >
              <FileName name={c.label} />
            </button>
          </span>
        );
      })}
    </div>
  );
}
