// Senders of the catalogue's events whose properties are normalised here; every other event is
// sent by name through `track` with the caller's record.
import { track, type EventProperties } from '../platform/analytics';
import { modelClass, uuidOrOther, type SampleKind } from '../sampler/usage';

export function trackDeviceConnected(deviceName: string | null | undefined): void {
  track('device_connected', { device_type: modelClass(deviceName) });
}

export interface SendToDeviceReport extends EventProperties {
  type: string;
  sampleKind: SampleKind;
  deviceName?: string | null;
  outcome?: string;
  deviceError?: string;
  fixedKeys?: string[];
  refusedKey?: string | null;
}

export function sendToDeviceProperties(r: SendToDeviceReport): EventProperties {
  const { type, sampleKind, deviceName, outcome, deviceError, fixedKeys, refusedKey, ...rest } = r;
  const p: EventProperties = {
    ...rest,
    type,
    sample_kind: sampleKind,
    device_model: modelClass(deviceName),
    outcome: outcome ?? 'ok',
  };
  if (deviceError !== undefined) p.device_error = deviceError;
  if (fixedKeys && fixedKeys.length > 0) p.fixed_keys = fixedKeys;
  if (p.outcome === 'refused') p.refused_key = refusedKey || 'unnamed';
  return p;
}

export function trackSendToDevice(r: SendToDeviceReport): void {
  track('send_to_device', sendToDeviceProperties(r));
}

export function trackPackInstalled(r: {
  packId: string | null | undefined;
  sampleCount: number;
  deviceName?: string | null;
  outcome: string;
}): void {
  track('pack_installed', {
    pack_id: uuidOrOther(r.packId),
    sample_count: r.sampleCount,
    device_model: modelClass(r.deviceName),
    outcome: r.outcome,
  });
}

export function trackFileUploaded(
  fields: EventProperties,
  deviceName: string | null | undefined,
  sampleKind: SampleKind = 'single',
): void {
  track('file_uploaded', {
    ...fields,
    device_model: modelClass(deviceName),
    sample_kind: sampleKind,
  });
}

export function trackProjectPushed(deviceName: string | null | undefined): void {
  const model = modelClass(deviceName);
  track('project_pushed_to_device', { deviceType: model, device_model: model });
}

export function trackCacheCleared(scope = 'all'): void {
  track('cache_cleared', { scope });
}
