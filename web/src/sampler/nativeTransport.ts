// The phone and tablet transport: frames go out through the `ks-midi` plugin's send_sysex and
// come back as its "ks-midi://sysex-received" events. The desktop build never takes this path.
import { invoke as bridgeInvoke, listen as bridgeListen } from '../platform/bridge';
import { AsyncMutex } from './asyncMutex';
import { CounterTable, SysexSession, sharedCounterTable } from './counters';
import { errorMessage } from '../platform/errors';
import { TransportConnectCancelledError } from './errors';
import { sessionLog } from './log';
import { IDENTITY_REQUEST } from './sysex';
import {
  CONNECT_INQUIRY_MS,
  exchangeFrame,
  identityReplyDeviceId,
  type DeviceEntry,
  type RequestOptions,
  type SysexTransport,
} from './transport';

export const KS_MIDI = {
  list: 'plugin:ks-midi|list_midi_devices',
  open: 'plugin:ks-midi|open_midi_input',
  close: 'plugin:ks-midi|close_midi_input',
  send: 'plugin:ks-midi|send_sysex',
  received: 'ks-midi://sysex-received',
  deviceChange: 'ks-midi://device-change',
} as const;

/** The longest one open or close of an input waits for the one before it. */
export const INPUT_CHAIN_WAIT_MS = 4_000;

export interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

const platformBridge: NativeBridge = {
  invoke: (command, args) => bridgeInvoke(command, args),
  listen: (event, handler) => bridgeListen(event, handler),
};

// Inputs can be handed between transports: the transport that claimed an id last owns it, and
// opens and closes of one id run one after another.
interface Claim {
  inputId: string;
  released: boolean;
}
const claims = new Map<string, Claim>();
const chains = new Map<string, Promise<unknown>>();

function chained<T>(inputId: string, step: () => Promise<T>): Promise<T> {
  const previous = chains.get(inputId) ?? Promise.resolve();
  const waited = Promise.race([
    previous.catch(() => {}),
    new Promise((resolve) => setTimeout(resolve, INPUT_CHAIN_WAIT_MS)),
  ]);
  const next = waited.then(step);
  chains.set(
    inputId,
    next.catch(() => {}),
  );
  return next;
}

/** Closes a claimed input once, unless another connect has claimed it since. */
function release(claim: Claim, bridge: NativeBridge): Promise<void> {
  if (claim.released) return Promise.resolve();
  claim.released = true;
  const id = claim.inputId;
  if (claims.get(id) === claim) claims.delete(id);
  return chained(id, async () => {
    if (claims.has(id)) return;
    await bridge.invoke(KS_MIDI.close, { deviceId: id }).catch(() => {});
  });
}

interface SysexEvent {
  device_id?: string | null;
  data?: number[];
}

export class NativeMidiTransport implements SysexTransport {
  deviceId = 0;
  private inputId: string | null = null;
  private outputId: string | null = null;
  private epoch = 0;
  private unlisten: (() => void) | null = null;
  private claim: Claim | null = null;
  private readonly handlers = new Set<(frame: Uint8Array) => void>();
  private readonly mutex = new AsyncMutex();
  private readonly session: SysexSession;
  private readonly bridge: NativeBridge;

  constructor(options: { bridge?: NativeBridge; counters?: CounterTable } = {}) {
    this.bridge = options.bridge ?? platformBridge;
    this.session = new SysexSession(options.counters ?? sharedCounterTable());
  }

  /** Whether the plugin answers; never throws. */
  static async initialize(bridge: NativeBridge = platformBridge): Promise<boolean> {
    try {
      await bridge.invoke(KS_MIDI.list);
      return true;
    } catch (e) {
      sessionLog('error', `[NativeTransport] Plugin init failed: ${errorMessage(e)}`);
      return false;
    }
  }

  setAccessResolver(): void {}

  isConnected(): boolean {
    return this.inputId !== null && this.outputId !== null;
  }

