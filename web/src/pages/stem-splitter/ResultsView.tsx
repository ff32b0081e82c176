// A finished split: every stem with Mute, Solo, its own preview, the editor hand-over and its
// export; the mix of all stems; saving to the library and the instrumental.
import { Alert, Anchor, Button, Group, Paper, Stack, Text, Title } from '@mantine/core';
import { modals } from '@mantine/modals';
import { useMediaQuery } from '@mantine/hooks';
import { notifications } from '@mantine/notifications';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { audioContextManager } from '../../audio';
import { exportFile, resultVerb } from '../../platform/files';
import { fileStem } from '../../platform/fileNames';
import { track } from '../../platform/analytics';
import { useValue } from '../../platform/useValue';
import { packStore } from '../../projects/services';
import { handStemToEditor } from '../../sampleEditor/editorHandOver';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import {
  decodeStemForPlay,
  INSTRUMENTAL_KEY,
  instrumentalWav,
  loadThumbnails,
  mixGains,
  minutesSeconds,
  mixStatus,
  resultItems,
  StemMixer,
  stemFile,
  stemsClient,
  tooLongToMix,
  type MixContext,
  type ResultItem,
  type StemResult,
} from '../../stems';
import { chooseDifferentSong } from '../../stems/sources';
import { BulkStemActions, sendStemsToBatch } from './BulkStemActions';
import { completedText } from './completedText';
import { StemList } from './StemList';

const WAV = [{ name: 'WAV', extensions: ['wav'] }];

function notice(title: string, message: string, color: string) {
  notifications.show({ title, message, color, autoClose: color === 'green' ? 6000 : false });
}

