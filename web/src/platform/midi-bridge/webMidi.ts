// The page's web MIDI interface, built on the native `midi` plugin: five commands and two events.
// The native side keeps one connection per direction and port id, shared by every port object of
// that id in every access object.

export type Unlisten = () => void;

/** The two shell facilities the bridge needs. */
export interface MidiShell {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

/** What the bridge installs into: a window (or a stand-in in tests). */
export interface MidiHost {
  navigator: Navigator;
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
  performance: { timeOrigin: number };
}

export interface WebMidiOptions {
  /** How long to wait for the first port report before giving up for the page's life. */
  firstReportTimeoutMs?: number;
}

export const STATE_CHANGE_EVENT = 'plugin:midi:state-change';
export const MIDI_MESSAGE_EVENT = 'plugin:midi:midi-message';
export const INIT_FAILED = 'Failed to initialise WebMIDI';

type PortPair = [string, string];
type Handler = ((event: Event) => unknown) | null;

function portList(value: unknown): PortPair[] | null {
  if (!Array.isArray(value)) return null;
  const out: PortPair[] = [];
  for (const item of value) {
    if (!Array.isArray(item) || typeof item[0] !== 'string' || typeof item[1] !== 'string') {
      return null;
    }
    out.push([item[0], item[1]]);
  }
  return out;
}

/** Installs `navigator.requestMIDIAccess` and the six web MIDI objects on `host`. */
export function installWebMidi(
  host: MidiHost & Record<string, unknown>,
  shell: MidiShell,
  options: WebMidiOptions = {},
) {
  const timeoutMs = options.firstReportTimeoutMs ?? 10_000;
  let latestInputs: PortPair[] = [];
  let latestOutputs: PortPair[] = [];
  // Every access object made on the page; each keeps receiving the port lists.
  const accesses: MIDIAccess[] = [];

  let settled = false;
  let resolveFirst!: () => void;
  let rejectFirst!: (e: Error) => void;
  const firstReport = new Promise<void>((resolve, reject) => {
    resolveFirst = resolve;
    rejectFirst = reject;
  });
  // The page may never ask; a rejection nobody awaits must not be reported as unhandled.
  firstReport.catch(() => {});
  const timer = host.setTimeout(() => {
    if (settled) return;
    settled = true;
    rejectFirst(new Error(INIT_FAILED));
  }, timeoutMs);

  class MIDIConnectionEvent extends Event {
    port: MIDIPort | null;
    constructor(type: string, init?: EventInit & { port?: MIDIPort | null }) {
      super(type, init);
      this.port = init?.port ?? null;
    }
  }

  class MIDIMessageEvent extends Event {
    data: Uint8Array;
    constructor(type: string, init?: EventInit & { data?: Uint8Array }) {
      super(type, init);
      this.data = init?.data ?? new Uint8Array(0);
    }
  }

  class MIDIPort extends EventTarget {
    identifier: string;
    name: string;
    type: 'input' | 'output';
    connection: 'open' | 'closed' | 'pending' = 'closed';
    manufacturer: string | null = null;
    onstatechange: Handler = null;
    state: 'connected' | 'disconnected' = 'disconnected';
    version: string | null = null;
    id: string;

    constructor(id: string, name: string, type: 'input' | 'output') {
      super();
      this.identifier = id;
      this.name = name;
      this.type = type;
      this.id = id;
      this.addEventListener('statechange', (e) => this.onstatechange?.call(this, e));
    }

    async open(): Promise<this> {
      if (this.connection === 'open' || this.connection === 'pending') return this;
      if (this.state === 'disconnected') {
        this.connection = 'pending';
        this.dispatchEvent(new Event('statechange'));
        return this;
      }
      // Not marked while the command runs: two opens send two commands, both answered.
      await shell.invoke(`plugin:midi|open_${this.type}`, { id: this.id });
      this.connection = 'open';
      this.dispatchEvent(new Event('statechange'));
      return this;
    }

    async close(): Promise<this> {
      if (this.connection === 'closed') return this;
      await shell.invoke(`plugin:midi|close_${this.type}`, { id: this.id });
      this.connection = 'closed';
      this.dispatchEvent(new Event('statechange'));
      return this;
    }
  }

  class MIDIInput extends MIDIPort {
    #onmidimessage: Handler = null;
    #listening: Promise<Unlisten> | undefined;

    constructor(id: string, name: string) {
      super(id, name, 'input');
      this.addEventListener('midimessage', (e) => this.#onmidimessage?.call(this, e));
    }

    get onmidimessage(): Handler {
      return this.#onmidimessage;
    }

    set onmidimessage(handler: Handler) {
      this.#onmidimessage = handler;
      if (this.connection !== 'open') this.open().catch(() => {});
    }

    override async open(): Promise<this> {
      if (!this.#listening) {
        this.#listening = shell.listen(MIDI_MESSAGE_EVENT, (payload) => this.#receive(payload));
      }
      return super.open();
    }

    override async close(): Promise<this> {
      const listening = this.#listening;
      if (listening) {
        this.#listening = undefined;
        listening.then((unlisten) => unlisten()).catch(() => {});
      }
      return super.close();
    }

    #receive(payload: unknown) {
      if (!Array.isArray(payload) || payload[0] !== this.id || !Array.isArray(payload[2])) return;
      const event = new MIDIMessageEvent('midimessage', {
        data: Uint8Array.from(payload[2] as number[]),
      });
      // Whole milliseconds since the Unix epoch, not since the page's time origin.
      const time = parseInt(String(payload[1]), 10);
      Object.defineProperty(event, 'timeStamp', { value: time, enumerable: true });
      Object.defineProperty(event, 'receivedTime', { value: time, enumerable: true });
      this.dispatchEvent(event);
    }
  }

  class MIDIOutput extends MIDIPort {
    constructor(id: string, name: string) {
      super(id, name, 'output');
    }

    send(data: number[] | Uint8Array, timestamp?: number): void {
      if (this.state === 'disconnected') throw new Error('MIDIOutput is disconnected');
      const ready =
        this.state === 'connected' && this.connection === 'closed'
          ? this.open()
          : Promise.resolve(this);
      // The page's clock converted to the plugin's: wall-clock milliseconds since the epoch.
      const target = timestamp ? String(Math.trunc(host.performance.timeOrigin + timestamp)) : null;
      // Sent as plain numbers: a typed array would not travel as a JSON array.
      const msg = Array.from(data);
      ready
        .then(() =>
          shell.invoke('plugin:midi|output_send', { id: this.id, msg, timestamp: target }),
        )
        .catch(() => {});
    }
  }

  class MIDIAccess extends EventTarget {
    sysexEnabled = true;
    inputs = new Map<string, MIDIInput>();
    outputs = new Map<string, MIDIOutput>();
    onstatechange: Handler = null;

    constructor() {
      super();
      apply(this, latestInputs, latestOutputs);
      accesses.push(this);
      this.addEventListener('statechange', (e) => this.onstatechange?.call(this, e));
    }
  }

  function apply(access: MIDIAccess, inputs: PortPair[], outputs: PortPair[]) {
    const queue: MIDIPort[] = [];
    const gone = <P extends MIDIPort>(ports: Map<string, P>, listed: PortPair[]) => {
      const ids = new Set(listed.map(([id]) => id));
      for (const [id, port] of ports) {
        if (ids.has(id)) continue;
        // Left the lists: its connection and message listener stay as they were.
        ports.delete(id);
        port.state = 'disconnected';
        queue.push(port);
      }
    };
    const added = <P extends MIDIPort>(
      ports: Map<string, P>,
      listed: PortPair[],
      make: (id: string, name: string) => P,
    ) => {
      for (const [id, name] of listed) {
        if (ports.has(id)) continue;
        const port = make(id, name);
        port.state = 'connected';
        ports.set(id, port);
        queue.push(port);
      }
    };
    gone(access.inputs, inputs);
    gone(access.outputs, outputs);
    added(access.inputs, inputs, (id, name) => new MIDIInput(id, name));
    added(access.outputs, outputs, (id, name) => new MIDIOutput(id, name));
    if (queue.length === 0) return;
    host.setTimeout(() => {
      for (const port of queue) {
        access.dispatchEvent(new MIDIConnectionEvent('statechange', { port }));
      }
    }, 0);
  }

  void shell
    .listen(STATE_CHANGE_EVENT, (payload) => {
      const report = payload as { inputs?: unknown; outputs?: unknown } | null;
      const inputs = portList(report?.inputs);
      const outputs = portList(report?.outputs);
      if (!inputs || !outputs) return;
      latestInputs = inputs;
      latestOutputs = outputs;
      if (!settled) {
        settled = true;
        host.clearTimeout(timer);
        resolveFirst();
      }
      for (const access of accesses) apply(access, inputs, outputs);
    })
    .catch(() => {});

  const requestMIDIAccess = async (_options?: unknown): Promise<MIDIAccess> => {
    await firstReport;
    return new MIDIAccess();
  };

  Object.assign(host, {
    MIDIAccess,
    MIDIPort,
    MIDIInput,
    MIDIOutput,
    MIDIMessageEvent,
    MIDIConnectionEvent,
  });
  Object.defineProperty(host.navigator, 'requestMIDIAccess', {
    value: requestMIDIAccess,
    configurable: true,
    writable: true,
  });

  return { MIDIAccess, MIDIPort, MIDIInput, MIDIOutput, MIDIMessageEvent, MIDIConnectionEvent };
}
