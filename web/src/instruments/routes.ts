// The route table: for each source format and target device, the format written, the kind it
// needs, and how much survives the trip.
import type { Fidelity, InstrumentFormat, PatchKind, TargetDevice } from './patch';
import { TARGET_DEVICES } from './fitProfiles';

export interface ConversionRoute {
  from: InstrumentFormat;
  device: TargetDevice;
  to: InstrumentFormat;
  targetKind: PatchKind;
  quality: Fidelity;
  lossy: boolean;
  converterId: string;
}

const NATURAL_KIND: [InstrumentFormat, PatchKind][] = [
  ['op1-drum', 'drum'],
  ['op1-synth', 'sampler'],
  ['opxy-preset', 'multisample'],
  ['tnge-multisample', 'multisample'],
  ['sfz', 'multisample'],
];

const EP_DEVICES: ReadonlySet<TargetDevice> = new Set(['ep-40', 'ep-133', 'ep-1320']);

/** The format a device takes and the kind it needs for a patch of `kind`. */
export function targetFor(
  device: TargetDevice,
  kind: PatchKind,
): { to: InstrumentFormat; targetKind: PatchKind } {
  if (device === 'op-xy') return { to: 'opxy-preset', targetKind: kind };
  if (device === 'ep-40') return { to: 'tnge-multisample', targetKind: kind };
  if (device === 'ep-133' || device === 'ep-1320') return { to: 'wav-bundle', targetKind: kind };
  return kind === 'drum'
    ? { to: 'op1-drum', targetKind: 'drum' }
    : { to: 'op1-synth', targetKind: 'sampler' };
}

function buildRoutes(): ConversionRoute[] {
  const routes: ConversionRoute[] = [];
  for (const [from, kind] of NATURAL_KIND) {
    for (const device of TARGET_DEVICES) {
      const { to, targetKind } = targetFor(device, kind);
      if (to === from && (device === 'op-xy' || device === 'ep-40')) continue;
      const full =
        (from === 'op1-drum' || from === 'op1-synth') && (device === 'op-1' || device === 'op-z');
      const approximate =
        EP_DEVICES.has(device) || (kind === 'multisample' && targetKind === 'sampler');
      routes.push({
        from,
        device,
        to,
        targetKind,
        quality: full ? 'full' : approximate ? 'approximate' : 'good',
        lossy: !full,
        converterId: `${from}__${device}`,
      });
    }
  }
  return routes;
}

export const conversionRoutes: readonly ConversionRoute[] = buildRoutes();

export function findRoute(from: string, device: string): ConversionRoute | undefined {
  return conversionRoutes.find((r) => r.from === from && r.device === device);
}