export function ResultsView({ result }: { result: StemResult }) {
  const s = useValue(stemsClient.state);
  const navigate = useNavigate();
  const editor = useMultisample();
  const keys = useMemo(() => result.stems.map((x) => x.key as string), [result]);
  const items = useMemo(() => resultItems(result), [result]);
  const [muted, setMuted] = useState<Set<string>>(new Set());
  const [soloed, setSoloed] = useState<Set<string>>(new Set());
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [errors, setErrors] = useState<Record<string, string>>({});
  const [playing, setPlaying] = useState(false);
  const [mixFailed, setMixFailed] = useState(false);
  const [loading, setLoading] = useState(false);
  const [instrumentalBusy, setInstrumentalBusy] = useState(false);
  const mixer = useRef<StemMixer | null>(null);
  const tooLong = tooLongToMix(result.durationSeconds, keys.length);
  // Windows at most 767 px wide play the mix from a bar fixed at the bottom.
  const narrow = useMediaQuery('(max-width: 767px)') ?? false;
  const [clock, setClock] = useState(0);
  useEffect(() => {
    if (!narrow) return;
    const t = setInterval(() => setClock(mixer.current?.position() ?? 0), 250);
    return () => clearInterval(t);
  }, [narrow]);

  // Another result forgets the decoded audio; leaving the page stops the mix.
  useEffect(() => {
    setMuted(new Set());
    setSoloed(new Set());
    setTicked(new Set());
    setErrors({});
    setMixFailed(false);
    const cache = decoded.current;
    return () => {
      mixer.current?.stop();
      mixer.current = null;
      audition.current?.mixer.stop();
      audition.current = null;
      cache.clear();
      setPlaying(false);
      setAuditioned(null);
    };
  }, [result.jobId]);

  useEffect(() => {
    mixer.current?.setGains(mixGains(keys, muted, soloed));
  }, [keys, muted, soloed]);

  const [thumbs, setThumbs] = useState<Record<string, Float32Array>>({});
  const [thumbFailed, setThumbFailed] = useState<Record<string, boolean>>({});

  // Each stem's thumbnail, one stem after another; a read slower than 30 s says so, and still
  // fills in when it arrives. The instrumental's follows once it is in the pack.
  const instrumentalId = result.packId ? (result.instrumentalEntryId ?? null) : null;
  useEffect(() => {
    let live = true;
    setThumbs({});
    setThumbFailed({});
    void loadThumbnails(stemsClient, result, keys, {
      live: () => live,
      thumb: (key, pairs) => setThumbs((t) => ({ ...t, [key]: pairs })),
      slow: (key) => setThumbFailed((f) => ({ ...f, [key]: true })),
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [result.jobId]);

  useEffect(() => {
    if (!instrumentalId) return;
    let live = true;
    void loadThumbnails(stemsClient, result, [INSTRUMENTAL_KEY], {
      live: () => live,
      thumb: (key, pairs) => setThumbs((t) => ({ ...t, [key]: pairs })),
      slow: (key) => setThumbFailed((f) => ({ ...f, [key]: true })),
    });
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [result.jobId, instrumentalId]);

  const decoded = useRef(new Map<string, AudioBuffer>());
  const [auditioned, setAuditioned] = useState<string | null>(null);
  // The auditioned stem's own buffer, unless the mix holds it: one stem's audio at most.
  const audition = useRef<{ key: string; mixer: StemMixer; buffer: AudioBuffer } | null>(null);

  /** The shared context, and the stems not decoded yet decoded one after another, a block at a
   * time (the mix keeps them while the result shows). */
  const decode = useCallback(
    async (wanted: string[]) => {
      const ctx = (await audioContextManager().getAudioContext()) as unknown as MixContext &
        Parameters<typeof decodeStemForPlay>[3];
      for (const k of wanted) {
        if (decoded.current.has(k)) continue;
        const own = audition.current?.key === k ? audition.current.buffer : null;
        decoded.current.set(k, own ?? (await decodeStemForPlay(stemsClient, result, k, ctx)));
      }
      return ctx;
    },
    [result],
  );

  const stopAudition = () => {
    audition.current?.mixer.stop();
    audition.current = null;
    setAuditioned(null);
  };

  const playAll = useCallback(async () => {
    stopAudition();
    if (mixer.current) {
      mixer.current.play(mixGains(keys, muted, soloed));
      return;
    }
    setLoading(true);
    try {
      const ctx = await decode(keys);
      if (stemsClient.get().result?.jobId !== result.jobId) return;
      const buffers = new Map(
        keys.flatMap((k) => {
          const b = decoded.current.get(k);
          return b ? [[k, b] as const] : [];
        }),
      );
      mixer.current = new StemMixer(ctx, buffers, () =>
        setPlaying(mixer.current?.playing ?? false),
      );
      mixer.current.play(mixGains(keys, muted, soloed));
    } catch {
      setMixFailed(true);
    } finally {
      setLoading(false);
    }
  }, [keys, muted, soloed, result, decode]);

  const playOne = async (key: string) => {
    if (audition.current?.key === key) {
      stopAudition();
      return;
    }
    mixer.current?.pause();
    stopAudition();
    try {
      const ctx = (await audioContextManager().getAudioContext()) as unknown as MixContext &
        Parameters<typeof decodeStemForPlay>[3];
      const buffer =
        decoded.current.get(key) ?? (await decodeStemForPlay(stemsClient, result, key, ctx));
      const one = new StemMixer(ctx, new Map([[key, buffer]]), () => {
        if (audition.current?.mixer === one && !one.playing) stopAudition();
      });
      audition.current = { key, mixer: one, buffer };
      setAuditioned(key);
      one.play({ [key]: 1 });
      track('stems_result_action', { action: 'audition', stem: key });
    } catch {
      if (key === INSTRUMENTAL_KEY)
        notice('Instrumental Failed', 'Could not play the stem.', 'red');
      else setErrors((e) => ({ ...e, [key]: 'Could not play the stem.' }));
    }
  };

  const toggle = (set: Set<string>, key: string, put: (s: Set<string>) => void) => {
    const next = new Set(set);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    put(next);
  };

  const exportStem = async (key: string, name: string) => {
    try {
      const r = await exportFile(
        await stemFile(stemsClient, result, key),
        `${fileStem(name, 'Stem')}.wav`,
        WAV,
        {
          title: 'Export Stem',
        },
      );
      if (r.result === 'cancelled') return;
      track('stems_result_action', { action: 'export', stem: key });
      notice(
        r.result === 'shared' ? 'Stem Shared' : 'Stem Exported',
        r.result === 'saved' ? `Saved to ${r.path}` : `${resultVerb(r.result)} ${name}.wav`,
        'green',
      );
    } catch {
      setErrors((e) => ({ ...e, [key]: 'Could not export the stem.' }));
    }
  };

  const openInEditor = async (key: string, name: string) => {
    if (editor.activeFiles.length > 0) {
      const ok = await new Promise<boolean>((resolve) =>
        modals.openConfirmModal({
          title: 'Replace Current Work?',
          children: (
            <Text size="sm">
              The editor has unsaved samples loaded. Opening this stem replaces them.
            </Text>
          ),
          labels: { confirm: 'Replace', cancel: 'Cancel' },
          confirmProps: { color: 'red' },
          onConfirm: () => resolve(true),
          onCancel: () => resolve(false),
        }),
      );
      if (!ok) return;
    }
    try {
      const bytes = (await stemsClient.readStemBytes(result, [key])).get(key)!;
      mixer.current?.pause();
      handStemToEditor({ name: `${name}.wav`, bytes });
      track('stems_result_action', { action: 'editor', stem: key });
      navigate('/sample-editor');
    } catch (e) {
      setErrors((x) => ({
        ...x,
        [key]: e instanceof Error ? e.message : 'Could not read the stem.',
      }));
    }
  };

  const sendToBatch = async (chosen: string[]) => {
    if (!(await sendStemsToBatch(result, items, chosen))) return;
    mixer.current?.stop();
    setPlaying(false);
    track('stems_result_action', {
      action: chosen.length > 1 ? 'batch_selected' : 'batch',
      stem: chosen.length > 1 ? 'multi' : chosen[0],
    });
    navigate('/batch-processor');
  };

  const createInstrumental = async () => {
    setInstrumentalBusy(true);
    try {
      const wav = await instrumentalWav(stemsClient, result, keys);
      const name = `${result.sourceName} (Instrumental)`;
      if (result.packId) {
        const entry = await packStore.appendSample(result.packId, {
          name,
          audioData: wav,
          audioByteLength: wav.length,
          sampleRate: 44100,
          bitDepth: result.bitDepth,
          channels: 2,
          sourceLabel: 'Stem Splitter',
        });
        stemsClient.recordInstrumental(entry.id);
        notice('Instrumental Saved', `Added "${name}" to ${result.packName}.`, 'green');
      } else {
        const r = await exportFile(wav, `${name}.wav`, WAV, { title: 'Export Instrumental' });
        if (r.result !== 'cancelled')
          notice(
            r.result === 'shared' ? 'Instrumental Shared' : 'Instrumental Saved',
            `${name}.wav`,
            'green',
          );
      }
      track('stems_result_action', { action: 'instrumental', stem: 'all' });
    } catch (e) {
      notice(
        'Instrumental Failed',
        e instanceof Error && e.message ? e.message : 'Could not create the instrumental.',
        'red',
      );
    } finally {
      setInstrumentalBusy(false);
    }
  };

  const saved = result.packId !== null && !result.librarySaveError;
  const someSaved = result.stems.some((x) => x.entryId);
  const status = tooLong
    ? 'Too long to play all stems together'
    : mixFailed
      ? 'Preview unavailable'
      : mixStatus(keys, muted, soloed);

  return (
    <Stack gap="md">
      <div>
        <Title order={3}>Stems Ready</Title>
        <Text size="sm" c="dimmed">
          “{result.sourceName}” · {completedText(result.completedAt)}
        </Text>
      </div>
      <Group>
        {!saved && (
          <Button loading={s.saving} onClick={() => void stemsClient.saveToLibrary()}>
            {result.librarySaveError ? 'Retry Save' : 'Save to Library'}
          </Button>
        )}
        <Button
          variant="default"
          loading={instrumentalBusy}
          disabled={Boolean(result.instrumentalEntryId)}
          onClick={() => void createInstrumental()}
        >
          {result.instrumentalEntryId ? 'Instrumental Saved' : 'Create Instrumental'}
        </Button>
      </Group>
      {saved ? (
        <Text size="sm">
          Saved to your library as{' '}
          <Anchor onClick={() => navigate('/sample-packs')}>{result.packName}</Anchor>. From there
          you can preview, batch process or upload to your device.
        </Text>
      ) : (
        <Text size="sm">
          These stems are ready to preview and use now. Recent Splits keeps splits for 7 days, and
          your latest one until a newer split replaces it. Save the stems you want to keep to your
          library, or export them.
        </Text>
      )}
      {result.librarySaveError && (
        <Alert
          color="yellow"
          title={someSaved ? 'Partly Saved to Your Library' : 'Save Did Not Finish'}
        >
          {result.librarySaveError}
          {someSaved && ` The saved ones are in ${result.packName}.`}
        </Alert>
      )}
      {narrow ? (
        <Paper
          withBorder
          p="xs"
          aria-label="Mix controls"
          style={{ position: 'fixed', left: 0, right: 0, bottom: 0, zIndex: 100 }}
        >
          <Group gap="sm">
            <Button
              size="xs"
              disabled={tooLong || mixFailed}
              loading={loading}
              onClick={() => (playing ? mixer.current?.pause() : void playAll())}
            >
              {playing ? 'Pause All' : clock > 0 ? 'Resume' : 'Play All'}
            </Button>
            <Text size="sm">
              {minutesSeconds(clock)} /{' '}
              {minutesSeconds(mixer.current?.duration ?? result.durationSeconds ?? 0)}
            </Text>
            <Text size="sm" aria-label="Mix status">
              {status}
            </Text>
          </Group>
        </Paper>
      ) : (
        <Group>
          <Button
            disabled={tooLong || mixFailed}
            loading={loading}
            onClick={() => (playing ? mixer.current?.pause() : void playAll())}
          >
            {playing ? 'Pause' : 'Play All Stems'}
          </Button>
          <Text size="sm" aria-label="Mix status">
            {status}
          </Text>
        </Group>
      )}
      {mixFailed && (
        <Text size="sm" c="red">
          Could not load the stems for preview. Export still works.
        </Text>
      )}
      {tooLong && (
        <Text size="sm" c="dimmed">
          This track is too long to preview all stems together without using a lot of memory.
          Opening in the editor, batch processing and export all still work.
        </Text>
      )}
      <StemList
        items={items}
        narrow={narrow}
        ticked={ticked}
        muted={muted}
        soloed={soloed}
        auditioned={auditioned}
        thumbs={thumbs}
        thumbFailed={thumbFailed}
        errors={errors}
        onTick={(key) => toggle(ticked, key, setTicked)}
        onMute={(key) => toggle(muted, key, setMuted)}
        onSolo={(key) => toggle(soloed, key, setSoloed)}
        onPlay={(key) => void playOne(key)}
        onEdit={(item: ResultItem) => void openInEditor(item.key, item.name)}
        onSend={(key) => void sendToBatch([key])}
        onExport={(item: ResultItem) => void exportStem(item.key, item.name)}
      />
      <BulkStemActions
        result={result}
        items={items}
        narrow={narrow}
        ticked={ticked}
        setTicked={setTicked}
        sendToBatch={sendToBatch}
      />
      <Text size="xs" c="dimmed">
        Stems are full length. Trim or chop in the editor before sending to your device. Vocals can
        bleed into other stems. Drums and bass usually come out cleanest.
      </Text>
      <Group>
        {playing && (
          <Button variant="default" onClick={() => mixer.current?.pause()}>
            Stop Preview
          </Button>
        )}
        <Button
          variant="default"
          onClick={() => {
            mixer.current?.stop();
            stemsClient.setDraft({ region: null });
            stemsClient.resetResult();
          }}
        >
          Split This Song Again
        </Button>
        <Button
          variant="default"
          onClick={() => {
            mixer.current?.stop();
            void chooseDifferentSong(result.jobId);
          }}
        >
          Choose a Different Song
        </Button>
      </Group>
    </Stack>
  );
}
