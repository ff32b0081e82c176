// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import type { GuardedItem } from '../../deviceTools/overwriteGuard';
import { initialDocument, type DeviceOrigin, type EditorDocument } from '../document';
import { buildSampleFile } from './buildSample';
import type { Notice } from './editorSend';
import { sendToSlot, slotQuestions, type SlotQuestion } from './sendToSlot';
import { entry, fakeDevice } from './testFixtures';

const SLOT = 905;

function doc(origin: Partial<DeviceOrigin> = {}): EditorDocument {
  const d = initialDocument();
  return {
    ...d,
    mode: 'single',
    presetName: 'Bass',
    outputSettings: { ...d.outputSettings, sampleRate: 44100 },
    singleFile: entry('bass', 48),
    deviceOrigin: {
      slot: SLOT,
      nodeId: 1000 + SLOT,
      deviceSerial: 'S1',
      deviceModel: 'EP-133',
      ...origin,
    },
  };
}

function setup(product = 'EP-133', keep: 'kept' | 'refused' = 'kept') {
  const device = fakeDevice([SLOT], product);
  const notices: Notice[] = [];
  const questions: SlotQuestion[] = [];
  const origins: DeviceOrigin[] = [];
  const backend = fakeAudioBackend();
  const deps = {
    askPitch: async () => 'anyway' as const,
    turnOffDoubleSpeed: () => {},
    notify: (n: Notice) => notices.push(n),
    confirm: async (q: SlotQuestion) => {
      questions.push(q);
      return true;
    },
    keepOld: async (items: GuardedItem[]) => {
      device.events.push(`keep ${items.map((i) => i.slot).join(',')}`);
      return keep === 'kept'
        ? { proceed: true, stored: items.map((i) => i.slot), failed: [] }
        : { proceed: false, stored: [], failed: items.map((i) => i.slot) };
    },
    setOrigin: (o: DeviceOrigin) => origins.push(o),
    build: (d: EditorDocument) => buildSampleFile(d, { backend, random: () => 0.5 }),
  };
  return { device, notices, questions, origins, deps };
}

describe('Send to Slot', () => {
  it('keeps the old sample in the Recycle Bin, then replaces the slot', async () => {
    const s = setup();
    expect(await sendToSlot(doc(), s.device, s.deps)).toBe(true);
    expect(s.device.events).toEqual([`keep ${SLOT}`, `upload ${SLOT}`]);
    expect(s.questions.map((q) => q.title)).toEqual([`Replace Sample in Slot ${SLOT}?`]);
    expect(s.notices).toEqual([
      expect.objectContaining({
        title: 'Upload Complete',
        message: `"Bass" uploaded to slot ${SLOT}. The old sample is in the recycle bin.`,
      }),
    ]);
    // The origin follows the new node, so a second send is not refused as a changed slot.
    expect(s.origins).toEqual([
      { slot: SLOT, nodeId: 5000, deviceSerial: 'S1', deviceModel: 'EP-133' },
    ]);
  });

  it.each([
    [
      'the slot was replaced since it was opened',
      (d: ReturnType<typeof fakeDevice>) => d.fill(SLOT),
      'Slot Has Changed',
      [],
    ],
    [
      'the slot changed while its copy was kept',
      (d: ReturnType<typeof fakeDevice>) => {
        d.onList = (n) => n === 2 && d.fill(SLOT);
      },
      'Slot Has Changed',
      [`keep ${SLOT}`],
    ],
    [
      'the EP changed while its copy was kept',
      (d: ReturnType<typeof fakeDevice>) => {
        d.onList = (n) => {
          if (n === 1) return;
          d.current = false;
        };
      },
      'EP Changed',
      [`keep ${SLOT}`],
    ],
  ])('writes nothing when %s', async (_, arrange, title, events) => {
    const s = setup();
    arrange(s.device);
    expect(await sendToSlot(doc(), s.device, s.deps)).toBe(false);
    expect(s.notices.map((n) => n.title)).toEqual([title]);
    expect(s.device.uploads).toEqual([]);
    expect(s.device.events).toEqual(events);
  });

  it.each([
    ['the copy is refused', setup('EP-133', 'refused'), doc(), 'Upload Cancelled'],
    ['a factory slot of the EP-1320', setup('EP-1320'), doc({ slot: 12 }), 'Factory Slot'],
  ])('writes nothing when %s', async (_, s, d, title) => {
    expect(await sendToSlot(d, s.device, s.deps)).toBe(false);
    expect(s.notices[0].title).toBe(title);
    expect(s.device.uploads).toEqual([]);
  });

  it.each([
    [{ deviceSerial: 'OTHER9876' }, 'Different EP Connected', 'Save to This EP Anyway'],
    [{ zonesNotReported: true }, `Replace the Zones in Slot ${SLOT}?`, 'Replace Anyway'],
    [{}, `Replace Sample in Slot ${SLOT}?`, 'Overwrite'],
  ])('asks first %#', (origin, title, confirmLabel) => {
    const [q] = slotQuestions(
      { slot: SLOT, deviceSerial: 'S1', deviceModel: 'EP-133', ...origin },
      { serial: 'S1', product: 'EP-133' },
    );
    expect(q).toMatchObject({ title, confirmLabel });
  });

  it('replaces whatever the slot holds on another EP once confirmed', async () => {
    const s = setup();
    s.device.fill(SLOT);
    expect(await sendToSlot(doc({ deviceSerial: 'OTHER9876' }), s.device, s.deps)).toBe(true);
    expect(s.questions[0].message).toContain('(serial …9876). The connected K.O. II (serial …S1)');
    expect(s.device.uploads).toEqual([SLOT]);
  });
});