  async connect(entry: DeviceEntry): Promise<void> {
    const epoch = ++this.epoch;
    this.teardown();
    const inputId = entry.inputId ?? entry.input?.id ?? entry.id;
    const outputId = entry.outputId ?? entry.output?.id ?? null;
    if (!outputId) throw new Error('Device must have both input and output');
    this.inputId = inputId;
    this.outputId = outputId;
    const claim: Claim = { inputId, released: false };
    claims.set(inputId, claim);
    this.claim = claim;
    let unlisten: (() => void) | null = null;
    const cancelled = () => {
      if (epoch === this.epoch) return false;
      unlisten?.();
      sessionLog(
        'info',
        `[NativeTransport] Closing input ${inputId} opened by a cancelled connect`,
      );
      void release(claim, this.bridge);
      return true;
    };
    await chained(inputId, () => this.bridge.invoke(KS_MIDI.open, { deviceId: inputId }));
    if (cancelled()) throw new TransportConnectCancelledError();
    unlisten = await this.bridge.listen(KS_MIDI.received, (payload) => {
      const event = payload as SysexEvent;
      if (event.device_id && event.device_id !== inputId) return;
      if (!Array.isArray(event.data)) return;
      const frame = Uint8Array.from(event.data);
      for (const handler of [...this.handlers]) handler(frame);
    });
    if (cancelled()) throw new TransportConnectCancelledError();
    this.unlisten = unlisten;
    this.session.reset();
    const id = await this.inquire(CONNECT_INQUIRY_MS).catch(() => null);
    if (epoch !== this.epoch) throw new TransportConnectCancelledError();
    if (id !== null) this.deviceId = id;
  }

  private teardown(): void {
    this.unlisten?.();
    this.unlisten = null;
    this.handlers.clear();
    this.inputId = null;
    this.outputId = null;
    if (this.claim) void release(this.claim, this.bridge);
    this.claim = null;
  }

  /** Pending requests are not rejected: they run to their time-out. */
  disconnect(): void {
    this.epoch++;
    this.teardown();
  }

  onSysex(handler: (frame: Uint8Array) => void): () => void {
    if (this.inputId === null) return () => {};
    const wrapped = (frame: Uint8Array) => {
      if (frame[0] === 0xf0) handler(frame);
    };
    this.handlers.add(wrapped);
    return () => this.handlers.delete(wrapped);
  }

  private send(frame: Uint8Array): Promise<unknown> {
    return this.bridge
      .invoke(KS_MIDI.send, { deviceId: this.outputId, data: Array.from(frame) })
      .catch((e: unknown) => {
        throw new Error(`Failed to send SysEx: ${errorMessage(e)}`, { cause: e });
      });
  }

  inquire(timeoutMs: number): Promise<number | null> {
    return new Promise((resolve, reject) => {
      let done = false;
      let answerTimer: ReturnType<typeof setTimeout> | undefined;
      const finish = () => {
        done = true;
        clearTimeout(sendTimer);
        clearTimeout(answerTimer);
        this.handlers.delete(handler);
      };
      const handler = (frame: Uint8Array) => {
        const id = identityReplyDeviceId(frame);
        if (id === null || done) return;
        finish();
        resolve(id);
      };
      const sendTimer = setTimeout(() => {
        if (done) return;
        finish();
        reject(new Error(`Device inquiry not sent within ${timeoutMs}ms`));
      }, timeoutMs);
      this.handlers.add(handler);
      this.send(IDENTITY_REQUEST).then(
        () => {
          if (done) return;
          clearTimeout(sendTimer);
          answerTimer = setTimeout(() => {
            if (done) return;
            finish();
            resolve(null);
          }, timeoutMs);
        },
        (e: unknown) => {
          if (done) return;
          finish();
          reject(e);
        },
      );
    });
  }

  sendRequest(payload: Uint8Array, options: RequestOptions = {}): Promise<Uint8Array> {
    return this.mutex.execute(() => {
      if (this.inputId === null || this.outputId === null)
        throw new Error('Not connected to a device');
      return exchangeFrame(this.session, this.deviceId, payload, options, {
        consoleName: 'NativeMidiTransport',
        logPrefix: '[NativeTransport]',
        listen: (onFrame) => {
          this.handlers.add(onFrame);
          return () => this.handlers.delete(onFrame);
        },
        send: (frame) => this.send(frame),
      });
    });
  }
}
