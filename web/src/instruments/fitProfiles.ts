// What each target device holds: the fit policy brings a patch within these before writing.
import type { TargetDevice } from './patch';

export interface FitProfile {
  device: TargetDevice;
  /** The device's rate; with `maxRate` the fastest source rate up to it is kept instead. */
  rate: number;
  maxRate?: number;
  channels: 1 | 2 | 'either';
  maxSeconds: number;
  /** The maximum applies to all slots together rather than to each. */
  totalCap: boolean;
  maxSlots: number;
  bitDepth: 16 | 24;
  guardMs?: number;
}

const OP = { rate: 44_100, maxSlots: 24, bitDepth: 16 } as const;
const EP = { rate: 46_875, maxRate: 46_875, channels: 'either', totalCap: false, maxSlots: 8 };

export const FIT_PROFILES: Record<TargetDevice, FitProfile> = {
  'op-1': { ...OP, device: 'op-1', channels: 1, maxSeconds: 12, totalCap: true },
  'op-z': { ...OP, device: 'op-z', channels: 1, maxSeconds: 12, totalCap: true },
  'op-1-field': { ...OP, device: 'op-1-field', channels: 2, maxSeconds: 20, totalCap: true },
  'op-xy': {
    ...OP,
    device: 'op-xy',
    channels: 'either',
    maxSeconds: 20,
    totalCap: false,
    bitDepth: 24,
  },
  'ep-133': { ...EP, device: 'ep-133', channels: 'either', maxSeconds: 40, bitDepth: 16 },
  'ep-1320': { ...EP, device: 'ep-1320', channels: 'either', maxSeconds: 20, bitDepth: 16 },
  'ep-40': {
    ...EP,
    device: 'ep-40',
    channels: 'either',
    maxSeconds: 40,
    bitDepth: 16,
    guardMs: 20,
  },
};

export const TARGET_DEVICES: readonly TargetDevice[] = [
  'op-1',
  'op-1-field',
  'op-z',
  'op-xy',
  'ep-133',
  'ep-1320',
  'ep-40',
];
