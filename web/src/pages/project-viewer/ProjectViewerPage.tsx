// The Project Viewer: one project from the library, a slot of the connected sampler or the
// built-in demo, shown as pads and as a timeline that plays, with each source's actions.
import {
  Alert,
  Button,
  Group,
  SegmentedControl,
  Select,
  Stack,
  Switch,
  Tabs,
  Text,
  Title,
  VisuallyHidden,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { decodeAudioFile } from '../../audio';
import { audioContextManager } from '../../audio/contextManager';
import { errorMessage } from '../../platform/errors';
import { NavigationGuard } from '../../platform/frame/navigationGuard';
import { log } from '../../platform/log';
import type { PadRecord } from '../../projects/codec/types';
import { padLabel } from '../../projects/model/pads';
import { projectDrafts, projectLibrary } from '../../projects/services';
import {
  previewSound,
  ProjectPlayer,
  type PlayerContext,
  type PlayerState,
} from '../../projects/playback/player';
import { sceneComposites } from '../../projects/playback/renderer';
import { setupFromSounds, type PlaybackSetup } from '../../projects/playback/setup';
import { loadSounds } from '../../projects/playback/soundSource';
import { usedSoundIds } from '../../projects/store/missingSounds';
import { missingSoundsValid, type ProjectMetadata } from '../../projects/store/types';
import {
  DEMO_HIDDEN_KEY,
  DEMO_HIDDEN_NOTICE,
  DEMO_QUERY,
  DEMO_SILENT_NOTICE,
} from '../../projects/viewer/demoProject';
import { lastOpened, rememberOpened } from '../../projects/viewer/lastOpened';
import {
  openDemo,
  openDeviceSlot,
  openLibraryProject,
  type OpenOutcome,
  type ViewerProject,
  type ViewerSourceKind,
} from '../../projects/viewer/open';
import { ViewerSampleCache } from '../../projects/viewer/sampleCache';
import { thumbnailColumns, type ThumbnailColumns } from '../../projects/viewer/thumbnails';
import {
  dismissFidelityBanner,
  effectLine,
  FIDELITY_NOTE,
  fidelityBannerDismissed,
  fitZoom,
  missingBanner,
  PAD_WITHOUT_SAMPLE,
  padCanPreview,
  patternSelectedText,
  readCollapsedLanes,
  skippedLines,
  skippedText,
  SONG_TOGGLE_HINT,
  songLines,
  songRowText,
  writeCollapsedLanes,
} from '../../projects/viewer/viewModel';
import { modelFromName, type ModelId } from '../../sampler/models';
import {
  PROJECT_SLOT_CHOICES,
  projectDisplayName,
  pullProjectIntoLibrary,
  readSoundsIndex,
  retryMissingSounds,
} from '../../sampler/projectTransfers';
import { sampleDataCache } from '../../sampler/sampleCache';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { saveProjectCopy } from '../../projects/projectCopy';
import { presentMissingNotice } from '../../platform/ui/missingSoundsNotice';
import {
  offersRetry,
  pulledText as pulledNoticeText,
  pulledTitle,
  showMissingNotice,
} from '../../projects/transfer/missingNotices';
import {
  ExportDialogHost,
  type ExportPad,
  type ProjectExportKind,
} from '../../shell/projects/ExportDialogHost';
import { SendProjectDialog } from '../../shell/projects/SendToDeviceDialog';
import { PadView, SoundInspector, type PadRef } from './PadView';
import { EditSlot } from './editSlot';
import { Timeline } from './Timeline';
import { ProjectEditing } from './edit/ProjectEditing';
import type { SamplerProject } from '../../projects/codec/types';
import { saveCopyToEdit } from '../../projects/drafts/draftWords';
import { projectTempo } from '../../projects/model/time';
import demoBass from '../../projects/viewer/demoSounds/bass.wav?url';
import demoClap from '../../projects/viewer/demoSounds/clap.wav?url';
import demoClosedHat from '../../projects/viewer/demoSounds/closed-hat.wav?url';
import demoCowbell from '../../projects/viewer/demoSounds/cowbell.wav?url';
import demoKick from '../../projects/viewer/demoSounds/kick.wav?url';
import demoOpenHat from '../../projects/viewer/demoSounds/open-hat.wav?url';
import demoShaker from '../../projects/viewer/demoSounds/shaker.wav?url';
import demoSnare from '../../projects/viewer/demoSounds/snare.wav?url';
import demoTom from '../../projects/viewer/demoSounds/tom.wav?url';
import demoKeys from '../../sampleEditor/sounds/keys.wav?url';

const DEMO_URLS: Record<string, string> = {
  kick: demoKick,
  snare: demoSnare,
  clap: demoClap,
  'closed-hat': demoClosedHat,
  'open-hat': demoOpenHat,
  tom: demoTom,
  shaker: demoShaker,
  cowbell: demoCowbell,
  keys: demoKeys,
  bass: demoBass,
};

async function fetchDemoSound(file: string): Promise<Uint8Array> {
  const url = DEMO_URLS[file];
  if (!url) throw new Error(`No demo sound ${file}`);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`Read failed (${response.status})`);
  return new Uint8Array(await response.arrayBuffer());
}

