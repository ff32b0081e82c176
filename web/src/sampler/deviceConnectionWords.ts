// What the device connection says, and the tag of its log lines.
export const COMMUNICATION_LOST =
  'Device communication lost. Please power cycle your device and reconnect.';
export const NEEDS_RESTART_TEXT = 'This EP needs restarting before it can connect.';
export const LOG = '[DeviceConnectionContext]';
