// The Restore from Backup section's words, apart from React: the review of a loaded backup, the
// reasons the restore cannot start yet, and the summary of a finished restore.
import { formatBytesDecimal } from '../../platform/bytes';
import type { ArchiveManifest } from '../../deviceTools/backups/archive';
import type { FirmwareRisk } from '../../deviceTools/restore/firmwareRisk';
import { sameRisk } from '../../deviceTools/restore/firmwareRisk';
import type { PlacementKind } from '../../deviceTools/restore/plan';
import { slotsToWrite, type RestoreRecord } from '../../deviceTools/restore/record';
import type { RestorePreview, RestoreState } from '../../deviceTools/restore/smartRestore';
import { formatSlotList, joinAnd } from '../../deviceTools/slotList';
import {
  checkDeviceSpace,
  deviceSpaceNotice,
  deviceSpaceUsageLine,
  type DeviceSpaceCheck,
} from '../../sampler/deviceSpace';
import { modelDisplayName, modelDisplayNameWithArticle } from '../../sampler/models';

const s = (n: number, word: string, plural = `${word}s`) => `${n} ${n === 1 ? word : plural}`;

/** "EP-133 backup, 3 Mar 2026": the model only when known, the date only when valid. */
export function backupDisplayName(m: ArchiveManifest): string {
  const model = m.deviceModel && m.deviceModel !== 'Unknown' ? `${m.deviceModel} ` : '';
  const kind = m.type === 'project' ? 'project backup' : 'backup';
  const when = new Date(m.timestamp);
  const date = Number.isNaN(when.getTime())
    ? ''
    : `, ${when.toLocaleDateString('en-GB', { day: 'numeric', month: 'short', year: 'numeric' })}`;
  const text = `${model}${kind}${date}`;
  return text[0].toUpperCase() === text[0] ? text : text[0].toUpperCase() + text.slice(1);
}

export function firmwareRiskCard(risk: FirmwareRisk, model: string | null | undefined) {
  if (risk.level === 'none') return null;
  const display = modelDisplayName(model);
  const device = display === 'EP Device' ? 'device' : display;
  const major = risk.level === 'newerMajor';
  return {
    title: major ? 'Update Firmware Before Restoring' : 'Backup From Newer Firmware',
    color: major ? 'red' : 'yellow',
    lines: [
      `This backup was made on firmware ${risk.backupVersion} and your ${device} is on ${risk.deviceVersion}.`,
      major
        ? `Older firmware may not read its sounds or projects. The ${device} can show ERR SOUND or lose its projects, and only a format fixes that, which erases everything on it.`
        : `Older firmware may not read its sounds. The ${device} can show ERR SOUND, and only a format fixes that, which erases everything on it.`,
      `Nothing has changed yet. Update the ${device} to ${risk.backupVersion} or later, then restore.`,
    ],
  };
}

export const chosenPlan = (p: RestorePreview, replace: boolean) =>
  replace ? p.review.withOverwrite : p.review.plan;

export function contentsLines(p: RestorePreview, replace: boolean): string[] {
  const plan = chosenPlan(p, replace);
  const n = (kind: PlacementKind) => plan.placements.filter((x) => x.kind === kind).length;
  const lines = [
    `${s(p.slotsInBackup.length, 'sample')} in backup (${formatBytesDecimal(p.totalSizeBytes)})`,
  ];
  const add = (k: number, text: string) => k > 0 && lines.push(text);
  add(n('skip'), `${s(n('skip'), 'sample')} already on the device, no upload needed`);
  add(
    n('reuse'),
    `${s(n('reuse'), 'sample')} already on the device in other slots. The restored projects will point at those slots.`,
  );
  add(n('upload'), `${n('upload')} new ${n('upload') === 1 ? 'sample' : 'samples'} to upload`);
  add(
    n('relocate'),
    `${s(n('relocate'), 'sample')} ${n('relocate') === 1 ? 'goes to a free slot because its' : 'go to free slots because their'} slot holds a different sound. The sounds on your device are kept and the restored projects point at the new slots.`,
  );
  add(n('overwrite'), `${s(n('overwrite'), 'sound')} on your device will be replaced`);
  add(plan.bytesToUpload, `Upload: ${formatBytesDecimal(plan.bytesToUpload)}`);
  return lines;
}

