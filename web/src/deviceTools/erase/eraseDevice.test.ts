// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { FileEntry } from '../../sampler/fileProtocol';
import {
  clearEveryProject,
  clearSamplesSubtitle,
  deletableSamples,
  factoryReset,
  remainingOf,
  type EraseDevice,
} from './eraseDevice';

const dir = (nodeId: number, name: string): FileEntry => ({
  nodeId,
  name,
  size: 0,
  flags: 2,
  isDirectory: true,
});
const file = (nodeId: number, name: string, size = 100): FileEntry => ({
  nodeId,
  name,
  size,
  flags: 0,
  isDirectory: false,
});

/** A device with a sounds folder (node 1) and nine projects (node 2); factory slots refuse deletes. */
function fakeDevice(slots: number[], romMax = 0, failingProject?: string) {
  const sounds = new Map(slots.map((s) => [1000 + s, s]));
  const written: string[] = [];
  const projects = new Map<number, Uint8Array>();
  const device: EraseDevice = {
    listFiles: async (node) => {
      if (node === 0) return [dir(1, 'sounds'), dir(2, 'Projects')];
      if (node === 1)
        return [...sounds].map(([id, s]) => file(id, `${String(s).padStart(3, '0')}.pcm`));
      return ['01', '02', '03', '04', '05', '06', '07', '08', '09'].map((id) =>
        dir(200 + Number(id), id),
      );
    },
    deleteFile: async (node) => {
      const slot = sounds.get(node);
      if (slot !== undefined && slot <= romMax) throw new Error('Device returned status 1');
      sounds.delete(node);
    },
    downloadFile: async (node) => ({ data: projects.get(node) ?? new Uint8Array(0) }),
    uploadRawFile: async (data, name, _parent, target, _p, isProject) => {
      if (name === failingProject) throw new Error('Device error');
      expect(isProject).toBe(true);
      expect(data.length).toBe(51_200);
      projects.set(target!, data);
      written.push(name);
      return 1;
    },
  };
  return { device, sounds, written };
}

describe('erasing the device', () => {
  it('never lists the EP-1320 factory slots, so a factory reset leaves only them', async () => {
    const { device, sounds, written } = fakeDevice([1, 5, 220, 221, 400], 220);
    const items = await deletableSamples(device, { sounds: 1 }, 'EP-1320');
    expect(items.map((i) => i.slot)).toEqual([221, 400]);
    const done = await factoryReset(device, 'EP-1320');
    expect(done).toEqual({ samples: 2, pads: 432 });
    expect([...sounds.values()]).toEqual([1, 5, 220]);
    expect(written).toHaveLength(9);
  });

  it('clears the other eight projects when one fails and names it', async () => {
    const { device, written } = fakeDevice([], 0, '04');
    await expect(clearEveryProject(device, { sounds: 1, projects: 2 })).rejects.toThrow(
      "Couldn't clear Project 04. The other projects are cleared. Check the EP is connected, then try again.",
    );
    expect(written).toEqual(['01', '02', '03', '05', '06', '07', '08', '09']);
  });

  it('resumes only items that are still the same files', () => {
    const now = [
      { slot: 900, nodeId: 1, size: 10, name: 'a' },
      { slot: 901, nodeId: 2, size: 10, name: 'b' },
      { slot: 902, nodeId: 3, size: 10, name: '' },
    ];
    const left = [
      { slot: 900, nodeId: 1, size: 10, name: 'a' },
      { slot: 901, nodeId: 2, size: 11, name: 'b' },
      { slot: 902, nodeId: 3, size: 10, name: 'c' },
    ];
    expect(remainingOf(now, left).map((i) => i.slot)).toEqual([900, 902]);
  });

  const subtitles: [string, number[], string | null, string][] = [
    ['several', [221, 300, 400], 'EP-1320', '3 samples on your Medieval, slots 221 to 400'],
    ['one', [900], 'EP-133', '1 sample on your K.O. II, slot 900'],
    ['unknown model', [900, 901], null, '2 samples on your EP, slots 900 to 901'],
    ['none', [], 'EP-40', 'No samples to delete on your Riddim.'],
  ];
  it.each(subtitles)('subtitle: %s', (_n, slots, model, text) => {
    const items = slots.map((slot) => ({ slot, nodeId: slot, size: 1, name: '' }));
    expect(clearSamplesSubtitle(items, model)).toBe(text);
  });
});
