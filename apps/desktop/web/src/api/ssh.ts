// Terminal sessions: connecting a saved or an ad-hoc host, input, size and
// disconnect. Session ids are the application's, valid while it runs.
import type { ConnectRequest } from "./transport/bridgeTypes";
import type { Call } from "./transport/invoke";
import type { InputData } from "./transport/sessionInput";

export function sshCommands(call: Call) {
  return {
    connect: (windowLabel: string, request: ConnectRequest) => call("ssh_connect", { windowLabel, request }),
    connectHost: (windowLabel: string, hostId: string, keyPassphrase: string | null) =>
      call("ssh_connect_host", { windowLabel, hostId, keyPassphrase }),
    /** A connection for file commands only: no shell. */
    connectSftpHost: (windowLabel: string, hostId: string, keyPassphrase: string | null) =>
      call("ssh_connect_sftp_host", { windowLabel, hostId, keyPassphrase }),
    /**
     * Input as bytes, or text sent as its UTF-8 bytes; settles once the
     * application has taken all of it (see sessionInput.ts).
     */
    write: (sessionId: number, data: InputData) => call("ssh_write", { sessionId, data }),
    resize: (sessionId: number, cols: number, rows: number) => call("ssh_resize", { sessionId, cols, rows }),
    disconnect: (sessionId: number) => call("ssh_disconnect", { sessionId }),
  };
}

/** Text as the bytes `write` sends. */
export function utf8Bytes(text: string): number[] {
  return Array.from(new TextEncoder().encode(text));
}
