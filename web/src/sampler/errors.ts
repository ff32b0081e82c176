// Every error class of the device layer. Each sets `name` to its class name; the marked ones are
// also recognised by their mark, because class identity is lost across module copies and
// structured clones.
import { errorMessage } from '../platform/errors';

function named<T extends Error>(error: T, name: string): T {
  error.name = name;
  return error;
}

export class DeviceDisconnectedError extends Error {
  readonly isDeviceDisconnectedError = true;
  constructor(message: string) {
    super(message);
    named(this, 'DeviceDisconnectedError');
  }
}

export const NO_FREE_COUNTER_MESSAGE =
  "The device hasn't answered the last few messages. Wait a couple of minutes, then try again. If it still fails, unplug the device and plug it back in.";

export class NoFreeCounterError extends Error {
  constructor() {
    super(NO_FREE_COUNTER_MESSAGE);
    named(this, 'NoFreeCounterError');
  }
}

export function powerCycleMessage(reason: string): string {
  const text = reason.charAt(0).toUpperCase() + reason.slice(1);
  return `${text}, so your EP needs a restart. Turn it off and on again before doing anything else. It connects again once it's back on. If it doesn't, open the device menu at the top of the app.`;
}

export class DeviceNeedsPowerCycleError extends Error {
  readonly isDeviceNeedsPowerCycleError = true;
  constructor(readonly reason: string) {
    super(powerCycleMessage(reason));
    named(this, 'DeviceNeedsPowerCycleError');
  }
}

export class DeviceCheckingError extends Error {
  readonly isDeviceCheckingError = true;
  constructor() {
    super("Your EP didn't reply, so I'm checking it before anything else is sent.");
    named(this, 'DeviceCheckingError');
  }
}

export class DeviceChangedError extends Error {
  constructor(
    readonly reason: string,
    readonly deviceId?: string | null,
  ) {
    super(`The device changed before this operation could run (${reason}).`);
    named(this, 'DeviceChangedError');
  }
}

export class StaleConfirmError extends DeviceChangedError {
  constructor(deviceId?: string | null) {
    super('the device changed after the confirm opened, so nothing was written', deviceId);
    named(this, 'StaleConfirmError');
  }
}

export class TransportConnectCancelledError extends Error {
  constructor() {
    super('The connect attempt was cancelled');
    named(this, 'TransportConnectCancelledError');
  }
}

export class DeviceConnectTimeoutError extends Error {
  constructor(readonly timeoutMs: number) {
    super(`The device didn't answer within ${Math.round(timeoutMs / 1000)} s`);
    named(this, 'DeviceConnectTimeoutError');
  }
}

export class DeviceConnectCancelledError extends Error {
  constructor() {
    super('Connection attempt cancelled');
    named(this, 'DeviceConnectCancelledError');
  }
}

export class DemoDeviceWriteError extends Error {
  constructor() {
    super(
      'This is the demo device, so nothing was changed. Connect your EP device to make changes.',
    );
    named(this, 'DemoDeviceWriteError');
  }
}

// File-system errors.

export class DevicePutInitError extends Error {
  constructor(
    readonly status: number,
    readonly deviceMessage: string,
  ) {
    super(`Device rejected upload (status ${status}): ${deviceMessage || 'no message'}`);
    named(this, 'DevicePutInitError');
  }
}

/** Whether a write was turned down at its start, before any of its bytes reached the device. */
export function refusedBeforeSending(e: unknown): boolean {
  for (let at = e, depth = 0; at instanceof Error && depth < 8; at = at.cause, depth++)
    if (at instanceof DevicePutInitError) return true;
  return false;
}

/** A data page of a write the device turned down; the write stopped there. */
export class DataPageRefusedError extends Error {
  readonly isDataPageRefusedError = true;
  constructor(
    readonly page: number,
    readonly deviceMessage: string,
    text: string,
  ) {
    super(`The EP turned down part of the upload, so it stopped part way. ${text}`);
    named(this, 'DataPageRefusedError');
  }
}

