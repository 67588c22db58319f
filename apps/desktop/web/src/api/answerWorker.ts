// The worker that parses large answers (answerParse.ts); a listing is put in
// the order the panes keep it in.
import { folderThenName } from "./nameOrder";
import { WorkerJobs, type ParseJob, type Piece } from "./answerParse";

const scope = self as unknown as {
  onmessage: ((e: { data: ParseJob }) => void) | null;
  postMessage(piece: Piece): void;
};

const jobs = new WorkerJobs(folderThenName);

scope.onmessage = (e) => {
  for (const piece of jobs.take(e.data)) scope.postMessage(piece);
};
