// The exports saved through the export saving service on a scripted desktop.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setAudioBackend } from '../../audio/backend';
import { setBridgeTransport } from '../../platform/bridge';
import { LAST_EXPORT_FOLDERS_KEY } from '../../platform/exportSaving';
import { fakeAudioBackend } from '../../../test-support/audio/fakeAudioBackend';
import { installExportDesktop } from '../../../test-support/exportSaver';
import { projectWith } from '../../../test-support/projects/projectFixture';
import { toneAudio } from '../../../test-support/projects/soundFixtures';
import { setupFromSounds } from '../playback/setup';
import { exportLiveSet, exportMidi, exportPadStem, exportReceipt, exportStems } from './flows';

function setup() {
  const project = projectWith({
    patterns: { a01: { bars: 1, notes: [[0, 1, 60, 100, 24]] } },
    scenes: [[1, 0, 0, 0]],
    pads: { a: [[1, 1]] },
  });
  project.name = 'Loop';
  const sound = { audio: toneAudio(0.5, 440, 0.05), rootNote: 60, playMode: 'oneshot' as const };
  return setupFromSounds(project, new Map([[1, sound]]));
}

beforeEach(() => setAudioBackend(fakeAudioBackend()));
afterEach(() => {
  setAudioBackend(undefined);
  setBridgeTransport(null);
  localStorage.clear();
});

describe('saving project exports', () => {
  it('saves each kind under its name and remembers its folder apart', async () => {
    const desktop = installExportDesktop({ savePath: '/home/u/Midi/Loop_MIDI.zip' });
    const midi = await exportMidi(setup(), {});
    expect(midi).toMatchObject({ ok: true, fileName: 'Loop_MIDI.zip', saved: { result: 'saved' } });
    expect(desktop.dialogs[0].options).toMatchObject({
      title: 'Export MIDI',
      defaultPath: 'Loop_MIDI.zip',
      filters: [{ name: 'ZIP Archive', extensions: ['zip'] }],
    });
    expect(desktop.written.has('/home/u/Midi/Loop_MIDI.zip')).toBe(true);
    expect(JSON.parse(localStorage.getItem(LAST_EXPORT_FOLDERS_KEY)!)).toEqual({
      'project-midi': '/home/u/Midi',
    });
  });

  it('gives the Live Set report after a save, and the dialog message for nothing to save', async () => {
    installExportDesktop({ savePath: '/home/u/Sets/Loop_Ableton.zip' });
    const set = await exportLiveSet(setup(), { toolVersion: '1.9.0', exportedAt: 'now' });
    expect(set).toMatchObject({
      ok: true,
      fileName: 'Loop_Ableton.zip',
      report: 'Export complete. Wrote 2 tracks to the Live Project folder.',
    });
    expect(await exportMidi(setup(), { pads: [] })).toEqual({
      ok: false,
      error: 'No pad events to export',
    });
    const silent = await exportStems(
      setup(),
      {
        mode: 'groups',
        groups: ['b'],
        includeMix: false,
        splitByScene: false,
        startScene: 1,
        endScene: 1,
        wet: false,
        bits: 16,
        rate: 44_100,
      },
      { yieldToPage: async () => {} },
    );
    expect(silent).toEqual({ ok: true, saved: null });
  });
});

describe('the activity log after an export', () => {
  const stems = {
    mode: 'pads',
    groups: ['a'],
    includeMix: false,
    splitByScene: false,
    startScene: 1,
    endScene: 1,
    wet: false,
    bits: 16,
    rate: 44_100,
  } as const;
  const run = { yieldToPage: async () => {} };

  it('counts saved stems and Live Sets, and nothing a cancelled save left behind', async () => {
    const logged: [string, Record<string, unknown> | undefined][] = [];
    const activity = {
      logEvent: async (t: string, p?: Record<string, unknown>) => void logged.push([t, p]),
    };
    installExportDesktop({ savePath: '/home/u/Out/x.zip' });
    await exportStems(setup(), stems, run, { activity });
    await exportPadStem(setup(), { group: 'a', padNumber: 1 }, stems, run, { activity });
    await exportLiveSet(setup(), { toolVersion: '1.9.0', exportedAt: 'now' }, { activity });
    expect(logged.map(([t, p]) => [t, p?.stemCount ?? p?.tracks])).toEqual([
      ['stem_exported', 1],
      ['stem_exported', 1],
      ['als_exported', 2],
    ]);
    installExportDesktop({ savePath: null });
    await exportStems(setup(), stems, run, { activity });
    await exportLiveSet(setup(), { toolVersion: '1.9.0', exportedAt: 'now' }, { activity });
    expect(logged).toHaveLength(3);
  });
});

describe('the receipt after an export', () => {
  it.each([
    [{ result: 'saved', path: '/home/me/Exports/Beat 2.zip' }, 'Saved Beat 2.zip to Exports.'],
    [{ result: 'downloaded' }, 'Downloaded Beat.zip.'],
    [{ result: 'shared' }, 'Shared Beat.zip.'],
    [{ result: 'cancelled' }, null],
  ] as const)('%j reads %s', (saved, text) => {
    expect(exportReceipt(saved, 'Beat.zip')).toBe(text);
  });
});
