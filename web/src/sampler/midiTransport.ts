// The desktop transport: frames go out through a web MIDI output's `send` and come back as
// "midimessage" events of the paired input.
import { AsyncMutex } from './asyncMutex';
import { CounterTable, SysexSession, sharedCounterTable } from './counters';
import { errorMessage } from '../platform/errors';
import { DeviceDisconnectedError, TransportConnectCancelledError } from './errors';
import { sessionLog } from './log';
import {
  accessOfPorts,
  navigatorMidiAccess,
  type MidiAccessLike,
  type MidiInputLike,
  type MidiMessageEventLike,
  type MidiOutputLike,
  type RequestMidiAccess,
} from './midiTypes';
import { IDENTITY_REQUEST } from './sysex';
import {
  CONNECT_INQUIRY_MS,
  exchangeFrame,
  identityReplyDeviceId,
  type DeviceEntry,
  type RequestOptions,
  type SysexTransport,
} from './transport';

const DISCONNECT_TEXT = /disconnected|not\s*open|invalid\s*state/i;

/** A send that failed because the port is gone becomes a disconnect; others pass unchanged. */
export function mapSendError(error: unknown): unknown {
  const text = errorMessage(error);
  const name = (error as { name?: unknown })?.name;
  if (DISCONNECT_TEXT.test(text) || (typeof name === 'string' && DISCONNECT_TEXT.test(name)))
    return new DeviceDisconnectedError(`MIDI send failed: ${text}`);
  return error;
}

function frameOf(event: MidiMessageEventLike): Uint8Array | null {
  const data = event.data;
  if (!data) return null;
  return data instanceof Uint8Array ? data : Uint8Array.from(data as ArrayLike<number>);
}

export interface MidiTransportOptions {
  counters?: CounterTable;
}

export class MidiTransport implements SysexTransport {
  deviceId = 0;
  private inputId: string | null = null;
  private outputId: string | null = null;
  private epoch = 0;
  private accessResolver: (() => MidiAccessLike | null) | null = null;
  private cachedAccess: MidiAccessLike | null = null;
  private readonly mutex = new AsyncMutex();
  private readonly session: SysexSession;
  private readonly pending = new Set<(error: Error) => void>();

  constructor(options: MidiTransportOptions = {}) {
    this.session = new SysexSession(options.counters ?? sharedCounterTable());
  }

  /** Asks for MIDI access with System Exclusive; never throws. */
  static async initialize(
    request: RequestMidiAccess | null = navigatorMidiAccess(),
  ): Promise<boolean> {
    try {
      if (!request) throw new Error('WebMIDI not supported in this browser');
      await request({ sysex: true });
      return true;
    } catch (e) {
      sessionLog('error', `[Transport] WebMIDI init failed: ${errorMessage(e)}`);
      return false;
    }
  }

  setAccessResolver(resolver: (() => MidiAccessLike | null) | null): void {
    this.accessResolver = resolver;
  }

  isConnected(): boolean {
    return this.inputId !== null && this.outputId !== null;
  }

  private access(): MidiAccessLike | null {
    return this.accessResolver?.() ?? this.cachedAccess;
  }

  private resolveInput(): MidiInputLike {
    const access = this.access();
    if (!access)
      throw new DeviceDisconnectedError(
        'No MIDI access available; transport cannot resolve input port',
      );
    const input = this.inputId === null ? undefined : access.inputs.get(this.inputId);
    if (!input)
      throw new DeviceDisconnectedError(
        `MIDI input ${this.inputId} no longer present in midiAccess`,
      );
    return input;
  }

  private resolveOutput(): MidiOutputLike {
    const access = this.access();
    if (!access)
      throw new DeviceDisconnectedError(
        'No MIDI access available; transport cannot resolve output port',
      );
    const output = this.outputId === null ? undefined : access.outputs.get(this.outputId);
    if (!output)
      throw new DeviceDisconnectedError(
        `MIDI output ${this.outputId} no longer present in midiAccess`,
      );
    return output;
  }