export interface CollisionLine {
  slot: number;
  text: string;
  note: string;
}

export function collisionLines(p: RestorePreview, replace: boolean): CollisionLine[] {
  return p.collisions.map((c) => {
    const text = `Slot ${c.slot}${c.deviceName ? `: ${c.deviceName}` : ''}${c.reason === 'unverified' ? ' (same length, content could not be compared)' : ''}`;
    let note: string;
    if (c.reason === 'unidentified')
      note =
        "Can't identify this sound, so it will be kept. The backup sample goes to a free slot.";
    else if (c.reason === 'rom')
      note = "Factory sound, can't be replaced. A free slot is used instead.";
    else if (c.projectsUsing === null) note = 'Not known which projects use this slot';
    else if (c.projectsUsing.length === 0) note = 'Not used by any project on the device';
    else
      note = `Used by ${c.projectsUsing.map((id) => `P${Number(id)}`).join(', ')}${replace ? '. These pads will play the restored sound.' : ''}`;
    return { slot: c.slot, text, note };
  });
}

/** Whether the replacing plan would replace anything: only then is the tick box offered. */
export const canReplace = (p: RestorePreview) => p.review.withOverwrite.reviewed.length > 0;

export const replaceLabel = (p: RestorePreview) =>
  p.review.withOverwrite.reviewed.length === 1
    ? 'Replace the sound already in this slot'
    : 'Replace the sounds already in these slots';

export type SpaceLine =
  | { kind: 'unknown'; text: string }
  | { kind: 'notice'; title: string; color: string; text: string }
  | { kind: 'fits'; text: string };

export function spaceLine(
  p: RestorePreview,
  replace: boolean,
  refusal: DeviceSpaceCheck | null,
  model: string | null | undefined,
): SpaceLine | null {
  const needed = replace ? p.peakWithOverwrite : p.peak;
  if (needed <= 0) return null;
  const check =
    refusal && refusal.neededBytes === Math.ceil(needed)
      ? refusal
      : checkDeviceSpace(needed, p.freeBytes);
  if (check.status === 'unknown')
    return {
      kind: 'unknown',
      text: `I couldn't read the free space on ${modelDisplayNameWithArticle(model)}, so this restore hasn't been checked against it.`,
    };
  const notice = deviceSpaceNotice(check, model ? modelDisplayName(model) : null);
  if (notice)
    return { kind: 'notice', title: notice.title, color: notice.color, text: notice.message };
  return { kind: 'fits', text: deviceSpaceUsageLine(check) ?? '' };
}

export function unplaceableText(p: RestorePreview, replace: boolean): string | null {
  const slots = chosenPlan(p, replace)
    .placements.filter((x) => x.kind === 'unplaceable')
    .map((x) => x.backupSlot);
  if (!slots.length) return null;
  const offer =
    p.collisions.length > 0 && !replace ? ', or replace the sounds in the slots listed above' : '';
  return `${slots.length === 1 ? '1 sample has' : `${slots.length} samples have`} nowhere to go on the device (backup ${formatSlotList(slots)}). Delete some sounds you no longer need and load the backup again${offer}. Nothing has been changed.`;
}

/** Why the restore cannot start, or null when it can. */
export function startBlocked(input: {
  connected: boolean;
  busy: boolean;
  preview: RestorePreview;
  replace: boolean;
  acceptedRisk: FirmwareRisk | null;
  refusal: DeviceSpaceCheck | null;
  model: string | null | undefined;
}): string | null {
  const { preview: p } = input;
  if (!input.connected) return 'Connect your EP to restore a backup to it.';
  if (p.firmwareRisk.level !== 'none' && !sameRisk(p.firmwareRisk, input.acceptedRisk))
    return 'Update the firmware first, or tick the box above to restore anyway.';
  if (unplaceableText(p, input.replace))
    return 'Free some slots on the device, then load the backup again.';
  const space = spaceLine(p, input.replace, input.refusal, input.model);
  if (space?.kind === 'notice') return 'Free up space on the device, then load the backup again.';
  if (input.busy) return 'Wait for the current operation to finish.';
  return null;
}

