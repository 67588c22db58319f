// Operations on a workspace's split tree. Trees are never changed in place.
import type { SplitNode, WorkspaceEntry } from "./types";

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

export interface Rect { x: number; y: number; w: number; h: number }
export interface Divider { path: string[]; dir: "row" | "col"; pos: number; region: Rect }

/** Places every leaf of the tree in the unit square, with one divider per split. */
export function layoutTree(root: SplitNode): { leaves: Map<number, Rect>; dividers: Divider[] } {
  const leaves = new Map<number, Rect>();
  const dividers: Divider[] = [];
  const walk = (node: SplitNode, r: Rect, path: string[]) => {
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
