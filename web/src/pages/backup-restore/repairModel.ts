// The Repair Multisamples section's words, apart from React.
import type {
  LookAlike,
  RepairCandidate,
  RepairScan,
} from '../../deviceTools/repair/repairMultisamples';

export function repairIntro(scan: RepairScan): string {
  const n = scan.candidates.length;
  if (n === 0)
    return scan.damaged.length > 0
      ? 'I didn’t find any slots I can repair.'
      : 'I didn’t find any slots to repair. If a multisample still plays as one sample, send its original file again from the Multisample Editor.';
  return n === 1
    ? 'This slot plays as one sample. Nothing changes until you repair it.'
    : `These ${n} slots play as one sample. Nothing changes until you repair them.`;
}

export const repairLabel = (c: RepairCandidate) =>
  c.source === 'factory'
    ? `Gets ${c.regions.length} zones back from the factory sound`
    : `Gets ${c.regions.length} zones back`;

export const repairTitle = (n: number) =>
  n === 0 ? 'Repair Slots' : n === 1 ? 'Repair 1 Slot' : `Repair ${n} Slots`;

export function lookAlikeText(l: LookAlike): string {
  const name = `“${l.factoryName}”`;
  if (l.match === 'slot-and-name')
    return `Named like the factory sound ${name}, but its audio doesn’t match, so I won’t change it.`;
  if (l.match === 'slot')
    return `Sits in the factory slot of ${name}, but its audio doesn’t match, so I won’t change it.`;
  return `Named like the factory sound ${name}, in another slot, but its audio doesn’t match, so I won’t change it.`;
}

/** The advice under the slots that cannot be repaired here. */
export function repairHint(scan: RepairScan): string {
  const lines: string[] = [];
  if (scan.damaged.length)
    lines.push(
      scan.damaged.length === 1
        ? 'Send the original multisample file again from the Multisample Editor to put its zones back.'
        : 'Send the original multisample files again from the Multisample Editor to put their zones back.',
    );
  if (scan.lookAlikes.length)
    lines.push(
      scan.lookAlikes.length === 1
        ? 'If it’s a factory sound, back up your EP-40 first, then use its factory sound restore, which puts the zones back. If it’s your own, send the original multisample file again.'
        : 'If they’re factory sounds, back up your EP-40 first, then use its factory sound restore, which puts the zones back. If they’re your own, send the original multisample files again.',
    );
  return lines.join(' ');
}
