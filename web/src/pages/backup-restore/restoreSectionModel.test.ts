// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FirmwareRisk } from '../../deviceTools/restore/firmwareRisk';
import {
  initialRestoreRecord,
  restoreSlotCells,
  type RestoreRecord,
} from '../../deviceTools/restore/record';
import { slotLimitsFor } from '../../deviceTools/restore/plan';
import { reviewRestore } from '../../deviceTools/restore/review';
import {
  initialRestoreState,
  type RestorePreview,
  type RestoreState,
} from '../../deviceTools/restore/smartRestore';
import {
  collisionLines,
  contentsLines,
  restoreLegend,
  restoreSummary,
  startBlocked,
  unconfirmedSentence,
  unplaceableText,
} from './restoreSectionModel';

const record = (r: Partial<RestoreRecord>): RestoreRecord => ({ ...initialRestoreRecord(), ...r });
const ended = (r: Partial<RestoreRecord>, more: Partial<RestoreState> = {}): RestoreState => ({
  ...initialRestoreState(),
  restoreRecord: record(r),
  ...more,
});

/** An EP-1320 review: slot 5 holds another factory sound, slot 230 another user sound. */
function preview(more: Partial<RestorePreview> = {}): RestorePreview {
  const mono = { channels: 1 };
  const review = reviewRestore(
    {
      device: [
        { slot: 5, size: 10, digest: 1, name: 'Kick', encoding: mono },
        { slot: 230, size: 10, digest: 2, name: 'Mine', encoding: mono },
      ],
      backup: [5, 230, 231].map((slot) => ({
        slot,
        size: 10,
        digest: 100 + slot,
        encoding: mono,
        noWrite: false,
      })),
      reserved: new Set(),
      limits: slotLimitsFor('EP-1320'),
    },
    'S1',
  );
  return {
    fileName: 'b.pak',
    backupInfo: {} as RestorePreview['backupInfo'],
    slotsInBackup: [5, 230, 231],
    existingSlots: [5, 230],
    conflictingSlots: [5, 230],
    newSlots: [231],
    totalSizeBytes: 30,
    review,
    collisions: review.plan.collisions.map((c) => ({
      ...c,
      projectsUsing: c.slot === 230 ? ['01', '03'] : [],
    })),
    refused: [],
    peak: 30,
    peakWithOverwrite: 30,
    projectCount: 0,
    freeBytes: 1_000_000,
    firmwareRisk: { level: 'none' },
    ...more,
  };
}

describe('the review of a loaded backup', () => {
  it('words each plan and each collision, the factory slot going to a free slot', () => {
    const p = preview();
    expect(contentsLines(p, false)).toEqual([
      '3 samples in backup (30 B)',
      '1 new sample to upload',
      '2 samples go to free slots because their slot holds a different sound. The sounds on your device are kept and the restored projects point at the new slots.',
      'Upload: 30 B',
    ]);
    expect(contentsLines(p, true).slice(1, 4)).toEqual([
      '1 new sample to upload',
      '1 sample goes to a free slot because its slot holds a different sound. The sounds on your device are kept and the restored projects point at the new slots.',
      '1 sound on your device will be replaced',
    ]);
    expect(collisionLines(p, true)).toEqual([
      {
        slot: 5,
        text: 'Slot 5: Kick',
        note: "Factory sound, can't be replaced. A free slot is used instead.",
      },
      {
        slot: 230,
        text: 'Slot 230: Mine',
        note: 'Used by P1, P3. These pads will play the restored sound.',
      },
    ]);
  });

  it('holds the start until a firmware risk is ticked, for exactly that risk', () => {
    const risk: FirmwareRisk = { level: 'newer', backupVersion: '1.5.0', deviceVersion: '1.4.1' };
    const p = preview({ firmwareRisk: risk });
    const blocked = (acceptedRisk: FirmwareRisk | null, connected = true) =>
      startBlocked({
        connected,
        busy: false,
        preview: p,
        replace: false,
        acceptedRisk,
        refusal: null,
        model: 'EP-1320',
      });
    expect(blocked(null)).toBe(
      'Update the firmware first, or tick the box above to restore anyway.',
    );
    expect(blocked({ ...risk, backupVersion: '1.6.0' })).not.toBeNull();
    expect(blocked(risk)).toBeNull();
    expect(blocked(risk, false)).toBe('Connect your EP to restore a backup to it.');
  });

  it('says which samples have nowhere to go, offering replacement only while it is off', () => {
    const p = preview();
    const plan = p.review.plan;
    const stuck = {
      ...p,
      review: {
        ...p.review,
        plan: {
          ...plan,
          placements: plan.placements.map((x) => ({ ...x, kind: 'unplaceable' as const })),
        },
      },
    };
    expect(unplaceableText(stuck, false)).toBe(
      '3 samples have nowhere to go on the device (backup slots 5, 230 and 231). Delete some sounds you no longer need and load the backup again, or replace the sounds in the slots listed above. Nothing has been changed.',
    );
  });
});

