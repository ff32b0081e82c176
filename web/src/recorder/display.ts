// How the recorder's numbers read on the page: meter positions and labels, times, take formats.
import type { Phase } from './captureController';
import type { InputRow } from './captureClient';

export const METER_MARKS = [-48, -36, -24, -12, -6, 0];

/** Where a level sits on a bar from -60 to 0 dB, 0..1. */
export const meterPosition = (db: number) => Math.min(1, Math.max(0, (db + 60) / 60));

export const holdZone = (db: number): 'high' | 'mid' | 'low' =>
  db >= -3 ? 'high' : db >= -12 ? 'mid' : 'low';

/** "M", "L"/"R", or "1", "2", …; the recorded channel numbers when given. */
export function channelLabels(count: number, recordedChannels?: readonly number[]): string[] {
  if (recordedChannels && recordedChannels.length === count)
    return recordedChannels.map((c) => String(c + 1));
  if (count === 1) return ['M'];
  if (count === 2) return ['L', 'R'];
  return Array.from({ length: count }, (_, i) => String(i + 1));
}

export function meterValueText(db: number, clipped: boolean): string {
  const level = db <= -60 ? 'silent' : `${Math.round(db)} dB`;
  return clipped ? `${level}, clipped` : level;
}

/** m:ss, or h:mm:ss from one hour, of whole seconds. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "5 Mar, 14:07" in local time. */
export function createdText(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getDate()} ${MONTHS[d.getMonth()]}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "Stereo, 48 kHz", "Mono, 44.1 kHz", "4 ch, 96 kHz". */
export function formatText(channels: number, sampleRate: number): string {
  const layout = channels === 1 ? 'Mono' : channels === 2 ? 'Stereo' : `${channels} ch`;
  const khz = Math.round(sampleRate / 100) / 10;
  return `${layout}, ${khz} kHz`;
}

export type TransportState = 'recording' | 'stopping' | 'ready' | 'unavailable';

export function transportState(phase: Phase): TransportState {
  return phase === 'recording' || phase === 'stopping' || phase === 'ready' ? phase : 'unavailable';
}

export function transportStatus(phase: Phase): string {
  if (phase === 'armed') return 'Armed';
  const t = transportState(phase);
  return t === 'recording'
    ? 'Recording'
    : t === 'stopping'
      ? 'Saving Take'
      : t === 'ready'
        ? 'Ready to Record'
        : 'Not Ready';
}

export function recordButtonLabel(phase: Phase): string {
  return phase === 'recording' ? 'Stop Recording' : phase === 'stopping' ? 'Saving Take' : 'Record';
}

/** Why the transport cannot record, or null. */
export function unavailableReason(
  phase: Phase,
  inputsListed: boolean,
  inputs: number,
): string | null {
  if (phase === 'opening') return 'Opening the input.';
  if (phase === 'unsupported') return 'USB recording needs the desktop app.';
  if (inputsListed && inputs === 0) return 'Connect your device over USB to record.';
  return null;
}

const LOOPBACK = [
  'blackhole',
  'loopback',
  'soundflower',
  'stereo mix',
  'vb-audio',
  'vb-cable',
  'virtual cable',
  'voicemeeter',
];

export const isLoopback = (input: InputRow) =>
  LOOPBACK.some((n) => input.name.toLowerCase().includes(n));

export const channelCountText = (n: number) => (n === 1 ? '1 channel' : `${n} channels`);

export const CASSETTE_SECONDS = 1800;
export const cassetteProgress = (seconds: number) =>
  Math.min(1, Math.max(0, seconds / CASSETTE_SECONDS));
