import { MantineProvider } from '@mantine/core';
import { ModalsProvider } from '@mantine/modals';
import { notifications } from '@mantine/notifications';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bufferFromAsset } from '../../audio/asset';
import { writePcmWav } from '../../audio/wav';
import { listZip } from '../../platform/zip';
import { pageHelp } from '../../shell/pageHelp';
import { MultisampleProvider } from '../../sampleEditor/MultisampleContext';

const fake = vi.hoisted(() => ({
  replies: {} as Record<string, unknown>,
  packs: [] as { id: string; name: string; sampleSummaries: { id: string; name: string }[] }[],
  calls: [] as [string, unknown][],
  entries: new Map<string, Uint8Array>(),
  removed: [] as string[],
}));

// The source preview: a file named "Huge" is over the preview limit; any other decodes to ten
// seconds of audio, and the region played is recorded.
const preview = vi.hoisted(() => ({ played: [] as number[][] }));
vi.mock('../../platform/native', async (original) => {
  const real = await original<typeof import('../../platform/native')>();
  return {
    ...real,
    fs: {
      ...real.fs,
      stat: async (path: string) => ({
        size: path.includes('Huge') ? 62_914_561 : 1000,
        isFile: true,
        isDirectory: false,
      }),
      readFile: async () => new Uint8Array(8),
      remove: async (path: string) => void fake.removed.push(path),
      mkdir: async () => null,
      writeFile: async () => null,
    },
    resolveDirectory: async (_base: unknown, relative: string) => `/cache/${relative}`,
  };
});
const host = vi.hoisted(() => ({ platform: 'linux' }));
vi.mock('../../platform/appInfo', async (original) => ({
  ...(await original<typeof import('../../platform/appInfo')>()),
  getPlatform: async () => host.platform,
}));

// Inside the desktop shell the ticked stems go into a folder; outside, into one ZIP.
const shell = vi.hoisted(() => ({ native: false }));
vi.mock('../../platform/bridge', async (original) => ({
  ...(await original<typeof import('../../platform/bridge')>()),
  isNativeShell: () => shell.native,
}));

// Saving into a folder: every file but the bass is saved. A single saved file is recorded.
const folder = vi.hoisted(() => ({
  names: [] as string[],
  saved: [] as { name: string; data: Uint8Array }[],
}));
vi.mock('../../platform/exportSaving', async (original) => ({
  ...(await original<typeof import('../../platform/exportSaving')>()),
  saveExportedFile: async (data: Uint8Array, name: string) => {
    folder.saved.push({ name, data });
    return { result: 'downloaded' };
  },
  saveFilesToFolder: async (files: { name: string }[]) => {
    folder.names = files.map((f) => f.name);
    return {
      result: 'saved',
      folder: '/out',
      files: files.map((f) =>
        f.name.includes('Bass')
          ? { name: f.name, status: 'failed', error: 'disk full' }
          : { name: f.name, status: 'saved', savedAs: f.name, path: `/out/${f.name}` },
      ),
    };
  },
}));
// The library: a sample named "Broken" has no audio.
vi.mock('../../projects/services', async (original) => ({
  ...(await original<typeof import('../../projects/services')>()),
  packStore: {
    list: async () => fake.packs,
    get: async (id: string) => {
      const p = fake.packs.find((x) => x.id === id);
      return (
        p && {
          ...p,
          samples: p.sampleSummaries.map((e) => ({
            ...e,
            audioData: e.name === 'Broken' ? new Uint8Array(0) : new Uint8Array(8),
          })),
        }
      );
    },
    getEntry: async (packId: string, id: string) => {
      const e = fake.packs.find((x) => x.id === packId)?.sampleSummaries.find((x) => x.id === id);
      return e
        ? { ...e, audioData: e.name === 'Broken' ? new Uint8Array(0) : new Uint8Array(8) }
        : null;
    },
  },
}));
vi.mock('../../audio', async (original) => {
  const real = await original<typeof import('../../audio')>();
  const ctx = {
    currentTime: 0,
    destination: {},
    decodeAudioData: async () =>
      bufferFromAsset({
        sampleRate: 1000,
        frameCount: 10_000,
        channels: [new Float32Array(10_000)],
      }),
    createBufferSource: () => ({
      connect: () => {},
      start: (...args: number[]) => preview.played.push(args),
      stop: () => {},
      onended: null,
    }),
  };
  return { ...real, audioContextManager: () => ({ getAudioContext: async () => ctx }) };
});

