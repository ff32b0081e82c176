// The desktop transport: frames go out through a web MIDI output's `send` and come back as
// "midimessage" events of the paired input.
import { AsyncMutex } from './asyncMutex';
import { CounterTable, SysexSession, sharedCounterTable } from './counters';
import { DeviceDisconnectedError, TransportConnectCancelledError, errorMessage } from './errors';
import { debug, debugWarn, sessionLog } from './log';
import {
  accessOfPorts,
  navigatorMidiAccess,
  type MidiAccessLike,
  type MidiInputLike,
  type MidiMessageEventLike,
  type MidiOutputLike,
  type RequestMidiAccess,
} from './midiTypes';
import { IDENTITY_REQUEST, buildSysexMessage, isSamplerFrame, replyPayload, toHex } from './sysex';
import {
  CONNECT_INQUIRY_MS,
  REQUEST_TIMEOUT_MS,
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
    const header = this.session.getHeaderBytes();
    const override =
      options.session2Override === undefined ? undefined : options.session2Override & 0x7f;
    if (override !== undefined) header.session2 = override;
    const counter = header.messageCounter;
    const deviceId = this.deviceId;
    const frame = buildSysexMessage(payload, header, deviceId);
    debug('[MidiTransport] Sending SYSEX:', toHex(frame));

    return new Promise<Uint8Array>((resolve, reject) => {
      let settled = false;
      const finish = () => {
        settled = true;
        clearTimeout(timer);
        input.removeEventListener('midimessage', listener);
        this.pending.delete(onDisconnect);
      };
      const onDisconnect = (error: Error) => {
        if (settled) return;
        finish();
        reject(error);
      };
      const listener = (event: MidiMessageEventLike) => {
        const reply = frameOf(event);
        if (!reply || settled || reply.length < 8 || !isSamplerFrame(reply)) return;
        // A device that never answered the identity inquiry may reply under its own id.
        if (deviceId !== 0 && reply[4] !== deviceId) return;
        if (!this.session.matchesResponse(reply[5], reply[6], reply[7], override, counter)) {
          if (reply[7] !== counter) this.session.lateReply(reply[5], reply[7]);
          return;
        }
        this.session.answered(counter);
        finish();
        const result = replyPayload(reply);
        debug(
          `[MidiTransport] Reply: raw ${reply.length - 9} bytes, first 50: ${toHex(reply.subarray(8, 58))}, unpacked ${result.length} bytes`,
        );
        resolve(result);
      };
      const timer = setTimeout(() => {
        if (settled) return;
        finish();
        const cmd = payload.length ? `0x${payload[0].toString(16)}` : 'unknown';
        debugWarn('[MidiTransport] SYSEX timeout - Command:', cmd);
        sessionLog(
          'error',
          `[Transport] SYSEX timeout: cmd=${cmd}, timeout=${REQUEST_TIMEOUT_MS}ms`,
        );
        reject(new Error(`Request timed out after ${REQUEST_TIMEOUT_MS}ms`));
      }, REQUEST_TIMEOUT_MS);
      input.addEventListener('midimessage', listener);
      this.pending.add(onDisconnect);
      try {
        output.send(frame);
      } catch (e) {
        finish();
        // Nothing went out, so no late reply can ever free this counter.
        this.session.answered(counter);
        reject(mapSendError(e));
      }
    });
  }
}
