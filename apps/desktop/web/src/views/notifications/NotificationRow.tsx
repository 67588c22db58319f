// One row of the inbox. On desktop it has a delete button that asks for a
// second click; on a touch device it lies over a delete area and is swiped
// left to reveal it.
import { useRef, useState, type KeyboardEvent, type TouchEvent } from "react";
import type { NotificationDto } from "../../api";
import { FileIcon, MessageIcon, TrashIcon } from "../../ui/icons";
import { isUnread, relativeTime } from "./notificationRules";
import { endSwipe, moveSwipe, startSwipe, type SwipeGesture } from "./swipe";

export function KindIcon({ kind, size }: { kind: string; size?: number }) {
  return kind === "sftp" ? <FileIcon size={size} /> : <MessageIcon size={size} />;
}

export interface RowProps {
  note: NotificationDto;
  /** The clock the row's age is told against. */
  now: number;
  /** The delete control waits for its confirming click. */
  armed: boolean;
  onOpen: () => void;
  /** The first click arms, the second deletes. */
  onDelete: () => void;
  /** On touch devices: rows swipe instead of showing a delete button. */
  touch: boolean;
  /** Whether this row is swiped open, and telling the list that it opened or closed. */
  swipedOpen: boolean;
  onSwipe: (open: boolean) => void;
}

function RowBody({ note, now }: { note: NotificationDto; now: number }) {
  return (
    <>
      <span className="notif-icon">
        <KindIcon kind={note.kind} />
      </span>
      <span className="notif-text">
        <span className="notif-title">{note.title}</span>
        {note.body !== "" && <span className="notif-body">{note.body}</span>}
      </span>
      <span className="notif-time">{relativeTime(note.created_at, now)}</span>
      {isUnread(note) && <span className="notif-dot" />}
    </>
  );
}

export function NotificationRow({ note, now, armed, onOpen, onDelete, touch, swipedOpen, onSwipe }: RowProps) {
  const classes = isUnread(note) ? "notif-row unread" : "notif-row";
  const open = {
    role: "button",
    tabIndex: 0,
    onKeyDown: (e: KeyboardEvent) => {
      if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
      e.preventDefault();
      onOpen();
    },
  };
  if (touch) return <SwipeRow {...{ note, now, armed, onOpen, onDelete, swipedOpen, onSwipe, classes, open }} />;
  return (
    <div className={classes} {...open} onClick={onOpen}>
      <RowBody note={note} now={now} />
      <button
        type="button"
        className={armed ? "notif-delete confirm" : "notif-delete"}
        title={armed ? "click again to confirm" : "delete"}
        data-wide="sure?"
        onClick={(e) => {
          e.stopPropagation();
          onDelete();
        }}
      >
        {armed ? "sure?" : <TrashIcon size={14} />}
      </button>
    </div>
  );
}

interface SwipeRowProps extends Omit<RowProps, "touch"> {
  classes: string;
  open: { role: string; tabIndex: number; onKeyDown: (e: KeyboardEvent) => void };
}

function SwipeRow({ note, now, armed, onOpen, onDelete, swipedOpen, onSwipe, classes, open }: SwipeRowProps) {
  const gesture = useRef<SwipeGesture | null>(null);
  // A touch that ended without opening the row keeps the click it makes from opening it.
  const swallowClick = useRef(false);
  const [drag, setDrag] = useState<number | null>(null);

  const point = (e: TouchEvent) => e.touches[0] ?? e.changedTouches[0];
  const onTouchStart = (e: TouchEvent) => {
    const p = point(e);
    swallowClick.current = false;
    gesture.current = startSwipe(p.clientX, p.clientY, swipedOpen);
    onSwipe(swipedOpen);
  };
  const onTouchMove = (e: TouchEvent) => {
    const g = gesture.current;
    if (!g) return;
    const p = point(e);
    const next = moveSwipe(g, p.clientX, p.clientY);
    gesture.current = next;
    if (next.phase === "horizontal") setDrag(next.offset);
  };
  const onTouchEnd = (e: TouchEvent) => {
    const g = gesture.current;
    gesture.current = null;
    setDrag(null);
    if (!g) return;
    const end = endSwipe(g);
    onSwipe(end.open);
    if (!end.opensRow) {
      swallowClick.current = true;
      if (e.cancelable) e.preventDefault();
    }
  };

  const offset = drag ?? (swipedOpen ? 80 : 0);
  return (
    <div className="notif-swipe">
      <button
        type="button"
        className={armed ? "notif-swipe-delete confirm" : "notif-swipe-delete"}
        tabIndex={swipedOpen ? 0 : -1}
        onClick={onDelete}
      >
        {armed ? "sure?" : <TrashIcon size={18} />}
      </button>
      <div
        className={classes}
        {...open}
        style={{ transform: `translateX(${-offset}px)`, transition: drag === null ? undefined : "none" }}
        onTouchStart={onTouchStart}
        onTouchMove={onTouchMove}
        onTouchEnd={onTouchEnd}
        onTouchCancel={() => {
          gesture.current = null;
          setDrag(null);
        }}
        onClick={() => {
          if (swallowClick.current) swallowClick.current = false;
          else onOpen();
        }}
      >
        <RowBody note={note} now={now} />
      </div>
    </div>
  );
}