vi.mock('../../stems/index', async () => {
  const client = await import('../../stems/client');
  const rest = await Promise.all([
    import('../../stems/model'),
    import('../../stems/mixer'),
    import('../../stems/livePeaks'),
    import('../../stems/stemWav'),
    import('../../stems/resultAudio'),
  ]);
  const { bytesReader } = rest[3];
  let ids = 0;
  const stemsClient = new client.StemsClient({
    call: async (command, args) => {
      fake.calls.push([command, args]);
      if (command in fake.replies) return fake.replies[command];
      throw new Error(`no reply for ${command}`);
    },
    listen: async () => () => {},
    packs: {
      list: async () => fake.packs,
      add: async ({ name }) => {
        const p = { id: `p${++ids}`, name, sampleSummaries: [] };
        fake.packs.push(p);
        return p;
      },
      appendSample: async (packId, s) => {
        const id = `e${++ids}`;
        fake.packs.find((p) => p.id === packId)!.sampleSummaries.push({ id, name: s.name });
        return { id };
      },
      getEntry: async (_pack, id) =>
        fake.entries.has(id) ? { audioData: fake.entries.get(id)! } : null,
    },
    openFile: async () =>
      bytesReader(
        writePcmWav({ sampleRate: 44100, frameCount: 4, channels: [new Float32Array(4)] }, 16),
      ),
    storage: { getItem: () => null, setItem: () => {}, removeItem: () => {} },
    notify: () => {},
    hideNotices: () => {},
    track: () => {},
    log: () => {},
    uuid: () => `u${++ids}`,
    now: () => Date.now(),
    openPage: () => {},
    considerReview: () => {},
  });
  const stemsHooks = {
    notify: () => {},
    hideNotices: () => {},
    openPage: () => {},
    addToBatch: null as null | ((files: { name: string }[]) => Promise<number>),
  };
  return Object.assign({}, client, ...rest, { stemsClient, stemsHooks });
});

const { stemsClient, stemsHooks } = await import('../../stems/index');
const { default: StemSplitterPage } = await import('./StemSplitterPage');

const pack = (state: string, over: Record<string, unknown> = {}) => ({
  name: 'htdemucs-4s',
  state,
  size_bytes: 0,
  matches_catalogue: false,
  catalogue: {
    id: 'htdemucs-4s',
    label: '4-Stem Splitter Pack',
    description: 'Drums, bass, vocals and everything else.',
    sizeBytes: 83_994_361,
    sha256: '',
    originUrl: null,
    originLabel: '',
    acceptanceVersion: 1,
    licence: { name: 'MIT', version: '1', text: '' },
  },
  ...over,
});

/** Opens a finished four-stem split of "Song.wav" as if from the recent splits. */
function openSongResult(jobId: string, durationSeconds = 2) {
  stemsClient.openRecent({
    jobId,
    sourceName: 'Song.wav',
    model: 'htdemucs-4s',
    durationSeconds,
    bitDepth: 16,
    completedAt: Date.now(),
    stems: ['drums', 'bass', 'vocals', 'other'].map((key) => ({
      key: key as 'drums',
      path: `/c/${key}.wav`,
    })),
  });
}

