// The "Getting Started" checklist (flags the pages set as the user does each thing) and the three
// one-time milestones recorded as usage events while usage analytics is allowed.
import { seam } from '../platform/frame/seams';
import { readLocal, writeLocal } from '../platform/localStore';
import { canCapture, track } from '../platform/analytics';
import { isTourFlagSet } from '../platform/preferences';
import { modelClass } from '../sampler/usage';

export const FLAGS = {
  sampleImported: 'ks_checklist_sample_imported',
  sentToDevice: 'ks_checklist_sent_to_device',
  insightsSeen: 'ks_checklist_insights_seen',
  deviceSeen: 'ks_checklist_device_seen',
  ep40Seen: 'ks_checklist_ep40_seen',
  batchProcessed: 'ks_checklist_batch_processed',
  dismissed: 'ks_checklist_dismissed',
  completedShown: 'ks_checklist_completed_shown',
} as const;
const OLD_INSIGHTS_SEEN = 'insights-seen';

export const MILESTONES = {
  firstSample: 'ks_milestone_first_sample',
  firstDevice: 'ks_milestone_first_device',
  firstExport: 'ks_milestone_first_export',
} as const;

function has(key: string): boolean {
  return readLocal(key) !== null;
}

function set(key: string): void {
  // A flag that cannot be written is set again next time.
  writeLocal(key, 'true');
}

// ---- setters the pages call --------------------------------------------------------------------

export const noteSampleImported = () => set(FLAGS.sampleImported);
export const noteSentToDevice = () => set(FLAGS.sentToDevice);
export const noteInsightsSeen = () => set(FLAGS.insightsSeen);
export const noteBatchProcessed = () => set(FLAGS.batchProcessed);
export const dismissChecklist = () => set(FLAGS.dismissed);
export const noteChecklistCompletedShown = () => set(FLAGS.completedShown);

export function isEp40Name(name: string | null | undefined): boolean {
  return /ep[ -]?40/i.test(name ?? '');
}

/** A sampler was connected automatically. */
export function noteDeviceSeen(modelName: string | null | undefined): void {
  set(FLAGS.deviceSeen);
  if (isEp40Name(modelName)) set(FLAGS.ep40Seen);
}

/** Whether a sampler was ever connected on this computer (the flags only a real one sets). */
export function samplerEverSeen(): boolean {
  return has(FLAGS.deviceSeen) || has(MILESTONES.firstDevice) || has(FLAGS.ep40Seen);
}

export function checklistDismissed(): boolean {
  return has(FLAGS.dismissed);
}

export function checklistCompletedShown(): boolean {
  return has(FLAGS.completedShown);
}

// ---- state and items ---------------------------------------------------------------------------

export interface ChecklistState {
  deviceConnected: boolean;
  tourSeen: boolean;
  sampleImported: boolean;
  firstSampleCreated: boolean;
  multisampleCount: number;
  sentToDevice: boolean;
  insightsSeen: boolean;
  ep40Seen: boolean;
  batchProcessed: boolean;
}

/** What other areas know: saved multisamples (Sample Editor) and the Insights event log. */
export const checklistSources = seam(
  'checklistSources',
  {
    multisampleCount: async (): Promise<number> => 0,
    /** Whether the Insights event log holds any event of these types. */
    insightsHasEvent: async (_types: string[]): Promise<boolean> => false,
    tourSeen: (): Promise<boolean> => isTourFlagSet('tour_seen:welcome'),
  },
  ['tourSeen'],
);

const SENT_EVENT_TYPES = ['sample_uploaded', 'sample_pack_pushed', 'project_set_pushed'];