describe('the summary of a restore', () => {
  it.each([
    [
      [7],
      'Slot 7 was sent but not confirmed. Check it on the EP, or press Done, choose this backup again and restore it.',
    ],
    [
      [901, 902, 903, 950],
      'Slots 901 to 903 and 950 were sent but not confirmed. Check them on the EP, or press Done, choose this backup again and restore it.',
    ],
    [
      [1, 3, 5, 7, 9, 11, 13],
      '7 slots were sent but not confirmed. Check them on the EP, or press Done, choose this backup again and restore it.',
    ],
  ])('names unconfirmed slots %j', (slots, text) => {
    const r = record({ written: slots.map((s) => ({ slot: s, to: s })), outcome: 'failed' });
    expect(unconfirmedSentence(r)).toBe(text);
  });

  it.each<[string, RestoreState, string, string]>([
    [
      'a stop before any write',
      ended({ slots: [901], outcome: 'cancelled' }),
      'Restore Stopped',
      'You stopped it before anything was written. Your EP is as it was.',
    ],
    [
      'a completed run with a relocated sample and a refused one',
      ended({
        slots: [5, 6, 901],
        alreadyThere: [6],
        refused: [901],
        written: [{ slot: 5, to: 221 }],
        verified: [5],
        projectIds: ['01', '02'],
        projectsWritten: ['01', '02'],
        complete: true,
        outcome: 'done',
      }),
      'Restore Complete',
      "Your EP now has this backup's 2 samples (1 written, 1 already there) and 2 projects. One sample (slot 901) wasn't restored: the EP can't play it as stored.",
    ],
    [
      'a failure at a slot',
      ended(
        {
          slots: [901, 902],
          written: [{ slot: 901, to: 901 }],
          verified: [],
          projectIds: ['01'],
          outcome: 'failed',
        },
        { failedAt: { slot: 902 } },
      ),
      'Restore Failed',
      'Failed at slot 902. 1 of 2 samples written (slot 901). No projects were changed, so your pads play what they did before. Check the cable and that the EP is awake, then press Done, choose this backup again and restore it. Samples already on the EP are skipped.',
    ],
  ])('%s', (_, state, title, message) => {
    expect(restoreSummary(state)).toMatchObject({ title, message });
  });

  it('shows in the legend the cell states present once a run failed', () => {
    const r = record({
      slots: [900, 901, 902, 903],
      alreadyThere: [900],
      written: [{ slot: 901, to: 901 }],
      slot: 902,
      outcome: 'failed',
    });
    expect(restoreLegend(restoreSlotCells(r), true).map((l) => l.label)).toEqual([
      'Already on EP',
      'Sent, Not Checked',
      'Failed, May Be Part-Written',
      'Not Written',
    ]);
  });
});
