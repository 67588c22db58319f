// The worker that parses large answers (answerParse.ts); a listing is put in
// the order the panes keep it in. Several such workers may each parse a share
// of one listing: the lead hears the others' sorted shares on their ports.
import { folderThenName } from "./nameOrder";
import { packedBuffers } from "./listRows";
import { WorkerJobs, type ParseJob, type Piece, type ShareDone, type WorkerSetup } from "./answerParse";

const scope = self as unknown as {
  onmessage: ((e: { data: ParseJob | WorkerSetup }) => void) | null;
  postMessage(piece: Piece, transfer?: Transferable[]): void;
};

let lead: MessagePort | null = null;
const jobs = new WorkerJobs(folderThenName, (done: ShareDone) => lead?.postMessage(done));

const run = (work: ParseJob) => {
  for (const piece of jobs.take(work)) scope.postMessage(piece, "packed" in piece ? packedBuffers(piece.packed) : []);
};

scope.onmessage = (e) => {
  const work = e.data;
  if ("leadPort" in work) lead = work.leadPort;
  else if ("peerPort" in work) work.peerPort.onmessage = (m: MessageEvent<ShareDone>) => run(m.data);
  else run(work);
};