/** A slot that did not read back as written: `problem` says how. */
export class WriteCheckFailedError extends Error {
  readonly isWriteCheckFailedError = true;
  constructor(
    readonly slot: number,
    readonly problem: string,
  ) {
    super(`Slot ${slot} didn't read back as sent: ${problem}.`);
    named(this, 'WriteCheckFailedError');
  }
}

/** The first parenthesised run without blanks or parentheses in a device text. */
export function settingNamedIn(text: string): string | undefined {
  return /\(([^\s()]+)\)/.exec(text)?.[1];
}

export class MetadataRefusedError extends Error {
  readonly isMetadataRefusedError = true;
  readonly setting: string | undefined;
  constructor(
    message: string,
    readonly deviceMessage: string,
    readonly refusesValue = true,
    /** Set by tests that stand a refusal in for the device's. */
    readonly isTestRefusal = false,
  ) {
    super(`METADATA_SET failed: ${message}`);
    named(this, 'MetadataRefusedError');
    this.setting = settingNamedIn(deviceMessage);
  }
}

export class UnreadableMetadataError extends Error {
  constructor(readonly fileId: number) {
    super(`Metadata for node ${fileId} could not be read`);
    named(this, 'UnreadableMetadataError');
  }
}

export class ZonesNotLandedError extends Error {
  readonly isZonesNotLandedError = true;
  constructor(
    message: string,
    readonly fileId: number,
  ) {
    super(message);
    named(this, 'ZonesNotLandedError');
  }
}

// Tests used across the interface.

function hasMark(value: unknown, mark: string): boolean {
  return (
    typeof value === 'object' && value !== null && (value as Record<string, unknown>)[mark] === true
  );
}

export const isDeviceDisconnectedError = (e: unknown): boolean =>
  e instanceof DeviceDisconnectedError || hasMark(e, 'isDeviceDisconnectedError');
export const isDeviceNeedsPowerCycleError = (e: unknown): boolean =>
  e instanceof DeviceNeedsPowerCycleError || hasMark(e, 'isDeviceNeedsPowerCycleError');
export const isDeviceCheckingError = (e: unknown): boolean =>
  e instanceof DeviceCheckingError || hasMark(e, 'isDeviceCheckingError');
export const isMetadataRefusedError = (e: unknown): e is MetadataRefusedError =>
  e instanceof MetadataRefusedError || hasMark(e, 'isMetadataRefusedError');
export const isDataPageRefusedError = (e: unknown): e is DataPageRefusedError =>
  e instanceof DataPageRefusedError || hasMark(e, 'isDataPageRefusedError');
export const isWriteCheckFailedError = (e: unknown): e is WriteCheckFailedError =>
  e instanceof WriteCheckFailedError || hasMark(e, 'isWriteCheckFailedError');
export const isZonesNotLandedError = (e: unknown): e is ZonesNotLandedError =>
  e instanceof ZonesNotLandedError || hasMark(e, 'isZonesNotLandedError');

export const isTimeoutError = (e: unknown): boolean =>
  errorMessage(e).startsWith('Request timed out');

export const isDeviceChangedError = (e: unknown): boolean => e instanceof DeviceChangedError;

const CONNECTION_MESSAGES = new Set([
  'Not connected to a device',
  'MIDIOutput is disconnected',
  'No device connected',
]);

/** Tells a lost or stopped device apart from other failures. */
export function isConnectionError(e: unknown): boolean {
  if (isDeviceDisconnectedError(e) || isDeviceNeedsPowerCycleError(e) || isDeviceCheckingError(e))
    return true;
  const message = errorMessage(e);
  return (
    CONNECTION_MESSAGES.has(message) ||
    isTimeoutError(e) ||
    message.includes('MIDI device not found')
  );
}

export function isAbortError(e: unknown): boolean {
  return typeof e === 'object' && e !== null && (e as { name?: unknown }).name === 'AbortError';
}

export function abortError(message = 'The operation was aborted.'): DOMException {
  return new DOMException(message, 'AbortError');
}

/** The reason an abort signal fired with, or the standard AbortError when it has none. */
export function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? abortError();
}