  async connect(entry: DeviceEntry): Promise<void> {
    if (!entry.input || !entry.output) throw new Error('Device must have both input and output');
    this.disconnect();
    const epoch = ++this.epoch;
    const check = () => {
      if (epoch !== this.epoch) throw new TransportConnectCancelledError();
    };
    this.inputId = entry.input.id;
    this.outputId = entry.output.id;
    // Without a resolver the entry's own ports are the truth: a cached access from an earlier
    // connect would hold port objects that have since gone away.
    if (!this.accessResolver) this.cachedAccess = accessOfPorts(entry.input, entry.output);
    const input = this.resolveInput();
    const output = this.resolveOutput();
    if (input.connection !== 'open') {
      await input.open();
      check();
    }
    if (output.connection !== 'open') {
      await output.open();
      check();
    }
    this.session.reset();
    const id = await this.inquire(CONNECT_INQUIRY_MS);
    check();
    if (id !== null) this.deviceId = id;
  }

  disconnect(): void {
    this.epoch++;
    this.inputId = null;
    this.outputId = null;
    const rejecters = [...this.pending];
    this.pending.clear();
    for (const reject of rejecters)
      reject(new DeviceDisconnectedError('Transport disconnected mid-request'));
  }

  onSysex(handler: (frame: Uint8Array) => void): () => void {
    if (this.inputId === null) return () => {};
    let input: MidiInputLike;
    try {
      input = this.resolveInput();
    } catch {
      return () => {};
    }
    const listener = (event: MidiMessageEventLike) => {
      const frame = frameOf(event);
      if (frame && frame[0] === 0xf0) handler(frame);
    };
    input.addEventListener('midimessage', listener);
    return () => input.removeEventListener('midimessage', listener);
  }

  inquire(timeoutMs: number): Promise<number | null> {
    return new Promise((resolve, reject) => {
      let input: MidiInputLike;
      let output: MidiOutputLike;
      try {
        input = this.resolveInput();
        output = this.resolveOutput();
      } catch (e) {
        reject(e);
        return;
      }
      const done = () => {
        clearTimeout(timer);
        input.removeEventListener('midimessage', listener);
      };
      const listener = (event: MidiMessageEventLike) => {
        const frame = frameOf(event);
        const id = frame ? identityReplyDeviceId(frame) : null;
        if (id === null) return;
        done();
        resolve(id);
      };
      const timer = setTimeout(() => {
        done();
        resolve(null);
      }, timeoutMs);
      input.addEventListener('midimessage', listener);
      try {
        output.send(IDENTITY_REQUEST);
      } catch (e) {
        done();
        reject(mapSendError(e));
      }
    });
  }

  sendRequest(payload: Uint8Array, options: RequestOptions = {}): Promise<Uint8Array> {
    return this.mutex.execute(() => this.exchange(payload, options));
  }

  private exchange(payload: Uint8Array, options: RequestOptions): Promise<Uint8Array> {
    if (this.inputId === null || this.outputId === null)
      throw new Error('Not connected to a device');
    const input = this.resolveInput();
    const output = this.resolveOutput();
    return exchangeFrame(this.session, this.deviceId, payload, options, {
      consoleName: 'MidiTransport',
      logPrefix: '[Transport]',
      listen: (onFrame) => {
        const listener = (event: MidiMessageEventLike) => {
          const frame = frameOf(event);
          if (frame) onFrame(frame);
        };
        input.addEventListener('midimessage', listener);
        return () => input.removeEventListener('midimessage', listener);
      },
      send: (frame) => {
        try {
          output.send(frame);
        } catch (e) {
          throw mapSendError(e);
        }
      },
      onDisconnect: (reject) => {
        this.pending.add(reject);
        return () => this.pending.delete(reject);
      },
    });
  }
}
