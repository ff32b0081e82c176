// @vitest-environment node
// Open in Batch Processor: what each slot becomes, with the origin a write-back needs.
import { describe, expect, it } from 'vitest';
import { parseWavHeader } from '../../audio/wav';
import type { SoundMetadata } from '../../sampler/metadata';
import { prepareBatchHandOff, type BatchSource } from './batchHandOff';

const listed = (slot: number, metadata: SoundMetadata | null, name = `s${slot}`): BatchSource => ({
  slot,
  nodeId: slot,
  name,
  metadata,
});

describe('handing samples to the Batch Processor', () => {
  it('reads each slot afresh, skips what has no readable audio and keeps the origin', async () => {
    const device: Record<number, SoundMetadata | 'fails'> = {
      4: { channels: 2, samplerate: 32_000, format: 's24', 'sound.playmode': 'loop', crc: 1 },
      2: 'fails',
      3: { channels: 1, format: 's16' },
      5: { channels: 1, samplerate: 46_875, format: 's16' },
    };
    const audio: Record<number, Uint8Array> = {
      2: new Uint8Array(4),
      3: new Uint8Array(4),
      4: new Uint8Array(12),
      5: new Uint8Array(0),
    };
    const result = await prepareBatchHandOff(
      [
        listed(5, null),
        listed(4, null, 'Pad/Wide'),
        listed(3, null),
        listed(2, { channels: 1, samplerate: 46_875, format: 'float' }, ''),
      ],
      {
        serial: 'S1',
        getFileMetadata: async (node) => {
          const m = device[node];
          if (m === 'fails') throw new Error('timed out');
          return m ?? null;
        },
        read: async (s) => audio[s.slot],
      },
    );
    expect(result.files.map((f) => f.name)).toEqual(['slot_2.wav', 'Pad_Wide.wav']);
    expect(result.files[1].origin).toMatchObject({
      slot: 4,
      nodeId: 4,
      serial: 'S1',
      channels: 2,
      sampleRate: 32_000,
      format: 's24',
      looped: true,
      slotSettings: { 'sound.playmode': 'loop' },
    });
    expect(parseWavHeader(result.files[1].wav)).toMatchObject({
      sampleRate: 32_000,
      channels: 2,
      bitsPerSample: 16,
    });
    // The listing's unknown format reads as 16-bit.
    expect(result.files[0].origin.format).toBe('s16');
    expect(result.notices.map((n) => [n.title, n.message])).toEqual([
      [
        "Couldn't Read Slot Settings",
        "I couldn't read the settings of slot 2. Writing back over it will try once more and skip the slot if that fails too.",
      ],
      ['Sent to Batch Processor', '2 samples loaded. 2 skipped (no readable audio).'],
    ]);
  });

  it('says so when nothing could be read', async () => {
    const result = await prepareBatchHandOff([listed(1, null)], {
      serial: 'S1',
      getFileMetadata: async () => null,
      read: async () => new Uint8Array(0),
    });
    expect(result.files).toEqual([]);
    expect(result.notices).toEqual([
      {
        title: 'Nothing loaded',
        message: 'Could not read the selected samples from the device.',
        color: 'red',
      },
    ]);
  });
});
