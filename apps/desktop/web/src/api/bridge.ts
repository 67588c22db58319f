// The page's only link to the application. It alone knows whether the page
// runs in the desktop window (a script-message bridge injected by the app) or
// in a browser over the loopback transport (one WebSocket). Both carry the same
// messages: calls {id, cmd, args}, listen/unlisten, replies and events.

export interface BridgeEvent {
  event: string;
  payload: unknown;
}
export type EventHandler = (event: BridgeEvent) => void;
export type Unlisten = () => void;

/** What the app injects into the desktop window before the page loads. */
interface DesktopHost {
  label: string;
  post: (message: object) => Promise<unknown>;
  receive?: (messages: unknown[]) => void;
}

declare global {
  interface Window {
    __corvaneDesktop?: DesktopHost;
  }
}

/** A carrier of messages: `send` completes once the message is handed over. */
export interface Carrier {
  send: (message: object) => Promise<void>;
}

export const closedText = "connection to the application closed";

export class Bridge {
  private nextId = 1;
  private readonly pending = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private labelResolve!: (label: string) => void;
  readonly label: Promise<string>;
  private carrier: Carrier | null = null;

  constructor() {
    this.label = new Promise((resolve) => (this.labelResolve = resolve));
  }

  attach(carrier: Carrier, label?: string): void {
    this.carrier = carrier;
    if (label !== undefined) this.labelResolve(label);
  }

  /** Takes one frame's content: a single message or a batch of them. */
  receive(data: unknown): void {
    if (Array.isArray(data)) for (const m of data) this.deliver(m);
    else this.deliver(data);
  }

  private deliver(message: unknown): void {
    if (message === null || typeof message !== "object") return;
    const m = message as Record<string, unknown>;
    if (typeof m.event === "string") {
      const set = this.handlers.get(m.event);
      if (!set) return;
      const ev = { event: m.event, payload: m.payload };
      for (const h of [...set]) {
        try {
          h(ev);
        } catch (e) {
          console.error(`handler of ${m.event} failed:`, e);
        }
      }
    } else if (typeof m.id === "number") {
      const call = this.pending.get(m.id);
      if (!call) return;
      this.pending.delete(m.id);
      if ("err" in m) call.reject(m.err);
      else call.resolve(m.ok);
    } else if (typeof m.window === "string") {
      this.labelResolve(m.window);
    }
  }

  /** Fails every call still waiting (the carrier is gone). */
  close(reason: string): void {
    for (const call of this.pending.values()) call.reject(reason);
    this.pending.clear();
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.send({ id, cmd, args }).catch((e: unknown) => {
        // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- failures are texts, see failure()
        if (this.pending.delete(id)) reject(errorText(e));
      });
    });
  }

  /** Subscribes to an event; completes with the operation that ends the subscription. */
  async listen(name: string, handler: EventHandler): Promise<Unlisten> {
    let set = this.handlers.get(name);
    const first = !set;
    if (!set) this.handlers.set(name, (set = new Set()));
    // Each subscription gets its own entry, so one handler may listen twice.
    const entry: EventHandler = (ev) => handler(ev);
    set.add(entry);
    if (first) await this.send({ listen: name });
    let done = false;
    return () => {
      if (done) return;
      done = true;
      const current = this.handlers.get(name);
      if (!current) return;
      current.delete(entry);
      if (current.size === 0) {
        this.handlers.delete(name);
        this.send({ unlisten: name }).catch(() => {});
      }
    };
  }

  private send(message: object): Promise<void> {
    if (!this.carrier) return failure(closedText);
    return this.carrier.send(message);
  }
}

/**
 * Failures travel as texts: the application answers a failed command with
 * its error text, which the page shows unchanged, and the bridge's own
 * failures are worded alike.
 */
function failure(text: string): Promise<never> {
  // eslint-disable-next-line @typescript-eslint/prefer-promise-reject-errors -- see above
  return Promise.reject(text);
}

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function desktopCarrier(bridge: Bridge, host: DesktopHost): Carrier {
  host.receive = (messages) => bridge.receive(messages);
  return {
    async send(message) {
      const reply = await host.post(message);
      if (reply === null || reply === undefined) return;
      // A refusal of the message itself carries no id: fail the call that sent it.
      if (typeof reply === "object" && !("id" in reply) && "err" in reply) throw reply.err;
      bridge.receive(reply);
    },
  };
}

/** The loopback transport: the page URL carries the token in its fragment. */
function loopbackCarrier(bridge: Bridge): Carrier {
  const token = new URLSearchParams(location.hash.slice(1)).get("token") ?? "";
  const scheme = location.protocol === "https:" ? "wss" : "ws";
  const socket = new WebSocket(`${scheme}://${location.host}/__bridge?token=${encodeURIComponent(token)}`);
  const queued: string[] = [];
  socket.onopen = () => {
    for (const text of queued.splice(0)) socket.send(text);
  };
  socket.onmessage = (e: MessageEvent) => {
    try {
      bridge.receive(JSON.parse(String(e.data)) as unknown);
    } catch (err) {
      console.error("bad message from the application:", err);
    }
  };
  socket.onclose = () => bridge.close(closedText);
  return {
    send(message) {
      const text = JSON.stringify(message);
      if (socket.readyState === WebSocket.CONNECTING) queued.push(text);
      else if (socket.readyState === WebSocket.OPEN) socket.send(text);
      else return failure(closedText);
      return Promise.resolve();
    },
  };
}

let instance: Bridge | null = null;

function bridge(): Bridge {
  if (!instance) {
    instance = new Bridge();
    const host = window.__corvaneDesktop;
    if (host) instance.attach(desktopCarrier(instance, host), host.label);
    else instance.attach(loopbackCarrier(instance));
  }
  return instance;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

export function listen(name: string, handler: EventHandler): Promise<Unlisten> {
  return bridge().listen(name, handler);
}

/** The label of the window that hosts the page, as the transport gives it. */
export function windowLabelOfPage(): Promise<string> {
  return bridge().label;
}
