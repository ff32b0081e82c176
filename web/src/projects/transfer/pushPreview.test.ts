// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { plugSimulatedSampler } from '../../../test-support/sampler';
import { projectArchive } from '../../../test-support/projects/projectFixture';
import { encodeWav16 } from '../../audio/wav';
import type { ProjectDevice } from '../../sampler/projectTransfers';
import { peakBytes, pushPreview, spaceCheck } from './pushPreview';
import { projectSlotState } from './slotContents';
import { connectSimulatedSampler } from '../../../test-support/device/samplerConnection';

async function device() {
  const sim = plugSimulatedSampler({
    deviceId: 0x21,
    model: 'EP-40',
    serial: 'R2',
    // Slot 4 holds a project with nothing in it, as a sampler keeps for every unused slot.
    projects: { 3: projectArchive({ pads: { a: [[1, 1]] } }), 4: new Uint8Array(1024) },
    sounds: [{ slot: 4, pcm: new Uint8Array(800).fill(9), metadata: { name: 'theirs' } }],
  });
  const c = await connectSimulatedSampler(sim, {});
  const dev: ProjectDevice = {
    listFiles: (n) => c.listAllFiles(n),
    downloadFile: (n) => c.downloadFile(n),
    getFileMetadata: (n) => c.getFileMetadata(n),
    uploadRawFile: (...a) => c.uploadRawFile(...a),
  };
  return { dev };
}

describe('pushPreview', () => {
  it('lists the sounds a push would replace and the peak it needs in a slot', async () => {
    const { dev } = await device();
    const tar = projectArchive({ pads: { a: [[1, 4]] } });
    const wav = encodeWav16(new Int16Array(300).fill(3), 46875, 1);
    const preview = await pushPreview(
      { tarData: tar, samples: [{ soundId: 4, wavData: wav, name: 'mine' }] },
      dev,
      'EP-40',
    );
    expect(preview.conflicts.map((c) => [c.slot, c.deviceName, c.projectName])).toEqual([
      [4, 'theirs', 'mine'],
    ]);
    expect(preview.sampleWrites).toEqual([{ bytes: 600, replacedBytes: 800 }]);
    // Each sound adds its bytes less what it replaces; the archive comes last.
    expect(peakBytes(preview, '05')).toBe(Math.max(600, 600 - 800 + tar.length));
  });

  it.each([
    [
      1000,
      null,
      "I couldn't read the free space on the Riddim, so this push hasn't been checked against it.",
      false,
    ],
    [1000, 999, 'Not enough space on the Riddim.', true],
    [1000, 1000, null, false],
  ])('needing %i with %s free', (needed, free, text, blocks) => {
    const got = spaceCheck(needed, free, 'the Riddim');
    expect(got && got.text).toBe(text);
    expect(got?.blocks ?? false).toBe(blocks);
  });

  it('tells a slot holding a project from an unused or absent one', async () => {
    const { dev } = await device();
    const states = await Promise.all(['03', '04', '05'].map((s) => projectSlotState(dev, s)));
    expect(states).toEqual(['project', 'empty', 'empty']);
  });
});
