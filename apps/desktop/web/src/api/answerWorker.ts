// The worker that parses large answers (answerParse.ts).
import { piecesOf, type ParseJob, type Piece } from "./answerParse";

const scope = self as unknown as {
  onmessage: ((e: { data: ParseJob }) => void) | null;
  postMessage(piece: Piece): void;
};

scope.onmessage = (e) => {
  for (const piece of piecesOf(e.data)) scope.postMessage(piece);
};
