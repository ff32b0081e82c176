// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import { sendSlicesToDevice, type SliceConfirmation, type SliceNotice } from './sendSlices';
import {
  confirmationText,
  freeSlots,
  notEnoughSlots,
  planSliceSend,
  resultWording,
  sliceDeviceNames,
  usedSlotsOf,
  type SliceSendItem,
} from './slices';
import { fakeDevice } from './testFixtures';

describe('device names of slices', () => {
  it.each([
    ['Drum Loop 120.wav', ['Kick', 'Snare'], ['Drum_01_Kick', 'Drum_02_Snare']],
    ['Drum Loop 120.wav', ['', ''], ['Drum Loop 120_01', 'Drum Loop 120_02']],
    ['Breakbeat.wav', ['a/b:c', 'hat__ '], ['Breakbe_01_a-b-c', 'Breakbe_02_hat']],
    ['Loop.wav', ['Very long label here'], ['01_Very long lab']],
  ])('%s with %j', (file, labels, names) => {
    const got = sliceDeviceNames(file, labels);
    for (const n of got) expect(n.length).toBeLessThanOrEqual(16);
    expect(got).toEqual(names.map((n) => n.slice(0, 16)));
  });
});

describe('free slots', () => {
  const names = (slots: number[]) => slots.map((s) => `${String(s).padStart(3, '0')}.pcm`);

  it.each([
    ['EP-133 with 900-905 used', 'EP-133', [900, 901, 902, 903, 904, 905], [906, 907, 908]],
    [
      'EP-133 with the top full wraps to 1',
      'EP-133',
      Array.from({ length: 100 }, (_, i) => 900 + i),
      [1, 2, 3],
    ],
    ['EP-1320 never offers its factory slots', 'EP-1320', [], [221, 222, 223]],
  ] as const)('%s', (_, model, used, first3) => {
    expect(freeSlots(model, usedSlotsOf(names([...used]))).slice(0, 3)).toEqual(first3);
  });

  it('reads a slot from one to three leading digits only', () => {
    expect([...usedSlotsOf(['7 kick.pcm', '042.pcm', '1234.pcm', 'kick.pcm', '999x'])]).toEqual([
      7, 42, 999,
    ]);
  });
});

const item = (slot: number, name = `s${slot}`): SliceSendItem => ({
  slice: { start: 0, end: 1, label: '' },
  name,
  slot,
});

describe('wording', () => {
  it.each([
    [[906], [], '1 slice goes to slot 906 on your EP-133. Nothing on the device is replaced.'],
    [
      [906, 907, 908],
      [],
      '3 slices go to slots 906 to 908 on your EP-133. Nothing on the device is replaced.',
    ],
    [
      [906, 908],
      [907],
      '2 slices go to slots 906 to 908 on your EP-133. Slot 907 is in use, so I skip it. Nothing on the device is replaced.',
    ],
    [
      [906, 910],
      [907, 908, 909],
      '2 slices go to slots 906 to 910 on your EP-133. Slots 907, 908 and 909 are in use, so I skip them. Nothing on the device is replaced.',
    ],
    [
      [900, 906],
      [901, 902, 903, 904, 905],
      '2 slices go to slots 900 to 906 on your EP-133. 5 slots in between are in use, so I skip them. Nothing on the device is replaced.',
    ],
    [[999, 1], [], '2 slices go to free slots on your EP-133. Nothing on the device is replaced.'],
  ])('confirms %j', (slots, used, text) => {
    expect(
      confirmationText(
        slots.map((s) => item(s)),
        new Set(used),
        'your EP-133',
      ),
    ).toBe(text);
  });

  it.each([
    [0, 3, 'No free slots on the device. Delete a sample to make room.'],
    [1, 3, 'Only 1 free slot on the device. Skip 2 slices to send the rest.'],
    [2, 3, '2 free slots on the device. Skip 1 slice to send the rest.'],
  ])('%i free for %i slices', (free, total, message) => {
    expect(notEnoughSlots(free, total).message).toBe(message);
  });

  it.each([
    [
      { kind: 'done', sent: [item(1)] },
      1,
      '1 Slice Sent',
      ["It's on your EP now. Nothing on it was replaced."],
    ],
    [
      { kind: 'cancelled', sent: [item(1)], stoppedAt: item(2) },
      3,
      'Sending Stopped',
      ['1 of 3 slices sent.'],
    ],
    [
      { kind: 'slot-taken', sent: [item(1)], stoppedAt: item(907) },
      3,
      'Slot 907 Was Filled',
      ['It was filled while sending, so I stopped before it. 1 of 3 slices sent.'],
    ],
    [
      { kind: 'failed', sent: [], stoppedAt: item(5, 'Kick'), error: 'device busy..' },
      2,
      "Kick Didn't Reach Slot 5",
      ['Device busy.', '0 of 2 slices sent.'],
    ],
  ] as const)('result %#', (outcome, total, title, lines) => {
    expect(resultWording(outcome as never, total, 'your EP', null)).toEqual({ title, lines });
  });
});

