// Exporting samples: names in a ZIP, the memory cap outside the desktop, the rate of a WAV whose
// rate the device does not report, and what the saved files hold.
import { afterEach, describe, expect, it } from 'vitest';
import { parseWavHeader } from '../../audio/wav';
import { setBridgeTransport } from '../../platform/bridge';
import { EXPORT_ZIP_LIMIT } from '../../platform/exportSaving';
import { readZip } from '../../platform/zip';
import { installExportDesktop } from '../../../test-support/exportSaver';
import {
  deviceWav,
  exportSeveralWavs,
  exportZip,
  wavFileName,
  ZIP_TOO_LARGE,
  zipEntryNames,
  type ExportSample,
} from './exports';

afterEach(() => setBridgeTransport(null));

const sample = (slot: number, name: string | null, size = 4): ExportSample => ({
  slot,
  name,
  nodeId: slot,
  size,
  metadata: { channels: 1 },
});

describe('names', () => {
  it('gives every ZIP entry a name of its own', () => {
    expect(
      zipEntryNames([
        { slot: 3, name: 'Kick' },
        { slot: 7, name: 'kick' },
        { slot: 8, name: 'Kick (7)' },
        { slot: 7, name: 'KICK' },
        { slot: 9, name: 'a/b\\c' },
        { slot: 10, name: '' },
      ]),
    ).toEqual([
      'Kick.wav',
      'kick (7).wav',
      'Kick (7) (8).wav',
      'KICK (7-2).wav',
      'a-b-c.wav',
      'slot 10.wav',
    ]);
  });

  it.each([
    ['Snare', 4, 'Snare.wav'],
    ['  ', 12, 'sample_12.wav'],
    [null, 5, 'sample_5.wav'],
    ['bad:name?', 1, 'bad_name_.wav'],
  ])('names a WAV export %s in slot %s', (name, slot, file) => {
    expect(wavFileName(name, slot)).toBe(file);
  });

  it('writes a WAV at the device rate of 46,875 Hz when the rate is unknown', () => {
    const header = parseWavHeader(deviceWav(new Uint8Array(8), { channels: 2 }));
    expect(header).toMatchObject({ sampleRate: 46_875, channels: 2, bitsPerSample: 16 });
  });
});

describe('saving', () => {
  const read = async (s: ExportSample) => new Uint8Array(s.size).fill(s.slot);

  it('puts two samples named Kick in one ZIP under different names', async () => {
    const desktop = installExportDesktop({ savePath: '/home/u/Music/samples.zip' });
    const progress: string[] = [];
    const report = await exportZip([sample(3, 'Kick'), sample(11, 'Kick')], {
      read,
      progress: (i, n) => progress.push(`${i}/${n}`),
      desktop: true,
    });
    expect(report).toEqual({ tone: 'done', message: 'Saved 2 samples as samples.zip.', count: 2 });
    expect(progress).toEqual(['1/2', '2/2']);
    const zip = readZip(desktop.written.get('/home/u/Music/samples.zip')!, {
      maxEntries: 10,
      maxEntryBytes: 1 << 20,
      maxTotalBytes: 1 << 20,
    });
    expect(zip.map((f) => f.name)).toEqual(['Kick.wav', 'Kick (11).wav']);
    expect(desktop.dialogs[0].options.filters).toEqual([
      { name: 'ZIP Archive', extensions: ['zip'] },
    ]);
  });

  it('refuses a several-file ZIP over the limit outside the desktop before reading anything', async () => {
    const big = [sample(1, 'a', EXPORT_ZIP_LIMIT / 4), sample(2, 'b', EXPORT_ZIP_LIMIT / 4)];
    let reads = 0;
    const deps = {
      read: async () => {
        reads++;
        return new Uint8Array(0);
      },
      progress: () => {},
      desktop: false,
    };
    for (const run of [exportZip, exportSeveralWavs])
      expect(await run(big, deps)).toEqual({ tone: 'failed', message: ZIP_TOO_LARGE, count: 0 });
    expect(reads).toBe(0);
  });

  it('saves several WAVs into a picked folder on the desktop and says what failed', async () => {
    const desktop = installExportDesktop({
      folder: '/home/u/Exports',
      failures: { 'Hat.wav': 'disk full' },
    });
    const report = await exportSeveralWavs(
      [sample(1, 'Kick'), sample(2, 'Snare'), sample(3, 'Hat')],
      {
        read,
        progress: () => {},
        desktop: true,
      },
    );
    expect([...desktop.written.keys()]).toEqual([
      '/home/u/Exports/Kick.wav',
      '/home/u/Exports/Snare.wav',
    ]);
    expect(report).toEqual({
      tone: 'partial',
      message: "Saved 2 samples to Exports. 1 sample couldn't be saved to Exports.",
      count: 2,
    });
    expect(desktop.dialogs[0].options.title).toBe('Choose folder for downloads');
  });
});