const storage = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

const NO_EFFECT = { effect: { type: 0, x: 0, y: 0 }, sends: [0, 0, 0, 0] };
/** Edits come in bursts: the scenes' mixes are drawn once they pause. */
const COMPOSITES_AFTER_MS = 400;
const playerContext = async () =>
  (await audioContextManager().getAudioContext()) as unknown as PlayerContext;

/** The page's sample cache: one per page, over the sample data cache database. */
let pageCache: ViewerSampleCache | null = null;
function viewerCache(): ViewerSampleCache {
  pageCache ??= new ViewerSampleCache({
    decode: async (wav) => (await decodeAudioFile(wav)).asset,
    store: sampleDataCache(),
  });
  return pageCache;
}

export default function ProjectViewerPage() {
  const device = useOptionalDeviceConnection();
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const libraryId = params.get('libraryProjectId');
  const demoAsked = params.get('demo') === DEMO_QUERY;
  const from = params.get('from');
  const cache = viewerCache();

  const state = device?.state;
  const connected = state?.isConnected ? state.currentDevice : null;
  const isDemoDevice = !!state?.isMockMode;
  const controller = device?.controller ?? null;
  const model: ModelId | null = connected
    ? modelFromName(connected.product ?? connected.name)
    : null;
  const serial = connected?.serial ?? null;

  const [source, setSource] = useState<ViewerSourceKind>(
    libraryId ? 'library' : demoAsked ? 'demo' : 'library',
  );
  const [open, setOpen] = useState<ViewerProject | null>(null);
  const [loading, setLoading] = useState<string | null>(null);
  const [failure, setFailure] = useState<{ title: string; message: string } | null>(null);
  const [demoSilent, setDemoSilent] = useState(false);
  const [soundsReady, setSoundsReady] = useState(0);
  const [libraryList, setLibraryList] = useState<ProjectMetadata[]>([]);
  const [slot, setSlot] = useState('01');
  const [tab, setTab] = useState<string | null>('pads');
  const [selectedPad, setSelectedPad] = useState<PadRef | null>(null);
  const [exportKind, setExportKind] = useState<ProjectExportKind | null>(null);
  const [exportPad, setExportPad] = useState<ExportPad | null>(null);
  const [sending, setSending] = useState(false);
  const [libraryMeta, setLibraryMeta] = useState<ProjectMetadata | null>(null);

  // ---- opening ------------------------------------------------------------------------------

  const show = useCallback(
    async (p: ViewerProject, demoError: string | null = null) => {
      const generation = cache.beginProject();
      rememberOpened(p);
      setOpen(p);
      setFailure(null);
      setSelectedPad(null);
      setLibraryMeta(p.library ?? null);
      setLoading('Loading sounds…');
      const failed = await cache.load(generation, p.sounds);
      if (!cache.isCurrent(generation)) return;
      setLoading(null);
      setSoundsReady((n) => n + 1);
      if (p.source === 'demo') {
        const error =
          demoError ?? (failed.length > 0 ? `sounds ${failed.join(', ')} did not decode` : null);
        setDemoSilent(error !== null);
        if (error) log('error', `[DemoProjectView] Failed to load the demo sounds: ${error}`);
      } else setDemoSilent(false);
    },
    [cache],
  );

  const finishOpen = useCallback(
    async (out: OpenOutcome) => {
      if (!out.ok) {
        setLoading(null);
        setFailure({ title: out.title, message: out.message });
        return;
      }
      await show(out.value);
    },
    [show],
  );

  const soundsIndex = useCallback(
    () =>
      controller && connected && !isDemoDevice
        ? readSoundsIndex(controller)
        : Promise.resolve(null),
    [controller, connected, isDemoDevice],
  );

  const openLibrary = useCallback(
    async (id: string) => {
      setLoading('Loading project…');
      await finishOpen(
        await openLibraryProject(id, { get: (i) => projectLibrary.get(i), soundsIndex }),
      );
    },
    [finishOpen, soundsIndex],
  );

  const openSlot = useCallback(async () => {
    setLoading('Loading project from device…');
    const release = controller?.beginDeviceJob();
    try {
      await finishOpen(
        await openDeviceSlot(slot, {
          device: connected && controller ? controller : null,
          serial,
          isDemoDevice,
          cache: sampleDataCache(),
          soundsIndex,
          onStatus: setLoading,
        }),
      );
    } finally {
      release?.();
    }
  }, [controller, connected, serial, isDemoDevice, slot, soundsIndex, finishOpen]);

  const openTheDemo = useCallback(async () => {
    setLoading('Loading demo…');
    const out = await openDemo({ fetchSound: fetchDemoSound });
    await show(out.value, out.error);
  }, [show]);

  // The route's own request, else the last project of the chosen source.
  useEffect(() => {
    if (libraryId) {
      // Opening reads the library first; the loading line it sets is the page's own state.
      // eslint-disable-next-line react-hooks/set-state-in-effect
      void openLibrary(libraryId);
      return;
    }
    if (demoAsked) {
      void openTheDemo();
      return;
    }
    const last = lastOpened(source);
    if (last) void show(last);
    // Only a new route asks to open anew.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [libraryId, demoAsked]);

  // The missing-sounds scan flags projects after they open: the banner follows it.
  const openLibraryId = open?.library?.id ?? null;
  useEffect(() => {
    if (!openLibraryId) return;
    return projectLibrary.subscribe((change) => {
      if (change.type !== 'flagged' || !change.ids.includes(openLibraryId)) return;
      void projectLibrary.get(openLibraryId).then((record) => {
        if (!record) return;
        const { tarData: _bytes, samples: _samples, ...meta } = record;
        setLibraryMeta(meta);
      });
    });
  }, [openLibraryId]);

  useEffect(() => {
    let live = true;
    projectLibrary
      .list({ sort: 'modifiedAt', descending: true })
      .then((list) => live && setLibraryList(list as ProjectMetadata[]))
      .catch((e: unknown) =>
        log('warn', `[ProjectViewerView] Could not list the library: ${errorMessage(e)}`),
      );
    return () => {
      live = false;
    };
  }, []);

  // ---- playback -----------------------------------------------------------------------------

  const [bypass, setBypass] = useState(false);
  const [songOn, setSongOn] = useState(true);
  const [immediate, setImmediate] = useState(false);
  const [zoom, setZoom] = useState(1);
  const [collapsed, setCollapsed] = useState(() => readCollapsedLanes(storage()));
  const [banner, setBanner] = useState(() => !fidelityBannerDismissed(storage()));
  const [setup, setSetup] = useState<PlaybackSetup | null>(null);
  const [playerState, setPlayerState] = useState<PlayerState | null>(null);
  const player = useRef<ProjectPlayer | null>(null);

  // Edits show and play as they are made: the working copy stands in for the opened project.
  const [working, setWorking] = useState<{ of: ViewerProject; project: SamplerProject } | null>(
    null,
  );
  const shown = open && working?.of === open ? working.project : (open?.project ?? null);
  const onWorkingCopy = useCallback(
    (project: SamplerProject) => {
      if (open)
        setWorking((w) => (w?.of === open && w.project === project ? w : { of: open, project }));
    },
    [open],
  );

  // The editing panel's note grid follows a tapped timeline block while it is showing.
  const [noteEditing, setNoteEditing] = useState(false);
  const [picked, setPicked] = useState<{ ref: string } | null>(null);
  const [spoken, setSpoken] = useState('');
  const pickPattern = useCallback((ref: string) => {
    setPicked({ ref });
    setSpoken(patternSelectedText(ref));
  }, []);

  useEffect(() => {
    if (!shown || loading) return;
    let live = true;
    const project = songOn ? shown : { ...shown, song: [] };
    void loadSounds(cache, usedSoundIds(shown)).then((sounds) => {
      if (!live) return;
      const made = setupFromSounds(project, sounds, {
        ...(bypass ? { override: NO_EFFECT } : {}),
        ...(model ? { model } : {}),
      });
      player.current?.dispose();
      const p = new ProjectPlayer(made, {
        context: playerContext,
        requestFrame: (cb) => requestAnimationFrame(cb),
        cancelFrame: (h) => cancelAnimationFrame(h),
      });
      p.subscribe(setPlayerState);
      player.current = p;
      setSetup(made);
      setPlayerState(p.state());
    });
    return () => {
      live = false;
    };
  }, [shown, loading, soundsReady, bypass, songOn, model, cache]);

  useEffect(() => () => player.current?.dispose(), []);

  // Each scene's mix, drawn under the timeline's scene markers; a newer setup replaces it.
  const [composites, setComposites] = useState<{
    of: PlaybackSetup;
    columns: (ThumbnailColumns | null)[];
  } | null>(null);
  useEffect(() => {
    if (!setup) return;
    let live = true;
    const timer = setTimeout(() => {
      sceneComposites(setup, { goOn: () => live })
        .then((assets) => {
          if (live && assets)
            setComposites({
              of: setup,
              columns: assets.map((a) => (a ? thumbnailColumns(a) : null)),
            });
        })
        .catch((e: unknown) =>
          log('warn', `[ProjectViewerView] Could not draw the scenes: ${errorMessage(e)}`),
        );
    }, COMPOSITES_AFTER_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [setup]);

  const lines = useMemo(
    () => (shown && setup ? songLines(shown, setup.spans.length) : []),
    [shown, setup],
  );
  const songActive = songOn && lines.some((l) => l.scene !== null);
  const songText =
    songActive && playerState?.songPosition != null
      ? songRowText(lines, playerState.songPosition)
      : null;
  const skipped =
    songActive && playerState?.songPosition != null
      ? skippedText(skippedLines(lines, playerState.songPosition))
      : null;

  const preview = async (pad: PadRecord) => {
    if (!padCanPreview(pad)) {
      notifications.show({ message: PAD_WITHOUT_SAMPLE, color: 'gray' });
      return;
    }
    const sound = cache.get(pad.soundId);
    if (!sound?.audio || !setup) return;
    await previewSound(playerContext, sound.audio, {
      effect: setup.effect,
      sends: setup.sends,
      ...(model ? { model } : {}),
    });
  };

  // ---- actions ------------------------------------------------------------------------------

  const prepareExport = useCallback(async () => {
    if (!open) throw new Error('No project is open.');
    const sounds = await loadSounds(cache, usedSoundIds(open.project));
    return setupFromSounds(open.project, sounds, model ? { model } : {});
  }, [open, cache, model]);

  const retryDeps = () => ({
    retry:
      controller && connected && !isDemoDevice
        ? (id: string) => retryMissingSounds(id, controller, serial, projectLibrary)
        : null,
    reload: async () => {
      if (open?.library) await openLibrary(open.library.id);
    },
    present: presentMissingNotice,
  });

  const saveSlotToLibrary = async () => {
    if (!open?.slot || !controller || !connected) {
      notifications.show({
        title: "Couldn't Save to Library",
        message: 'Cannot save: device not connected or no project loaded',
        color: 'red',
      });
      return;
    }
    const release = controller.beginDeviceJob();
    try {
      const name = projectDisplayName(open.slot);
      const out = await pullProjectIntoLibrary(
        open.slot,
        { name },
        controller,
        serial,
        model,
        projectLibrary,
        {
          cache: sampleDataCache(),
        },
      );
      if (out.missing.length > 0) {
        const entries = [
          {
            id: out.project.id,
            name: out.project.name,
            missing: out.missing.length,
            soundCount: out.soundCount,
          },
        ];
        void showMissingNotice(
          pulledTitle(true),
          [pulledNoticeText(entries, true)],
          entries,
          true,
          retryDeps(),
        );
      } else
        notifications.show({
          title: 'Saved to Library',
          message: `${name} is in the Project Library.`,
          color: 'green',
        });
    } catch (e) {
      notifications.show({
        title: "Couldn't Save to Library",
        message: errorMessage(e),
        color: 'red',
      });
    } finally {
      release();
    }
  };

  const saveSlotCopy = async () => {
    if (!open?.tarData) return;
    const out = await saveProjectCopy({
      id: '',
      name: open.name,
      tags: [],
      groups: open.project.groupSummaries,
      createdAt: Date.now(),
      modifiedAt: Date.now(),
      tarData: open.tarData,
      samples: open.sounds.map((s) => ({
        soundId: s.soundId,
        wavData: s.wav,
        ...(s.name ? { name: s.name } : {}),
      })),
    });
    if (!out.ok) notifications.show({ title: out.title, message: out.message, color: 'red' });
  };

  // A project only on the device is edited as a copy in the Library, opened from there.
  const saveCopyForEditing = async (): Promise<string | null> => {
    if (!open?.tarData) return 'This project has no archive to copy.';
    try {
      const copy = await saveCopyToEdit(projectLibrary, {
        name: open.name,
        tarData: open.tarData,
        samples: open.sounds.map((s) => ({
          soundId: s.soundId,
          wavData: s.wav,
          ...(s.name ? { name: s.name } : {}),
        })),
        bpm: projectTempo(open.project),
        groups: open.project.groupSummaries,
        ...(serial ? { sourceDevice: serial } : {}),
        ...(open.slot ? { sourceSlot: `P${open.slot}` } : {}),
      });
      setParams({ libraryProjectId: copy.id });
      return null;
    } catch (e) {
      log('error', `[ProjectViewerView] Save a Copy to Edit failed: ${errorMessage(e)}`);
      return errorMessage(e);
    }
  };

  const closeDemo = () => {
    player.current?.stop();
    cache.beginProject();
    setOpen(null);
    setSetup(null);
    if (from) navigate(from.startsWith('/') ? from : '/project-library');
    else setParams({});
  };

  const hideDemo = () => {
    try {
      storage()?.setItem(DEMO_HIDDEN_KEY, 'true');
    } catch {
      // the demo stays offered next time
    }
    notifications.show({ message: DEMO_HIDDEN_NOTICE, color: 'gray' });
    closeDemo();
  };

  const demoHidden = storage()?.getItem(DEMO_HIDDEN_KEY) === 'true';

  const missing =
    libraryMeta?.missingSounds && missingSoundsValid(libraryMeta)
      ? missingBanner(
          libraryMeta.missingSounds.sounds.length,
          libraryMeta.missingSounds.soundCount,
          offersRetry(libraryMeta)
            ? { offered: true }
            : {
                offered: false,
                reason: !libraryMeta.sourceDevice ? 'no-source' : 'no-slot',
              },
        )
      : null;

  const pad =
    selectedPad && open
      ? open.project.groups[selectedPad.group].find((p) => p.padNumber === selectedPad.padNumber)
      : undefined;

  const canSend = !!controller && !!connected && !isDemoDevice;

  // Opening another project leaves the open one: unsaved edits are asked about first, as when
  // leaving the page.
  const leaveTo = (open: () => void) => NavigationGuard.run(open);

  return (
    <Stack p="md" gap="sm" data-project-viewer-loading={loading ? '' : undefined}>
      <Group justify="space-between" data-tour="project-viewer.load">
        <SegmentedControl
          data-testid="viewer-source"
          value={source}
          onChange={(v) => setSource(v as ViewerSourceKind)}
          data={[
            { value: 'library', label: 'Library' },
            { value: 'device', label: 'Device' },
            ...(demoHidden && source !== 'demo' ? [] : [{ value: 'demo', label: 'Demo' }]),
          ]}
        />
        {source === 'library' && (
          <Select
            aria-label="Library Project"
            placeholder="Choose a project"
            data={libraryList.map((p) => ({ value: p.id, label: p.name }))}
            value={open?.source === 'library' ? (open.library?.id ?? null) : null}
            onChange={(id) => id && leaveTo(() => setParams({ libraryProjectId: id }))}
            searchable
          />
        )}
        {source === 'device' && (
          <Group gap="xs">
            <Select
              label="Project Slot"
              data={PROJECT_SLOT_CHOICES}
              value={slot}
              onChange={(v) => v && setSlot(v)}
              allowDeselect={false}
            />
            <Button onClick={() => leaveTo(() => void openSlot())} disabled={!!loading} mt="lg">
              {open?.source === 'device' && Number(open.slot) === Number(slot) ? 'Reload' : 'Load'}
            </Button>
          </Group>
        )}
        {source === 'demo' && open?.source !== 'demo' && (
          <Button
            onClick={() => leaveTo(() => setParams({ demo: DEMO_QUERY, from: '/project-library' }))}
          >
            Open Demo
          </Button>
        )}
      </Group>

      {loading && (
        <Text size="sm" aria-live="polite" data-testid="viewer-status">
          {loading}
        </Text>
      )}
      <VisuallyHidden role="status" aria-live="polite" data-testid="viewer-announcement">
        {spoken}
      </VisuallyHidden>
      {failure && (
        <Alert color="red" title={failure.title} data-testid="viewer-failure">
          {failure.message}
        </Alert>
      )}

      {open && (
        <>
          <Group justify="space-between">
            <Title order={3} data-testid="viewer-project-name">
              {open.name}
            </Title>
            <Group gap="xs" data-tour="project-viewer.save">
              {open.source === 'library' && (
                <>
                  {EditSlot && (
                    <EditSlot
                      opened={open}
                      onProjectChange={(project) => setOpen({ ...open, project })}
                    />
                  )}
                  {canSend && open.library && (
                    <Button variant="default" onClick={() => setSending(true)}>
                      Send to Device
                    </Button>
                  )}
                  <ExportButtons onExport={setExportKind} />
                </>
              )}
              {open.source === 'device' && (
                <>
                  <Button onClick={() => void saveSlotToLibrary()}>Save to Library</Button>
                  <Button variant="default" onClick={() => void saveSlotCopy()}>
                    Save a Copy
                  </Button>
                  <ExportButtons onExport={setExportKind} />
                </>
              )}
              {open.source === 'demo' && (
                <>
                  <Button variant="default" onClick={hideDemo}>
                    Hide Demo
                  </Button>
                  <Button onClick={closeDemo}>Close Demo</Button>
                </>
              )}
            </Group>
          </Group>

          {demoSilent && (
            <Alert color="yellow" data-testid="demo-silent">
              {DEMO_SILENT_NOTICE}
            </Alert>
          )}
          {missing && (
            <Alert color="yellow" title={missing.title} data-testid="missing-banner">
              <Stack gap={4}>
                {missing.lines.map((l) => (
                  <Text key={l} size="sm">
                    {l}
                  </Text>
                ))}
                {missing.retry && libraryMeta && (
                  <Button
                    size="xs"
                    variant="light"
                    w="fit-content"
                    onClick={() => {
                      const entry = {
                        id: libraryMeta.id,
                        name: libraryMeta.name,
                        missing: libraryMeta.missingSounds?.sounds.length ?? 0,
                        soundCount: libraryMeta.missingSounds?.soundCount ?? 0,
                      };
                      void showMissingNotice(
                        'Sounds Missing',
                        [
                          `${entry.name} is missing ${entry.missing} of its ${entry.soundCount} sounds.`,
                        ],
                        [entry],
                        true,
                        retryDeps(),
                        true,
                      );
                    }}
                  >
                    Retry Missing Samples
                  </Button>
                )}
              </Stack>
            </Alert>
          )}

          {open.source !== 'demo' && (
            <ProjectEditing
              key={`${open.source}:${open.library?.id ?? open.slot ?? ''}:${open.revision ?? ''}`}
              open={open}
              drafts={projectDrafts}
              library={projectLibrary}
              saveCopyForEditing={open.source === 'device' ? saveCopyForEditing : undefined}
              onWorkingCopy={onWorkingCopy}
              picked={picked}
              onEditingChange={setNoteEditing}
            />
          )}

          <Tabs value={tab} onChange={setTab}>
            <Tabs.List data-tour="project-viewer.tabs">
              <Tabs.Tab value="pads">Pad View</Tabs.Tab>
              <Tabs.Tab value="timeline">Timeline</Tabs.Tab>
            </Tabs.List>
            <Tabs.Panel value="pads" pt="sm">
              <Group align="flex-start" wrap="nowrap">
                <div style={{ flex: 1 }}>
                  <PadView
                    project={open.project}
                    selected={selectedPad}
                    onSelect={(ref) => {
                      setSelectedPad(ref);
                      const p = open.project.groups[ref.group].find(
                        (x) => x.padNumber === ref.padNumber,
                      );
                      if (p) void preview(p);
                    }}
                  />
                </div>
                {pad && selectedPad && (
                  <div style={{ width: 320 }}>
                    <SoundInspector
                      pad={pad}
                      cache={cache}
                      onPreview={(p) => void preview(p)}
                      {...(open.source !== 'demo'
                        ? {
                            onExport: () => {
                              setExportPad({
                                ...selectedPad,
                                name: `${selectedPad.group.toUpperCase()}${padLabel(pad.padNumber)} ${pad.soundName ?? `Sound ${pad.soundId}`}`,
                              });
                              setExportKind('padStem');
                            },
                          }
                        : {})}
                    />
                  </div>
                )}
              </Group>
            </Tabs.Panel>
            <Tabs.Panel value="timeline" pt="sm">
              <Stack gap="xs">
                <Text size="xs" c="dimmed">
                  {FIDELITY_NOTE}
                </Text>
                {banner && (
                  <Alert
                    color="blue"
                    withCloseButton
                    onClose={() => {
                      dismissFidelityBanner(storage());
                      setBanner(false);
                    }}
                  >
                    {`${FIDELITY_NOTE} Effects, filters and time-stretching are worked out here by the program, and the EP's own engine rounds them differently.`}
                  </Alert>
                )}
                <Group gap="xs">
                  <Button
                    onClick={() => {
                      const p = player.current;
                      if (!p) return;
                      if (p.isPlaying()) p.stop();
                      else void p.play();
                    }}
                    disabled={!setup}
                  >
                    {playerState?.playing ? 'Stop' : 'Play'}
                  </Button>
                  {playerState?.playing && (
                    <Button variant="default" onClick={() => player.current?.pause()}>
                      Pause
                    </Button>
                  )}
                  <Switch
                    label="Song"
                    description={SONG_TOGGLE_HINT}
                    checked={songOn}
                    onChange={(e) => setSongOn(e.currentTarget.checked)}
                  />
                  <SegmentedControl
                    value={immediate ? 'now' : 'end'}
                    onChange={(v) => setImmediate(v === 'now')}
                    data={[
                      { value: 'end', label: 'At End of Scene' },
                      { value: 'now', label: 'Immediately' },
                    ]}
                  />
                  {setup && <Text size="sm">{effectLine(setup.effect, model ?? undefined)}</Text>}
                  <Switch
                    label="FX Bypass"
                    checked={bypass}
                    onChange={(e) => setBypass(e.currentTarget.checked)}
                  />
                  <Button
                    variant="subtle"
                    size="xs"
                    onClick={() => {
                      if (!setup) return;
                      const total =
                        setup.spans.length > 0 ? setup.spans[setup.spans.length - 1].endTick : 0;
                      setZoom(fitZoom(total / 96, window.innerWidth - 320, 80));
                    }}
                  >
                    Fit to Window
                  </Button>
                </Group>
                {songText && (
                  <Group gap="xs" data-testid="song-row">
                    <Text size="sm">{songText}</Text>
                    {skipped && (
                      <Text size="sm" c="orange" title={skipped.description}>
                        {skipped.label}
                      </Text>
                    )}
                  </Group>
                )}
                {setup && (
                  <Timeline
                    setup={setup}
                    zoom={zoom}
                    onZoom={setZoom}
                    positionTick={
                      playerState && (playerState.playing || playerState.paused)
                        ? playerState.currentTick
                        : null
                    }
                    collapsed={collapsed}
                    onToggleLanes={(g) => {
                      const next = new Set(collapsed);
                      if (next.has(g)) next.delete(g);
                      else next.add(g);
                      writeCollapsedLanes(storage(), next);
                      setCollapsed(next);
                    }}
                    onSceneClick={(i) => void player.current?.jumpToScene(i, { immediate })}
                    {...(noteEditing ? { onPatternClick: pickPattern } : {})}
                    {...(composites?.of === setup ? { composites: composites.columns } : {})}
                  />
                )}
              </Stack>
            </Tabs.Panel>
          </Tabs>
        </>
      )}

      {!open && !loading && !failure && (
        <Text c="dimmed">
          Choose a project from your library, load one from your EP, or open the demo.
        </Text>
      )}

      <SendProjectDialog
        project={sending && open?.library ? (libraryMeta ?? open.library) : null}
        onClose={() => setSending(false)}
      />
      <ExportDialogHost
        kind={exportKind}
        projectName={open?.name ?? ''}
        {...(model ? { model } : {})}
        pad={exportPad}
        prepare={prepareExport}
        onClose={() => setExportKind(null)}
      />
    </Stack>
  );
}

function ExportButtons({ onExport }: { onExport: (kind: ProjectExportKind) => void }) {
  return (
    <>
      <Button variant="default" onClick={() => onExport('midi')}>
        Export MIDI
      </Button>
      <Button variant="default" onClick={() => onExport('stems')}>
        Export Stems
      </Button>
      <Button variant="default" onClick={() => onExport('liveSet')}>
        Export to Ableton
      </Button>
    </>
  );
}