const audio = { sampleRate: 44100, frameCount: 300, channels: [new Float32Array(300).fill(0.25)] };
const slices = [0, 1, 2].map((i) => ({
  start: i * 100,
  end: i * 100 + 100,
  label: ['Kick', 'Snare', 'Hat'][i],
}));

function ui(answers: ('send' | 'start-over' | null)[] = ['send']) {
  const notices: SliceNotice[] = [];
  const questions: SliceConfirmation[] = [];
  return {
    notices,
    questions,
    notify: (n: SliceNotice) => notices.push(n),
    confirm: async (q: SliceConfirmation) => {
      questions.push(q);
      return answers.shift() ?? null;
    },
    cancelled: () => false,
  };
}

describe('sending slices to free slots', () => {
  it('stops before a slot filled meanwhile, then sends the rest', async () => {
    const device = fakeDevice([900, 901, 902, 903, 904, 905]);
    // Listing 1 finds the free slots; listing 3 is the check before the second slice.
    device.onList = (n) => {
      if (n === 3) device.fill(907);
    };
    const request = {
      audio,
      audioId: 'loop',
      sampleName: 'Drum Loop 120.wav',
      slices,
      backend: fakeAudioBackend(),
    };
    const first = await sendSlicesToDevice(device, request, ui());
    expect(first?.title).toBe('Slot 907 Was Filled');
    expect(first?.marks).toEqual(['Sent', 'Stopped Here', 'Not Sent']);
    expect(first?.remainingLabel).toBe('Send Remaining (2)');
    expect(device.uploads).toEqual([906]);

    device.onList = undefined;
    const again = ui();
    const second = await sendSlicesToDevice(device, request, again);
    expect(again.questions[0]).toMatchObject({
      already: '1 of 3 already on the device.',
      confirmLabel: 'Send Remaining (2)',
      startOverLabel: 'Send All 3 Again',
      rows: [
        { name: 'Drum_02_Snare', slot: 908 },
        { name: 'Drum_03_Hat', slot: 909 },
      ],
    });
    expect(second?.title).toBe('All 2 Slices Sent');
    expect(device.uploads).toEqual([906, 908, 909]);
  });

  it.each([
    ['not connected', { isConnected: false, currentDevice: null }, 'No EP Connected'],
    ['too few slots', undefined, 'Not Enough Free Slots'],
  ] as const)('refuses when %s, writing nothing', async (_, state, title) => {
    const device = fakeDevice(Array.from({ length: 999 }, (_, i) => i + 2));
    if (state) Object.assign(device, { state });
    const u = ui();
    expect(
      await sendSlicesToDevice(device, { audio, audioId: 'a', sampleName: 'x', slices }, u),
    ).toBeUndefined();
    expect(u.notices.map((n) => n.title)).toEqual([title]);
    expect(device.uploads).toEqual([]);
  });

  it('plans names and slots from the whole kept set', () => {
    const p = planSliceSend('Drum Loop 120.wav', slices, [906, 907, 908]);
    expect(p.ok && p.items.map((i) => [i.name, i.slot])).toEqual([
      ['Drum_01_Kick', 906],
      ['Drum_02_Snare', 907],
      ['Drum_03_Hat', 908],
    ]);
  });
});
