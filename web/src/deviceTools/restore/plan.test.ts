// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createTar } from '../../platform/tar';
import {
  planRestore,
  reservedSlots,
  slotLimitsFor,
  type BackupSample,
  type DeviceSound,
  type PlanInput,
} from './plan';

const ep133 = slotLimitsFor('EP-133');
const ep1320 = slotLimitsFor('EP-1320');
const mono = { channels: 1, samplerate: 46875, format: 's16' };

const dev = (slot: number, size: number, digest?: number, extra: Partial<DeviceSound> = {}) => ({
  slot,
  size,
  digest,
  name: `dev${slot}`,
  encoding: mono,
  settings: { 'sound.pitch': 0 },
  ...extra,
});
const bak = (slot: number, size: number, digest?: number, extra: Partial<BackupSample> = {}) => ({
  slot,
  size,
  digest,
  encoding: mono,
  settings: { 'sound.pitch': 0 },
  noWrite: false,
  ...extra,
});

const input = (p: Partial<PlanInput>): PlanInput => ({
  device: [],
  backup: [],
  reserved: new Set(),
  limits: ep133,
  overwrite: false,
  ...p,
});

describe('planRestore', () => {
  const cases: [string, Partial<PlanInput>, string[]][] = [
    [
      'same audio in its slot is skipped',
      { device: [dev(1, 10, 7)], backup: [bak(1, 10, 7)] },
      ['skip 1->1'],
    ],
    [
      'same audio, other settings: skipped with its settings put back',
      { device: [dev(1, 10, 7)], backup: [bak(1, 10, 7, { settings: { 'sound.pitch': 3 } })] },
      ['skip 1->1 settings'],
    ],
    [
      'a missing time mode on the device counts as off',
      { device: [dev(1, 10, 7)], backup: [bak(1, 10, 7, { settings: { 'time.mode': 'off' } })] },
      ['skip 1->1'],
    ],
    [
      'same audio in another encoding is sent again',
      { device: [dev(1, 10, 7)], backup: [bak(1, 10, 7, { encoding: { ...mono, channels: 2 } })] },
      ['upload 1->1 resend'],
    ],
    ['an empty slot takes its sample', { backup: [bak(3, 10, 7)] }, ['upload 3->3']],
    [
      'the same audio in another slot is reused',
      { device: [dev(40, 10, 7)], backup: [bak(3, 10, 7)] },
      ['reuse 3->40'],
    ],
    [
      'a reuse needs the same settings',
      { device: [dev(40, 10, 7)], backup: [bak(3, 10, 7, { settings: { 'sound.pitch': 2 } })] },
      ['upload 3->3'],
    ],
    [
      'a collision goes to the first free user slot',
      { device: [dev(3, 10, 1), dev(900, 5, 2)], backup: [bak(3, 10, 7)] },
      ['relocate 3->901'],
    ],
    [
      'a collision is replaced when overwriting',
      { device: [dev(3, 10, 1)], backup: [bak(3, 10, 7)], overwrite: true },
      ['overwrite 3->3'],
    ],
    [
      'only approved slots are replaced',
      {
        device: [dev(3, 10, 1), dev(4, 10, 1)],
        backup: [bak(3, 10, 7), bak(4, 10, 8)],
        overwrite: true,
        approved: new Set([4]),
      },
      ['relocate 3->900', 'overwrite 4->4'],
    ],
    [
      'an unidentified sound is never replaced',
      {
        device: [dev(3, 10, undefined, { name: undefined })],
        backup: [bak(3, 10, 7)],
        overwrite: true,
      },
      ['relocate 3->900'],
    ],
    [
      'a factory slot on the EP-1320 relocates from 221',
      { device: [dev(5, 10, 1)], backup: [bak(5, 10, 7)], limits: ep1320, overwrite: true },
      ['relocate 5->221'],
    ],
    [
      'a factory slot holding the same audio is skipped',
      {
        device: [dev(5, 10, 7, { encoding: { ...mono, channels: 2 } })],
        backup: [bak(5, 10, 7)],
        limits: ep1320,
      },
      ['skip 5->5'],
    ],
    [
      'a reserved slot is never a relocation target',
      { device: [dev(3, 10, 1)], backup: [bak(3, 10, 7)], reserved: new Set([900, 901]) },
      ['relocate 3->902'],
    ],
    [
      'a sample the EP cannot take reuses its twin',
      { device: [dev(77, 10, 7)], backup: [bak(3, 10, 7, { noWrite: true })] },
      ['reuse 3->77'],
    ],
    [
      'with no free slot a sample is unplaceable',
      {
        device: Array.from({ length: 999 }, (_, i) => dev(i + 1, 4, 1000 + i)),
        backup: [bak(3, 10, 7), bak(4, 12, 8)],
      },
      ['unplaceable 3', 'unplaceable 4'],
    ],
  ];
  it.each(cases)('%s', (_name, p, expected) => {
    const plan = planRestore(input(p));
    expect(
      plan.placements.map(
        (x) =>
          `${x.kind} ${x.backupSlot}${x.targetSlot === undefined ? '' : `->${x.targetSlot}`}` +
          (x.resend ? ' resend' : '') +
          (x.restoreSettings ? ' settings' : ''),
      ),
    ).toEqual(expected);
  });

  it('names each collision with its reason', () => {
    const plan = planRestore(
      input({
        limits: ep1320,
        device: [
          dev(5, 10, 1),
          dev(230, 10, undefined, { name: '' }),
          dev(231, 10),
          dev(232, 11, 2),
        ],
        backup: [bak(5, 10, 7), bak(230, 10, 7), bak(231, 10, 7), bak(232, 10, 7)],
      }),
    );
    expect(plan.collisions.map((c) => [c.slot, c.reason])).toEqual([
      [5, 'rom'],
      [230, 'unidentified'],
      [231, 'unverified'],
      [232, 'different'],
    ]);
  });

  it('gives both plans and their totals from the same review', () => {
    const p = {
      device: [dev(1, 10, 7), dev(2, 30, 1)],
      backup: [bak(1, 10, 7), bak(2, 20, 9), bak(3, 5, 4)],
    };
    const keep = planRestore(input(p));
    const replace = planRestore(input({ ...p, overwrite: true }));
    expect(keep).toMatchObject({ bytesSaved: 10, bytesToUpload: 25, bytesReplaced: 0 });
    expect(replace).toMatchObject({ bytesSaved: 10, bytesToUpload: 25, bytesReplaced: 30 });
    expect(keep.placements[1]).toEqual({ kind: 'relocate', backupSlot: 2, targetSlot: 900 });
    expect(replace.placements[1]).toEqual({ kind: 'overwrite', backupSlot: 2, targetSlot: 2 });
    expect(planRestore(input({ ...p, overwrite: true }))).toEqual(replace);
  });
});

describe('reservedSlots', () => {
  const pad = (slot: number) => {
    const b = new Uint8Array(29);
    b[1] = slot & 0xff;
    b[2] = slot >> 8;
    return b;
  };
  it('keeps the slots projects use that the backup does not fill', () => {
    const project = createTar([
      { name: 'pads/a/p01', buffer: pad(12), typeflag: '0' },
      { name: 'pads/b/p02', buffer: pad(905), typeflag: '0' },
      { name: 'pads/c/p03', buffer: pad(0), typeflag: '0' },
    ]);
    expect([...reservedSlots([project], new Set([12]))]).toEqual([905]);
  });
});