/** The names of each hand-over to the Batch Processor, in order. */
function recordBatchSends(): string[][] {
  const sent: string[][] = [];
  stemsHooks.addToBatch = async (files) => {
    sent.push(files.map((f) => f.name));
    return files.length;
  };
  return sent;
}

function mount() {
  render(
    <MantineProvider>
      <ModalsProvider>
        <MemoryRouter>
          <MultisampleProvider>
            <StemSplitterPage />
          </MultisampleProvider>
        </MemoryRouter>
      </ModalsProvider>
    </MantineProvider>,
  );
}

beforeEach(() => {
  fake.packs.length = 0;
  fake.calls.length = 0;
  fake.replies = { stems_list_recent: [], stems_runtime: { totalMemoryBytes: 8e9 } };
  stemsClient.resetResult();
  shell.native = false;
  folder.saved.length = 0;
});
afterEach(cleanup);

describe('the Stem Splitter page', () => {
  it('offers only the pack file when the catalogue names no download', async () => {
    fake.replies.stems_model_status = { models: [pack('absent')], sidecar_available: true };
    mount();
    await screen.findByText('Download a Splitter Pack');
    expect(screen.getByRole('button', { name: 'Download' })).toBeDisabled();
    expect(screen.getByText('This pack can only be added from a file.')).toBeTruthy();
    expect(
      screen.getByText(
        'This build of Kestrin lists no download address or checksum for this pack, so a pack added from a file shows as compatible rather than installed.',
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/^Source:/)).toBeNull();
    expect(screen.getByRole('button', { name: 'Add a Pack File' })).toBeEnabled();
  });

  it('shows the licence in full and sends only the terms the user accepted', async () => {
    const licensed = (version: string, text: string) =>
      pack('absent', {
        catalogue: {
          ...pack('absent').catalogue,
          sha256: 'ab'.repeat(32),
          originUrl: 'https://models.example/4s.bin',
          originLabel: 'example/packs',
          acceptanceVersion: 2,
          licence: { name: 'MIT Licence (Demucs)', version, text },
        },
      });
    const first = 'MIT License\n\nPermission is hereby granted, free of charge.\n\nLAST LINE ONE';
    fake.replies.stems_model_status = { models: [licensed('v1', first)], sidecar_available: true };
    mount();
    const region = await screen.findByRole('region', { name: 'Licence text' });
    expect(region.textContent).toBe(first);
    screen.getByText('Licence: MIT Licence (Demucs) (version v1)');
    const download = () => screen.getByRole('button', { name: 'Download' });
    expect(download()).toBeDisabled();
    const reason = document.getElementById(download().getAttribute('aria-describedby') ?? '');
    expect(reason?.textContent).toBe('Accept the licence to download this pack.');
    const accept = () =>
      screen.getByRole('checkbox', { name: 'I have read and accept this licence' });
    fireEvent.click(accept());
    expect(download()).toBeEnabled();

    // The catalogue's licence changes after it was accepted: the new text shows and asks again.
    const second = 'MIT License\n\nOther terms.\n\nLAST LINE TWO';
    fake.replies.stems_model_status = { models: [licensed('v2', second)], sidecar_available: true };
    await act(() => stemsClient.refreshModelStatus());
    await waitFor(() =>
      expect(screen.getByRole('region', { name: 'Licence text' }).textContent).toBe(second),
    );
    expect(accept()).not.toBeChecked();
    expect(download()).toBeDisabled();
    fireEvent.click(download());
    expect(fake.calls.some(([c]) => c === 'stems_download_model')).toBe(false);

    fake.replies.stems_download_model = {
      models: [licensed('v2', second)],
      sidecar_available: true,
    };
    fireEvent.click(accept());
    fireEvent.click(download());
    await waitFor(() =>
      expect(fake.calls.filter(([c]) => c === 'stems_download_model')).toHaveLength(1),
    );
    const [, args] = fake.calls.find(([c]) => c === 'stems_download_model')!;
    expect(args).toMatchObject({
      model: 'htdemucs-4s',
      acceptance: { licenceVersion: 'v2', sha256: 'ab'.repeat(32), acceptanceVersion: 2 },
    });
  });

  it('offers no download of a pack whose licence text this build lacks', async () => {
    const unlicensed = pack('absent', {
      catalogue: { ...pack('absent').catalogue, originUrl: 'https://models.example/4s.bin' },
    });
    fake.replies.stems_model_status = { models: [unlicensed], sidecar_available: true };
    mount();
    await screen.findByText('This build carries no licence text for this pack.');
    expect(screen.getByRole('button', { name: 'Download' })).toBeDisabled();
    expect(
      screen.queryByRole('checkbox', { name: 'I have read and accept this licence' }),
    ).toBeNull();
    expect(screen.queryByRole('region', { name: 'Licence text' })).toBeNull();
  });

  it('says so when this build has no separation engine', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: false };
    mount();
    await screen.findByText('Not Available in This Build');
  });

  it('mixes with solo over mute and saves the stems into one pack', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    openSongResult('j');
    mount();
    await screen.findByText('Stems Ready');
    expect(screen.getByText(/^“Song” · Today, \d\d:\d\d$/)).toBeTruthy();
    within(screen.getByRole('table', { name: 'Stems' })).getByRole('checkbox', {
      name: 'Select Drums',
    });
    const status = screen.getByLabelText('Mix status');
    expect(status.textContent).toBe('All stems');
    fireEvent.click(screen.getByRole('button', { name: 'Mute Bass' }));
    expect(status.textContent).toBe('Bass muted');
    fireEvent.click(screen.getByRole('button', { name: 'Mute Drums' }));
    fireEvent.click(screen.getByRole('button', { name: 'Solo Drums' }));
    expect(status.textContent).toBe('Drums soloed · Drums, Bass muted');

    fireEvent.click(screen.getByRole('button', { name: 'Save to Library' }));
    await screen.findByText(/Saved to your library as/);
    expect(fake.packs.map((p) => [p.name, p.sampleSummaries.length])).toEqual([['Song Stems', 4]]);
    expect(screen.queryByRole('button', { name: 'Save to Library' })).toBeNull();
  });

  it('shows a failed split with its details and Retry for the same file', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    const done = stemsClient.startSeparation({
      sourcePath: '/music/Song.wav',
      sourceName: 'Song.wav',
      durationSeconds: 2,
      model: 'htdemucs-4s',
      bitDepth: 16,
      startSeconds: null,
      endSeconds: null,
    });
    await done;
    expect(stemsClient.get().error?.message).toBe('no reply for stems_separate');
    mount();
    await screen.findByText('Split Failed');
    expect(
      screen.getByText('“Song” didn’t finish splitting. Temporary files have been cleaned up.'),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Show Error Details' }));
    await waitFor(() => expect(screen.getByText(/Stage: preparing/)).toBeTruthy());
    expect(screen.getByRole('button', { name: 'Retry' })).toBeEnabled();
    stemsClient.clearError();
  });

  it('removes a pack from Stem Options after asking, back to the setup', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    fake.replies.stems_delete_model = { models: [pack('absent')], sidecar_available: true };
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Stem Options' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Remove 4-Stem Splitter Pack' }));
    await screen.findByText(
      'Remove 4-Stem Splitter Pack? Its file is deleted from this device. You can download or import it again later.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await waitFor(() =>
      expect(fake.calls).toContainEqual(['stems_delete_model', { model: 'htdemucs-4s' }]),
    );
    await waitFor(() => expect(stemsClient.get().modelStatus?.models[0].state).toBe('absent'));
  });

  it('previews the song, splits only the selection and draws the source until peaks arrive', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    stemsClient.setDraft({ sourcePath: '/music/Song.wav', sourceName: 'Song.wav' });
    mount();
    await screen.findByText('Whole track: 10.0s');
    expect(screen.getByText('0:10')).toBeTruthy();

    act(() => stemsClient.setDraft({ region: { start: 2, end: 2.9 } }));
    screen.getByText('Selection is too short. Drag out to at least 1 second to extract.');
    expect(screen.getByRole('button', { name: 'Extract Stems from Selection' })).toBeDisabled();

    act(() => stemsClient.setDraft({ region: { start: 2, end: 6 } }));
    screen.getByText('Selection: 4.0s');
    fireEvent.click(screen.getByRole('button', { name: 'Preview Selection' }));
    await screen.findByRole('button', { name: 'Stop' });
    expect(preview.played.at(-1)).toEqual([0.03, 2, 4]);

    fireEvent.click(screen.getByRole('button', { name: 'Extract Stems from Selection' }));
    await waitFor(() =>
      expect(fake.calls.find(([c]) => c === 'stems_separate')?.[1]).toMatchObject({
        sourcePath: '/music/Song.wav',
        startSeconds: 2,
        endSeconds: 6,
      }),
    );
    expect(stemsClient.peaks.get().source?.length).toBe(1200);
    await waitFor(() => expect(stemsClient.get().error).not.toBeNull());
    stemsClient.clearError();

    cleanup();
    stemsClient.setDraft({ sourcePath: '/music/Huge.wav', sourceDuration: 125, region: null });
    mount();
    await screen.findByText('Preview not available for this file');
    screen.getByText('The whole track will be split (2:05). Picking part of it needs a preview.');
    expect(screen.getByRole('button', { name: 'Extract Stems' })).toBeEnabled();
    stemsClient.setDraft({ sourcePath: null, sourceName: null, sourceDuration: null });
  });

  it('draws live stem lanes as peaks arrive, and freezes them where a failed split stopped', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    let fail: (e: unknown) => void = () => {};
    fake.replies.stems_separate = new Promise((_, reject) => (fail = reject));
    mount();
    await screen.findByText('Choose a Source');
    void stemsClient.startSeparation({
      sourcePath: '/music/Song.wav',
      sourceName: 'Song.wav',
      durationSeconds: 60,
      model: 'htdemucs-4s',
      bitDepth: 16,
      startSeconds: null,
      endSeconds: null,
    });
    await screen.findByText('Splitting “Song”');
    screen.getByText('Reading the song.');
    expect(pageHelp('/stem-splitter')?.title).toBe('Separating');
    expect(screen.queryByTestId('live-lanes')).toBeNull();
    screen.getByText('Drums: Waiting');

    const jobId = stemsClient.get().job!.jobId;
    act(() =>
      stemsClient.peaks.apply({
        job_id: jobId,
        from_s: 0,
        to_s: 12,
        peaks: { drums: Array(1200).fill(0.5), bass: [], vocals: [], other: [] },
      }),
    );
    const lanes = await screen.findByTestId('live-lanes');
    expect(within(lanes).getByLabelText('Song lane').textContent).toContain('Reading');
    for (const label of ['Drums', 'Bass', 'Vocals', 'Other'])
      within(lanes).getByLabelText(`${label} lane`);
    within(lanes).getByText('0:30');
    within(lanes).getByText('1:00');

    await act(async () => fail({ code: 'unknown', message: 'boom' }));
    const frozen = await screen.findByTestId('live-lanes');
    expect(frozen.dataset.frozen).toBe('true');
    expect(within(frozen).getByLabelText('Song lane').textContent).toContain('Not saved');
    screen.getByText('Stopped at 0:12');
    expect(pageHelp('/stem-splitter')?.title).toBe('Split Failed');
    stemsClient.clearError();
    delete fake.replies.stems_separate;
  });

  it('takes a sample of the library as the song, or says why it cannot', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Choose from Library' }));
    await screen.findByText(
      'Your library has no sample packs yet. Save samples to the library from the Sample Editor or Batch Processor first.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));

    fake.packs.push(
      { id: 'empty', name: 'Nothing Here', sampleSummaries: [] },
      {
        id: 'loops',
        name: 'Loops',
        sampleSummaries: [
          { id: 'e1', name: 'Broken' },
          { id: 'e2', name: 'Groove.aif' },
        ],
      },
    );
    fireEvent.click(screen.getByRole('button', { name: 'Choose from Library' }));
    await screen.findByText('2 samples');
    expect(screen.queryByText('Nothing Here')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Choose Broken' }));
    await screen.findByText('Could not load that sample. Try another one.');
    fireEvent.click(screen.getByRole('button', { name: 'Choose Groove.aif' }));
    await waitFor(() => expect(stemsClient.get().draft.sourceName).toBe('Groove.wav'));
    expect(stemsClient.get().draft.sourcePath).toMatch(
      /^\/cache\/stems-inputs\/[0-9a-f]{8}-Groove\.wav$/,
    );
    await screen.findByText('Whole track: 10.0s');
    stemsClient.setDraft({ sourcePath: null, sourceName: null, sourceDuration: null });
  });

  it('exports the ticked stems together and keeps ticked the ones not saved', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    openSongResult('bulk');
    shell.native = true;
    mount();
    await screen.findByText('Tick stems above to export or send several at once');
    expect(screen.getByRole('button', { name: 'Export Selected' })).toBeDisabled();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Drums' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Bass' }));
    screen.getByText('2 selected');
    fireEvent.click(screen.getByRole('button', { name: 'Export Selected' }));
    await screen.findByText('1 selected');
    expect(folder.names).toEqual(['Song (Drums).wav', 'Song (Bass).wav']);
    expect(screen.getByRole('checkbox', { name: 'Select Bass' })).toBeChecked();
    expect(screen.getByRole('checkbox', { name: 'Select Drums' })).not.toBeChecked();
  });

  it('outside the desktop, exports the ticked stems as one ZIP within its limit', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    // Fifteen minutes of two 16-bit stems come to about 600 MB in a ZIP: refused unread.
    openSongResult('long', 900);
    const shown = vi.spyOn(notifications, 'show');
    mount();
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Select Drums' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Bass' }));
    fireEvent.click(screen.getByRole('button', { name: 'Export Selected' }));
    await waitFor(() =>
      expect(shown).toHaveBeenCalledWith(
        expect.objectContaining({
          title: 'Too Much to Export at Once',
          message:
            'On a phone or in the browser, you can export up to about 100 MB at once. Export fewer stems, or use the desktop app.',
        }),
      ),
    );
    shown.mockRestore();
    expect(folder.saved).toEqual([]);
    screen.getByText('2 selected');
    cleanup();

    openSongResult('short', 2);
    mount();
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Select Drums' }));
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select Vocals' }));
    fireEvent.click(screen.getByRole('button', { name: 'Export Selected' }));
    await screen.findByText('Tick stems above to export or send several at once');
    expect(folder.saved.map((f) => f.name)).toEqual(['Song Stems.zip']);
    expect(listZip(folder.saved[0].data).map((e) => e.name)).toEqual([
      'Song (Drums).wav',
      'Song (Vocals).wav',
    ]);
  });

  it('gives the Guide the help of each view, the low-memory failure its own', async () => {
    fake.replies.stems_model_status = { models: [pack('absent')], sidecar_available: true };
    mount();
    await screen.findByText('Download a Splitter Pack');
    expect(pageHelp('/stem-splitter')).toEqual({
      title: 'Download a Splitter Pack',
      description:
        'Choose a 4-stem or 6-stem splitter pack, read its licence and download it. Once installed, splitting runs offline on this device. You can also import a compatible pack file.',
    });
    fake.replies.stems_separate = Promise.reject({ code: 'low_memory', message: 'Too little' });
    await act(() =>
      stemsClient.startSeparation({
        sourcePath: '/music/Song.wav',
        sourceName: 'Song.wav',
        durationSeconds: 2,
        model: 'htdemucs-4s',
        bitDepth: 16,
        startSeconds: null,
        endSeconds: null,
      }),
    );
    await waitFor(() =>
      expect(pageHelp('/stem-splitter')).toEqual({
        title: 'Not Enough Memory',
        description:
          'Splitting stems needs a few gigabytes of free memory. Nothing was lost. Close other apps, then select Retry.',
      }),
    );
    stemsClient.clearError();
    delete fake.replies.stems_separate;
    cleanup();
    // Off the page, the Guide has the page's own help again.
    expect(pageHelp('/stem-splitter')?.title).toBe('Stem Splitter');
  });

  it('tells of a pack download running in the output section', async () => {
    fake.replies.stems_model_status = {
      models: [pack('present'), { ...pack('absent'), name: 'htdemucs-6s' }],
      sidecar_available: true,
    };
    mount();
    await screen.findByText('Choose a Source');
    act(() =>
      stemsClient.state.set({
        ...stemsClient.get(),
        downloading: { model: 'htdemucs-6s', received: 21, total: 50 },
      }),
    );
    screen.getByText(/^Downloading .+ \(42%\)$/);
    act(() => stemsClient.state.set({ ...stemsClient.get(), downloading: null }));
    expect(screen.queryByText(/^Downloading /)).toBeNull();
  });

  it('Choose a Different Song deletes the staged copies and clears the song', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    fake.replies.stems_clear_input = null;
    fake.removed.length = 0;
    stemsClient.setDraft({
      sourcePath: '/cache/stems-inputs/1a2b3c4d-Song.wav',
      sourceName: 'Song.wav',
      sourceDuration: 2,
    });
    openSongResult('shown');
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Choose a Different Song' }));
    await screen.findByText('Choose a Source');
    await waitFor(() => expect(fake.removed).toEqual(['/cache/stems-inputs/1a2b3c4d-Song.wav']));
    expect(fake.calls).toContainEqual(['stems_clear_input', { jobId: 'shown' }]);
    expect(stemsClient.get().draft).toMatchObject({ sourcePath: null, region: null });
    expect(stemsClient.get().result).toBeNull();
  });

  it('asks on a phone on mobile data before every download, and never on the desktop', async () => {
    const downloadable = pack('absent', {
      catalogue: {
        ...pack('absent').catalogue,
        originUrl: 'https://models.example/4s.bin',
        licence: { name: 'MIT', version: '1', text: 'MIT License' },
      },
    });
    fake.replies.stems_model_status = { models: [downloadable], sidecar_available: true };
    Object.defineProperty(navigator, 'connection', {
      value: { type: 'cellular' },
      configurable: true,
    });
    const downloads = () => fake.calls.filter(([c]) => c === 'stems_download_model').length;
    try {
      host.platform = 'android';
      mount();
      fireEvent.click(
        await screen.findByRole('checkbox', { name: 'I have read and accept this licence' }),
      );
      for (const answer of ['Not Now', 'Download Now']) {
        fireEvent.click(await screen.findByRole('button', { name: 'Download' }));
        await screen.findByText(
          "You're on mobile data. The splitter pack is 84MB, so I'd connect to Wi-Fi first. It only downloads once.",
        );
        fireEvent.click(screen.getByRole('button', { name: answer }));
      }
      await waitFor(() => expect(downloads()).toBe(1));
      expect(window.localStorage.getItem('kestrin_stems_download_confirmed')).toBe('1');

      // The desktop downloads at once, without an answer.
      host.platform = 'linux';
      fireEvent.click(await screen.findByRole('button', { name: 'Download' }));
      await waitFor(() => expect(downloads()).toBe(2));
    } finally {
      host.platform = 'linux';
      window.localStorage.removeItem('kestrin_stems_download_confirmed');
      Reflect.deleteProperty(navigator, 'connection');
    }
  });

  it('plays the mix from a bar at the bottom on a narrow window', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    openSongResult('narrow', 125);
    const wide = window.matchMedia;
    window.matchMedia = (query: string) => ({
      ...wide(query),
      matches: query === '(max-width: 767px)',
    });
    try {
      mount();
      const bar = await screen.findByLabelText('Mix controls');
      expect(within(bar).getByRole('button', { name: 'Play All' })).toBeEnabled();
      within(bar).getByText('0:00 / 2:05');
      expect(within(bar).getByLabelText('Mix status').textContent).toBe('All stems');
      expect(screen.queryByRole('button', { name: 'Play All Stems' })).toBeNull();
      // Cards, not the table; the bulk bar's send is shorter.
      expect(screen.queryByRole('table', { name: 'Stems' })).toBeNull();
      expect(screen.getByRole('checkbox', { name: 'Select Other' })).toBeTruthy();
      screen.getByRole('button', { name: 'Send to Batch Processor' });
    } finally {
      window.matchMedia = wide;
    }
  });

  it('offers the saved instrumental beside the stems, to export and send with them', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    openSongResult('instrumental');
    const sent = recordBatchSends();
    try {
      mount();
      fireEvent.click(await screen.findByRole('button', { name: 'Save to Library' }));
      await screen.findByText(/Saved to your library as/);
      expect(screen.queryByRole('checkbox', { name: 'Select Instrumental' })).toBeNull();
      fake.entries.set(
        'instrumental-entry',
        writePcmWav({ sampleRate: 44100, frameCount: 4, channels: [new Float32Array(4)] }, 16),
      );
      act(() => stemsClient.recordInstrumental('instrumental-entry'));
      await screen.findByText('Everything except vocals');
      expect(screen.queryByRole('button', { name: 'Mute Instrumental' })).toBeNull();

      shell.native = true;
      fireEvent.click(screen.getByRole('checkbox', { name: 'Select Instrumental' }));
      fireEvent.click(screen.getByRole('checkbox', { name: 'Select Drums' }));
      fireEvent.click(screen.getByRole('button', { name: 'Export Selected' }));
      await screen.findByText('Tick stems above to export or send several at once');
      expect(folder.names).toEqual(['Song (Drums).wav', 'Song (Instrumental).wav']);

      fireEvent.click(screen.getByRole('button', { name: 'More Actions for Instrumental' }));
      fireEvent.click(
        await screen.findByRole('menuitem', { name: 'Send Instrumental to the Batch Processor' }),
      );
      await waitFor(() => expect(sent).toEqual([['Song (Instrumental).wav']]));
    } finally {
      stemsHooks.addToBatch = null;
      fake.entries.clear();
    }
  });

  it('hands one stem, or the ticked ones in order, to the Batch Processor', async () => {
    fake.replies.stems_model_status = { models: [pack('present')], sidecar_available: true };
    openSongResult('batch');
    const sent = recordBatchSends();
    try {
      mount();
      fireEvent.click(await screen.findByRole('button', { name: 'More Actions for Vocals' }));
      fireEvent.click(
        await screen.findByRole('menuitem', { name: 'Send Vocals to the Batch Processor' }),
      );
      await waitFor(() => expect(sent).toEqual([['Song (Vocals).wav']]));
      cleanup();
      mount();
      fireEvent.click(await screen.findByRole('checkbox', { name: 'Select Other' }));
      fireEvent.click(screen.getByRole('checkbox', { name: 'Select Drums' }));
      fireEvent.click(screen.getByRole('button', { name: 'Send Selected to Batch Processor' }));
      await waitFor(() => expect(sent[1]).toEqual(['Song (Drums).wav', 'Song (Other).wav']));
    } finally {
      stemsHooks.addToBatch = null;
    }
  });
});