// ---- the run and its summary --------------------------------------------------------------------

const projectName = (id: string) => `P${Number(id)}`;
const projectNames = (ids: readonly string[]) => joinAnd(ids.map(projectName));

function slotsSentence(slots: readonly number[]): string {
  const list = formatSlotList(slots, { noun: 'capital', countAbove: 6 });
  return list[0].toUpperCase() + list.slice(1);
}

export function unconfirmedSlots(r: RestoreRecord): number[] {
  const verified = new Set(r.verified);
  return r.written.filter((w) => !verified.has(w.slot)).map((w) => w.to);
}

export function unconfirmedSentence(r: RestoreRecord): string | null {
  const slots = unconfirmedSlots(r);
  if (!slots.length) return null;
  const one = slots.length === 1;
  return `${slotsSentence(slots)} ${one ? 'was' : 'were'} sent but not confirmed. Check ${one ? 'it' : 'them'} on the EP, or press Done, choose this backup again and restore it.`;
}

/** What was written: samples, settings, projects, and what was refused. */
function writtenSentences(r: RestoreRecord): string {
  const parts: string[] = [];
  const toWrite = slotsToWrite(r).length;
  if (r.written.length === 0 && unconfirmedSlots(r).length === 0) parts.push('No samples written.');
  else
    parts.push(
      `${r.written.length} of ${toWrite} samples written (${formatSlotList(r.written.map((w) => w.to))}).`,
    );
  if (r.settingsRestored.length)
    parts.push(`Settings put back for ${formatSlotList(r.settingsRestored)}.`);
  parts.push(...projectSentences(r, true));
  return parts.join(' ');
}

function projectSentences(r: RestoreRecord, withWritten: boolean): string[] {
  if (!r.projectIds.length) return [];
  const out: string[] = [];
  const written = r.projectsWritten;
  const failed = r.projectsNotWritten;
  const untouched = r.projectIds.filter((id) => !written.includes(id) && !failed.includes(id));
  if (withWritten) {
    if (!written.length)
      out.push('No projects were changed, so your pads play what they did before.');
    else {
      out.push(`${projectNames(written)} ${written.length === 1 ? 'was' : 'were'} written.`);
      if (untouched.length)
        out.push(
          `${projectNames(untouched)} ${untouched.length === 1 ? "wasn't" : "weren't"} changed.`,
        );
    }
  }
  return out;
}

function refusedSentence(r: RestoreRecord): string | null {
  if (!r.refused.length) return null;
  const list = formatSlotList(r.refused);
  return r.refused.length === 1
    ? `One sample (${list}) wasn't restored: the EP can't play it as stored.`
    : `${r.refused.length} samples (${list}) weren't restored: the EP can't play them as stored.`;
}

function failedProjectsSentence(r: RestoreRecord): string | null {
  const failed = r.projectsNotWritten;
  if (!failed.length) return null;
  return `${projectNames(failed)} couldn't be written, so check ${failed.length === 1 ? 'it' : 'them'} on your EP.`;
}

export interface RestoreSummary {
  title: string;
  color: string;
  message: string;
  warning?: string;
}

