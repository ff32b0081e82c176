// What a connection needs of a transport, whichever carries the frames.
import type { MidiInputLike, MidiOutputLike, MidiAccessLike } from './midiTypes';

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
