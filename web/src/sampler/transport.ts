// What a connection needs of a transport, whichever carries the frames.
import type { SysexSession } from './counters';
import { debug, debugWarn, sessionLog } from './log';
import type { MidiInputLike, MidiOutputLike, MidiAccessLike } from './midiTypes';
import { buildSysexMessage, isSamplerFrame, replyPayload, toHex } from './sysex';

export const REQUEST_TIMEOUT_MS = 60_000;
export const CONNECT_INQUIRY_MS = 1_000;

export interface RequestOptions {
  session2Override?: number;
}

/** A sampler found among the ports: web MIDI ports on the desktop, port ids on phones. */
export interface DeviceEntry {
  id: string;
  name: string;
  manufacturer: string;
  input?: MidiInputLike;
  output?: MidiOutputLike;
  inputId?: string;
  outputId?: string;
}

export interface SysexTransport {
  readonly deviceId: number;
  sendRequest(payload: Uint8Array, options?: RequestOptions): Promise<Uint8Array>;
  /** Every incoming System Exclusive frame on the connected input; returns the way to stop. */
  onSysex(handler: (frame: Uint8Array) => void): () => void;
  connect(entry: DeviceEntry): Promise<void>;
  disconnect(): void;
  isConnected(): boolean;
  /** The identity inquiry: the device id, or null when nothing answered in time. */
  inquire(timeoutMs: number): Promise<number | null>;
  setAccessResolver(resolver: (() => MidiAccessLike | null) | null): void;
}

/** F0 7E, any byte, 06 02: the universal identity reply; byte 2 is the device id. */
export function identityReplyDeviceId(frame: ArrayLike<number>): number | null {
  if (frame.length < 5) return null;
  if (frame[0] !== 0xf0 || frame[1] !== 0x7e || frame[3] !== 0x06 || frame[4] !== 0x02) return null;
  return frame[2] ?? 0;
}

/** How one request reaches the device and its reply comes back, whichever the transport. */
export interface ExchangeChannel {
  /** Subscribes to incoming frames; returns the way to stop. */
  listen(listener: (frame: Uint8Array) => void): () => void;
  /** Sends the frame; a throw or rejection is the send failure in its final form. */
  send(frame: Uint8Array): void | Promise<unknown>;
  /** Registers what a disconnect calls to end the request; returns the way to stop. */
  onDisconnect?(reject: (error: Error) => void): () => void;
  /** Console name and session-log prefix ("MidiTransport", "[Transport]"). */
  consoleName: string;
  logPrefix: string;
}

/**
 * Sends one request frame and waits for the reply that carries its session bytes and counter.
 * A reply for another counter is a late one: it frees that counter and the wait goes on.
 */
export function exchangeFrame(
  session: SysexSession,
  deviceId: number,
  payload: Uint8Array,
  options: RequestOptions,
  channel: ExchangeChannel,
): Promise<Uint8Array> {
  const header = session.getHeaderBytes();
  const override =
    options.session2Override === undefined ? undefined : options.session2Override & 0x7f;
  if (override !== undefined) header.session2 = override;
  const counter = header.messageCounter;
  const frame = buildSysexMessage(payload, header, deviceId);
  debug(`[${channel.consoleName}] Sending SYSEX:`, toHex(frame));

  return new Promise<Uint8Array>((resolve, reject) => {
    let settled = false;
    let stopListening = () => {};
    let stopDisconnect = () => {};
    const finish = () => {
      settled = true;
      clearTimeout(timer);
      stopListening();
      stopDisconnect();
    };
    const fail = (error: unknown) => {
      if (settled) return;
      finish();
      reject(error);
    };
    const timer = setTimeout(() => {
      if (settled) return;
      finish();
      const cmd = payload.length ? `0x${payload[0].toString(16)}` : 'unknown';
      debugWarn(`[${channel.consoleName}] SYSEX timeout - Command:`, cmd);
      sessionLog(
        'error',
        `${channel.logPrefix} SYSEX timeout: cmd=${cmd}, timeout=${REQUEST_TIMEOUT_MS}ms`,
      );
      reject(new Error(`Request timed out after ${REQUEST_TIMEOUT_MS / 1000} seconds`));
    }, REQUEST_TIMEOUT_MS);
    stopListening = channel.listen((reply) => {
      if (settled || reply.length < 8 || !isSamplerFrame(reply)) return;
      // A device that never answered the identity inquiry may reply under its own id.
      if (deviceId !== 0 && reply[4] !== deviceId) return;
      if (!session.matchesResponse(reply[5], reply[6], reply[7], override, counter)) {
        if (reply[7] !== counter) session.lateReply(reply[5], reply[7]);
        return;
      }
      session.answered(counter);
      finish();
      const result = replyPayload(reply);
      debug(
        `[${channel.consoleName}] Reply: raw ${reply.length - 9} bytes, first 50: ${toHex(reply.subarray(8, 58))}, unpacked ${result.length} bytes`,
      );
      resolve(result);
    });
    if (channel.onDisconnect) stopDisconnect = channel.onDisconnect(fail);
    const sendFailed = (error: unknown) => {
      // Nothing went out, so no late reply can ever free this counter.
      session.answered(counter);
      fail(error);
    };
    try {
      const sent = channel.send(frame);
      if (sent) sent.catch(sendFailed);
    } catch (e) {
      sendFailed(e);
    }
  });
}