export async function readChecklistState(): Promise<ChecklistState> {
  let sentToDevice = has(FLAGS.sentToDevice);
  // Sends from before the flags existed are in the Insights log.
  if (!sentToDevice) {
    sentToDevice = await checklistSources.insightsHasEvent(SENT_EVENT_TYPES).catch(() => false);
    if (sentToDevice) noteSentToDevice();
  }
  const ep40Seen = has(FLAGS.ep40Seen);
  return {
    deviceConnected:
      has(FLAGS.deviceSeen) || has(MILESTONES.firstDevice) || ep40Seen || sentToDevice,
    tourSeen: await checklistSources.tourSeen().catch(() => false),
    sampleImported: has(FLAGS.sampleImported),
    firstSampleCreated: has(MILESTONES.firstSample),
    multisampleCount: await checklistSources.multisampleCount().catch(() => 0),
    sentToDevice,
    insightsSeen: has(FLAGS.insightsSeen) || has(OLD_INSIGHTS_SEEN),
    ep40Seen,
    batchProcessed: has(FLAGS.batchProcessed),
  };
}

export type ChecklistItemId =
  | 'install'
  | 'connect_device'
  | 'tour'
  | 'edit_sample'
  | 'build_multisample'
  | 'batch_samples'
  | 'send_to_device'
  | 'insights';

export interface ChecklistItem {
  id: ChecklistItemId;
  label: string;
  hint: string;
  /** A route, "tour" (the welcome tour), "tips" (connection tips) or null. */
  opens: string | null;
  done: boolean;
}

export const CHECKLIST_SIZE = 7;

export function checklistItems(s: ChecklistState): ChecklistItem[] {
  const built = s.multisampleCount >= 1 || s.firstSampleCreated;
  const fifth: ChecklistItem =
    built || s.ep40Seen
      ? {
          id: 'build_multisample',
          label: 'Build a Multisample',
          hint: 'An EP-40 instrument, made in the Sample Editor.',
          opens: '/sample-editor',
          done: built,
        }
      : {
          id: 'batch_samples',
          label: 'Tidy a Batch of Samples',
          hint: 'Normalise, trim and rename a folder in one pass.',
          opens: '/batch-processor',
          done: s.batchProcessed,
        };
  return [
    {
      id: 'install',
      label: 'Install the App',
      hint: 'Done. You are here.',
      opens: null,
      done: true,
    },
    {
      id: 'connect_device',
      label: 'Connect Your EP',
      hint: 'Plug it in over USB. Connecting is free.',
      opens: 'tips',
      done: s.deviceConnected,
    },
    {
      id: 'tour',
      label: 'Take the Tour',
      hint: 'A quick walk around the main tools.',
      opens: 'tour',
      done: s.tourSeen,
    },
    {
      id: 'edit_sample',
      label: 'Edit a Sample',
      hint: 'Load a sound into the Sample Editor and shape it.',
      opens: '/sample-editor',
      done: s.sampleImported || built,
    },
    fifth,
    {
      id: 'send_to_device',
      label: 'Send a Sample to Your EP',
      hint: 'Send a sample from the File Manager.',
      opens: '/file-manager',
      done: s.sentToDevice,
    },
    {
      id: 'insights',
      label: 'See Your Library in Insights',
      hint: 'Stats from everything you have made, computed locally.',
      opens: '/insights',
      done: s.insightsSeen,
    },
  ];
}

export function doneCount(items: ChecklistItem[]): number {
  return items.filter((i) => i.done).length;
}

// ---- milestones --------------------------------------------------------------------------------

function milestone(key: string, event: string, properties?: Record<string, unknown>): void {
  // Without consent nothing is recorded, so the milestone is still open once consent is given.
  if (has(key) || !canCapture()) return;
  set(key);
  track(event, properties);
}

export const milestoneFirstSample = () => milestone(MILESTONES.firstSample, 'first_sample_created');
export const milestoneFirstExport = () =>
  milestone(MILESTONES.firstExport, 'first_export_completed');
export const milestoneFirstDevice = (modelName: string | null | undefined) =>
  milestone(MILESTONES.firstDevice, 'first_device_connected', {
    device_type: modelClass(modelName),
  });
