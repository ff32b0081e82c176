// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { bufferFromAsset, parseWavFile } from '../audio';

const disk = vi.hoisted(() => ({ written: [] as string[], removed: [] as string[] }));
vi.mock('../platform/native', async (original) => {
  const real = await original<typeof import('../platform/native')>();
  return {
    ...real,
    // The engine answers a staged copy with its own file name, prefix and all.
    callCommand: async (command: string, args: { sourcePath: string }) => {
      if (command !== 'stems_prepare_source') throw new Error(command);
      return {
        path: args.sourcePath,
        name: args.sourcePath.split('/').pop(),
        durationSeconds: 1.5,
        staged: false,
      };
    },
    resolveDirectory: async (_base: unknown, relative: string) => `/cache/${relative}`,
    fs: {
      ...real.fs,
      mkdir: async () => null,
      writeFile: async (path: string) => void disk.written.push(path),
      remove: async (path: string) => void disk.removed.push(path),
    },
  };
});

const { editorSampleWav, stageEditorSample } = await import('./sources');
const { stemsClient } = await import('./index');

const sample = (name: string, channels: number, frames = 4) => ({
  name,
  audioBuffer: bufferFromAsset({
    sampleRate: 48_000,
    frameCount: frames,
    channels: Array.from({ length: channels }, (_, c) => new Float32Array(frames).fill(c / 4)),
  }),
});

describe("the Sample Editor's sample as a song to split", () => {
  it.each([
    ['a mono sample', [sample('Kick.aif', 1)], 'Kick.wav', 1],
    ['a stereo sample', [sample('Loop', 2)], 'Loop.wav', 2],
    ['four channels keep the first two', [sample('Room.wav', 4)], 'Room.wav', 2],
  ])('%s', (_, files, name, channels) => {
    const wav = editorSampleWav(files);
    expect(wav?.name).toBe(name);
    const header = parseWavFile(wav!.bytes);
    expect(header).toMatchObject({
      channels,
      sampleRate: 48_000,
      bitsPerSample: 16,
      dataSize: 4 * channels * 2,
    });
  });

  it.each([
    ['nothing loaded', []],
    ['two samples', [sample('A', 1), sample('B', 1)]],
    ['a sample without audio', [{ name: 'A', audioBuffer: null }]],
    ['an empty sample', [sample('A', 1, 0)]],
  ])('offers nothing with %s', (_, files) => {
    expect(editorSampleWav(files)).toBeNull();
  });
});

describe("staging the editor's sample", () => {
  it("keeps the sample's own name and deletes the copy it replaces", async () => {
    expect(await stageEditorSample([sample('Song (Drums)', 2)])).toBe(true);
    const first = stemsClient.get().draft;
    expect(first).toMatchObject({ sourceName: 'Song (Drums).wav', sourceDuration: 1.5 });
    expect(first.sourcePath).toMatch(/^\/cache\/stems-inputs\/[0-9a-f]{8}-Song _Drums_\.wav$/);
    expect(disk.written).toEqual([first.sourcePath!.slice('/cache/'.length)]);

    expect(await stageEditorSample([sample('Bass', 1)])).toBe(true);
    expect(stemsClient.get().draft.sourceName).toBe('Bass.wav');
    expect(disk.removed).toEqual([first.sourcePath]);
    expect(await stageEditorSample([])).toBe(false);
  });
});
