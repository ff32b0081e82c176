// The Project Viewer: one project from the library, a slot of the connected sampler or the
// built-in demo, shown as pads and as a timeline that plays, with each source's actions.
// Playback lives in useViewerPlayback, the Timeline tab in TimelinePanel, the device copies in
// deviceProjectCopies and what needs no React in viewerPage.
import {
  Alert,
  Button,
  Group,
  SegmentedControl,
  Select,
  Stack,
  Tabs,
  Text,
  Title,
  VisuallyHidden,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useCallback, useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { errorMessage } from '../../platform/errors';
import { NavigationGuard } from '../../platform/frame/navigationGuard';
import { log } from '../../platform/log';
import type { SamplerProject } from '../../projects/codec/types';
import { projectDrafts, projectLibrary } from '../../projects/services';
import { setupFromSounds } from '../../projects/playback/setup';
import { loadSounds } from '../../projects/playback/soundSource';
import { usedSoundIds } from '../../projects/store/missingSounds';
import type { ProjectMetadata } from '../../projects/store/types';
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
import { patternSelectedText } from '../../projects/viewer/viewModel';
import { modelFromName, type ModelId } from '../../sampler/models';
import { PROJECT_SLOT_CHOICES, readSoundsIndex } from '../../sampler/projectTransfers';
import { sampleDataCache } from '../../sampler/sampleCache';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { showMissingNotice } from '../../projects/transfer/missingNotices';
import {
  ExportDialogHost,
  type ExportPad,
  type ProjectExportKind,
} from '../../shell/projects/ExportDialogHost';
import { SendProjectDialog } from '../../shell/projects/SendToDeviceDialog';
import {
  retryDeps,
  saveCopyForEditing,
  saveSlotCopy,
  saveSlotToLibrary,
  type DeviceCopyContext,
} from './deviceProjectCopies';
import { PadView, SoundInspector, type PadRef } from './PadView';
import { EditSlot } from './editSlot';
import { TimelinePanel } from './TimelinePanel';
import { ProjectEditing } from './edit/ProjectEditing';
import { useViewerPlayback } from './useViewerPlayback';
import {
  fetchDemoSound,
  missingEntry,
  missingFor,
  padStemName,
  storage,
  viewerCache,
} from './viewerPage';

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

  const playback = useViewerPlayback({ shown, loading, soundsReady, model, cache });
  const { player, setSetup } = playback;

  // ---- actions ------------------------------------------------------------------------------

  const prepareExport = useCallback(async () => {
    if (!open) throw new Error('No project is open.');
    const sounds = await loadSounds(cache, usedSoundIds(open.project));
    return setupFromSounds(open.project, sounds, model ? { model } : {});
  }, [open, cache, model]);

  const copies: DeviceCopyContext = {
    open,
    controller,
    connected: !!connected,
    isDemoDevice,
    serial,
    model,
    reload: async () => {
      if (open?.library) await openLibrary(open.library.id);
    },
  };

  const copyForEditing = async (): Promise<string | null> => {
    const made = await saveCopyForEditing(open, serial);
    if ('error' in made) return made.error;
    setParams({ libraryProjectId: made.id });
    return null;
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

  const missing = missingFor(libraryMeta);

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
                  <Button onClick={() => void saveSlotToLibrary(copies)}>Save to Library</Button>
                  <Button variant="default" onClick={() => void saveSlotCopy(open)}>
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
                      const entry = missingEntry(libraryMeta);
                      void showMissingNotice(
                        'Sounds Missing',
                        [
                          `${entry.name} is missing ${entry.missing} of its ${entry.soundCount} sounds.`,
                        ],
                        [entry],
                        true,
                        retryDeps(copies),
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
              saveCopyForEditing={open.source === 'device' ? copyForEditing : undefined}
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
                      if (p) void playback.preview(p);
                    }}
                  />
                </div>
                {pad && selectedPad && (
                  <div style={{ width: 320 }}>
                    <SoundInspector
                      pad={pad}
                      cache={cache}
                      onPreview={(p) => void playback.preview(p)}
                      {...(open.source !== 'demo'
                        ? {
                            onExport: () => {
                              setExportPad({
                                ...selectedPad,
                                name: padStemName(selectedPad, pad),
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
              <TimelinePanel
                playback={playback}
                model={model}
                onPatternClick={noteEditing ? pickPattern : undefined}
              />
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