export function restoreSummary(state: RestoreState): RestoreSummary | null {
  const r = state.restoreRecord;
  if (!r || r.outcome === 'running') return null;
  const extra = [refusedSentence(r), failedProjectsSentence(r)].filter((x): x is string => !!x);
  const unconfirmed = unconfirmedSentence(r);
  if (r.outcome === 'done') {
    const written = r.written.length;
    const there = r.alreadyThere.length;
    const total = written + there;
    const both = written > 0 && there > 0 ? ` (${written} written, ${there} already there)` : '';
    const okProjects = r.projectIds.filter((id) => !r.projectsNotWritten.includes(id)).length;
    const projects = r.projectIds.length ? ` and ${s(okProjects, 'project')}` : '';
    return {
      title: 'Restore Complete',
      color: 'green',
      message: [
        `Your EP now has this backup's ${s(total, 'sample')}${both}${projects}.`,
        ...extra,
        ...state.notes,
      ].join(' '),
      ...(unconfirmed ? { warning: unconfirmed } : {}),
    };
  }
  if (r.outcome === 'failed') {
    const at = state.failedAt;
    const where =
      at?.projectId !== undefined
        ? `Failed at ${projectName(at.projectId)}. `
        : at?.checking
          ? 'Failed while checking the samples. '
          : at?.slot !== undefined
            ? `Failed at slot ${at.slot}. `
            : '';
    const part =
      at?.projectId !== undefined
        ? `${projectName(at.projectId)} may be part-written.`
        : at?.slot !== undefined
          ? `Slot ${at.slot} may hold part of a sample.`
          : null;
    const warning = [part, unconfirmed ?? 'Check it on the EP.'].filter(Boolean).join(' ');
    return {
      title: 'Restore Failed',
      color: 'red',
      message: `${where}${[writtenSentences(r), ...extra].join(' ')} Check the cable and that the EP is awake, then press Done, choose this backup again and restore it. Samples already on the EP are skipped.`,
      warning,
    };
  }
  const wroteAnything = r.written.length + r.projectsWritten.length + r.settingsRestored.length > 0;
  if (!wroteAnything)
    return {
      title: 'Restore Stopped',
      color: 'gray',
      message: 'You stopped it before anything was written. Your EP is as it was.',
    };
  return {
    title: 'Restore Stopped',
    color: 'yellow',
    message: `You stopped it between ${r.step === 'projects' ? 'projects' : 'samples'}, so nothing was left part-written. ${[writtenSentences(r), ...extra].join(' ')} Press Done, then choose this backup again and restore it to write the rest. Samples already on the EP are skipped.`,
    ...(unconfirmed ? { warning: unconfirmed } : {}),
  };
}

/** "<k> of <n> samples sent · <done> of <total> · <m> already on the EP" */
export function progressLine(r: RestoreRecord): string {
  const verb = r.step === 'projects' ? 'written' : 'sent';
  const bytes =
    r.totalBytes > 0
      ? ` · ${formatBytesDecimal(r.bytesProcessed)} of ${formatBytesDecimal(r.totalBytes)}`
      : '';
  const there = r.alreadyThere.length ? ` · ${r.alreadyThere.length} already on the EP` : '';
  return `${r.written.length} of ${slotsToWrite(r).length} samples ${verb}${r.step === 'projects' ? '' : bytes}${there}`;
}

export function slotsDetailText(slots: readonly number[]): string {
  if (!slots.length) return '';
  if (slots.length === 1) return `slot ${slots[0]}`;
  return `${slots.length} samples, slots ${Math.min(...slots)} to ${Math.max(...slots)}`;
}

export const zonesLostText = (n: number) =>
  n === 1
    ? 'One multisample may now play as one sample, without its zones.'
    : 'Some multisamples may now play as one sample, without their zones.';

/** The legend of the sample grid: the states present, in a fixed order. */
export function restoreLegend(
  cells: readonly { state: string; label: string }[],
  over: boolean,
): { state: string; label: string }[] {
  const has = (state: string, part?: boolean) =>
    cells.some(
      (c) => c.state === state && (part === undefined || c.label.includes('part-written') === part),
    );
  const legend: { state: string; label: string }[] = [];
  if (has('cached')) legend.push({ state: 'cached', label: 'Already on EP' });
  if (has('done')) legend.push({ state: 'done', label: over ? 'Written' : 'Sent' });
  if (has('failed', false)) legend.push({ state: 'failed', label: 'Sent, Not Checked' });
  if (has('failed', true)) legend.push({ state: 'failed', label: 'Failed, May Be Part-Written' });
  if (has('skipped')) legend.push({ state: 'skipped', label: 'Not Restored' });
  if (has('empty')) legend.push({ state: 'empty', label: over ? 'Not Written' : 'Still to Write' });
  return legend;
}
