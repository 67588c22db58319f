// A row of tabs that may hold more than its width: it scrolls sideways (the
// vertical wheel too), keeps the selected tab in sight, and, while some tabs
// are out of sight, offers a button whose menu lists every tab.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { ChevronDownIcon } from "./icons";
import { PopupMenu, type MenuItem } from "./PopupMenu";
import "./tabScroller.css";

/** Pixels a wheel step given in lines or pages scrolls. */
const lineStepPx = 16;

export interface TabScrollerProps {
  /** Every tab as the overflow menu lists it: choosing one selects it. */
  menuItems: MenuItem[];
  /** Changes whenever another tab becomes the selected one, which is then scrolled into sight. */
  selectedKey: unknown;
  children: ReactNode;
}

export function TabScroller({ menuItems, selectedKey, children }: TabScrollerProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const [overflows, setOverflows] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);

  // Measured whenever the tabs change (they come, go and change titles) and on every change of size.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el) setOverflows(el.scrollWidth > el.clientWidth + 1);
  }, [children]);
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setOverflows(el.scrollWidth > el.clientWidth + 1);
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    const wheel = (e: WheelEvent) => {
      if (Math.abs(e.deltaY) <= Math.abs(e.deltaX) || el.scrollWidth <= el.clientWidth) return;
      e.preventDefault();
      const step =
        e.deltaMode === WheelEvent.DOM_DELTA_PIXEL
          ? 1
          : e.deltaMode === WheelEvent.DOM_DELTA_LINE
            ? lineStepPx
            : el.clientWidth;
      el.scrollLeft += e.deltaY * step;
    };
    el.addEventListener("wheel", wheel, { passive: false });
    return () => {
      observer.disconnect();
      el.removeEventListener("wheel", wheel);
    };
  }, []);

  useEffect(() => {
    scroller.current?.querySelector(".selected")?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [selectedKey]);

  return (
    <>
      <div ref={scroller} className="tab-scroll">
        {children}
      </div>
      {overflows && (
        <button
          ref={button}
          type="button"
          className={menuOpen ? "icon-btn tab-overflow active" : "icon-btn tab-overflow"}
          title="All tabs"
          aria-label="All tabs"
          onClick={() => setMenuOpen(!menuOpen)}
        >
          <ChevronDownIcon />
        </button>
      )}
      {overflows && menuOpen && (
        <PopupMenu
          anchor={() => button.current!.getBoundingClientRect()}
          items={menuItems}
          toggle={button}
          onClose={() => setMenuOpen(false)}
        />
      )}
    </>
  );
}
