// The worker that parses large answers (answerParse.ts); a listing is put in
// the order the panes keep it in. Several such workers may each parse a share
// of one listing: the lead hears the others' sorted shares through the page.
import { folderThenName } from "./nameOrder";
import { transferOf, WorkerJobs, type ParseJob, type Piece } from "./answerParse";

const scope = self as unknown as {
  onmessage: ((e: { data: ParseJob }) => void) | null;
  postMessage(piece: Piece, transfer?: Transferable[]): void;
};

const jobs = new WorkerJobs(folderThenName);

scope.onmessage = (e) => {
  for (const piece of jobs.take(e.data)) scope.postMessage(piece, transferOf(piece));
};
