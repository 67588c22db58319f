// Back, Forward, the crumbs of the shown directory, Refresh, and a typed path.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { CrumbTrail } from "../../ui/CrumbTrail";
import { ChevronLeftIcon, ChevronRightIcon, EditIcon, RefreshIcon } from "../../ui/icons";
import type { PaneListing } from "./paneModel";
import { crumbsOf } from "./sftpRules";

const sftpCrumbClasses = { trail: "crumbs", part: "crumb-part", sep: "crumb-sep", crumb: "crumb" };

export interface PathBarProps {
  listing: PaneListing;
  root: string | null;
  onNavigate: (path: string) => void;
  onBack: () => void;
  onForward: () => void;
  onRefresh: () => void;
  /** Answers whether the input may close. */
  onTyped: (text: string) => Promise<boolean>;
}

function TypedPath({
  initial,
  onDone,
  onTyped,
}: {
  initial: string;
  onDone: () => void;
  onTyped: PathBarProps["onTyped"];
}) {
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLInputElement>(null);
  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (await onTyped(text)) onDone();
  };
  return (
    <form className="path-form" onSubmit={(e) => void submit(e)}>
      <input
        ref={ref}
        type="text"
        placeholder="Enter path…"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={onDone}
        onKeyDown={(e) => {
          if (e.key === "Escape") onDone();
        }}
      />
    </form>
  );
}

export function PathBar({ listing, root, onNavigate, onBack, onForward, onRefresh, onTyped }: PathBarProps) {
  const [typing, setTyping] = useState(false);
  if (typing) return <TypedPath initial={listing.cwd ?? ""} onDone={() => setTyping(false)} onTyped={onTyped} />;
  const crumbs = crumbsOf(listing.cwd, root);
  return (
    <div className="path-bar">
      <button type="button" className="icon-btn" title="Back" disabled={listing.back.length === 0} onClick={onBack}>
        <ChevronLeftIcon />
      </button>
      <button
        type="button"
        className="icon-btn"
        title="Forward"
        disabled={listing.forward.length === 0}
        onClick={onForward}
      >
        <ChevronRightIcon />
      </button>
      <CrumbTrail
        crumbs={crumbs}
        onNavigate={onNavigate}
        classes={sftpCrumbClasses}
        sepBefore={(_i, c) => c.path !== "/"}
      />
      <button type="button" className="icon-btn" title="Refresh" onClick={onRefresh}>
        <RefreshIcon />
      </button>
      <button type="button" className="icon-btn" title="Type a path" onClick={() => setTyping(true)}>
        <EditIcon />
      </button>
    </div>
  );
}
