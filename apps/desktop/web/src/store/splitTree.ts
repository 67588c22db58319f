// Operations on a workspace's split tree. Trees are never changed in place.
import type { PaneZone, SplitNode, WorkspaceEntry } from "./types";

export const maxWorkspaceSessions = 4;
export const minSplitRatio = 0.2;
export const maxSplitRatio = 0.8;

export type SplitPath = readonly ("a" | "b")[];

export function clampRatio(ratio: number): number {
  return Math.min(maxSplitRatio, Math.max(minSplitRatio, ratio));
}

const leaf = (sessionId: number): SplitNode => ({ kind: "leaf", sessionId });

/** Two leaves side by side (or stacked for top and bottom); the new one goes first for left and top. */
export function makeSplit(zone: PaneZone, target: number, added: number): SplitNode {
  const dir = zone === "top" || zone === "bottom" ? "col" : "row";
  const first = zone === "left" || zone === "top";
  return { kind: "split", dir, ratio: 0.5, a: leaf(first ? added : target), b: leaf(first ? target : added) };
}

/** The tree with the target's leaf replaced by a split of the target and the new session. */
export function splitLeaf(node: SplitNode, target: number, added: number, zone: PaneZone): SplitNode {
  if (node.kind === "leaf") return node.sessionId === target ? makeSplit(zone, target, added) : node;
  const a = splitLeaf(node.a, target, added, zone);
  const b = splitLeaf(node.b, target, added, zone);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

/** The tree with the ratio of the split at the path set (clamped); unchanged when the path does not end at a split. */
export function setRatioAt(node: SplitNode, path: SplitPath, ratio: number): SplitNode {
  if (node.kind === "leaf") return node;
  if (path.length === 0) {
    const r = clampRatio(ratio);
    return r === node.ratio ? node : { ...node, ratio: r };
  }
  const [step, ...rest] = path;
  const child = setRatioAt(node[step], rest, ratio);
  return child === node[step] ? node : { ...node, [step]: child };
}

export function leafIds(node: SplitNode): number[] {
  return node.kind === "leaf" ? [node.sessionId] : [...leafIds(node.a), ...leafIds(node.b)];
}

/** The tree without that leaf (its sibling takes the parent's place); null when nothing is left. */
export function removeLeaf(node: SplitNode, id: number): SplitNode | null {
  if (node.kind === "leaf") return node.sessionId === id ? null : node;
  const a = removeLeaf(node.a, id);
  const b = removeLeaf(node.b, id);
  if (a === null) return b;
  if (b === null) return a;
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

export function replaceLeafId(node: SplitNode, from: number, to: number): SplitNode {
  if (node.kind === "leaf") return node.sessionId === from ? { kind: "leaf", sessionId: to } : node;
  const a = replaceLeafId(node.a, from, to);
  const b = replaceLeafId(node.b, from, to);
  return a === node.a && b === node.b ? node : { ...node, a, b };
}

/** Removes the session from every workspace but the excepted one; a workspace left with one session dissolves. */
export function dropFromWorkspaces(
  workspaces: readonly WorkspaceEntry[],
  id: number,
  except: number | null = null,
): WorkspaceEntry[] {
  const out: WorkspaceEntry[] = [];
  for (const ws of workspaces) {
    if (ws.id === except) {
      out.push(ws);
      continue;
    }
    const root = removeLeaf(ws.root, id);
    if (root === ws.root) out.push(ws);
    else if (root !== null && root.kind === "split") out.push({ ...ws, root });
  }
  return out;
}

export function workspaceOf(workspaces: readonly WorkspaceEntry[], id: number): WorkspaceEntry | undefined {
  return workspaces.find((ws) => leafIds(ws.root).includes(id));
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
export interface Divider {
  path: SplitPath;
  dir: "row" | "col";
  pos: number;
  region: Rect;
}

/** Places every leaf of the tree in the unit square, with one divider per split. */
export function layoutTree(root: SplitNode): { leaves: Map<number, Rect>; dividers: Divider[] } {
  const leaves = new Map<number, Rect>();
  const dividers: Divider[] = [];
  const walk = (node: SplitNode, r: Rect, path: SplitPath) => {
    if (node.kind === "leaf") {
      leaves.set(node.sessionId, r);
      return;
    }
    if (node.dir === "row") {
      const w = r.w * node.ratio;
      dividers.push({ path, dir: "row", pos: r.x + w, region: r });
      walk(node.a, { x: r.x, y: r.y, w, h: r.h }, [...path, "a"]);
      walk(node.b, { x: r.x + w, y: r.y, w: r.w - w, h: r.h }, [...path, "b"]);
    } else {
      const h = r.h * node.ratio;
      dividers.push({ path, dir: "col", pos: r.y + h, region: r });
      walk(node.a, { x: r.x, y: r.y, w: r.w, h }, [...path, "a"]);
      walk(node.b, { x: r.x, y: r.y + h, w: r.w, h: r.h - h }, [...path, "b"]);
    }
  };
  walk(root, { x: 0, y: 0, w: 1, h: 1 }, []);
  return { leaves, dividers };
}
