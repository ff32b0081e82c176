// The Project Library page: the library's projects with search, tag filters, the kept sort and
// pages of ten; bringing projects in (Import File, Copy from Device), organising them, sending
// them to a sampler, converting them, saving copies and moving them to the Recycle Bin.
import {
  Alert,
  Button,
  Group,
  MultiSelect,
  NumberInput,
  Pagination,
  Select,
  Stack,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { projectBin, projectLibrary } from '../../projects/services';
import type { LibraryProject, ProjectMetadata } from '../../projects/store/types';
import {
  convertedCopy,
  convertedText,
  fetchShortText,
} from '../../projects/convert/convertForLibrary';
import {
  pulledText as pulledNoticeText,
  pulledTitle,
  showMissingNotice,
} from '../../projects/transfer/missingNotices';
import { cantRetryText } from '../../projects/transfer/missingNotices';
import { modelFromName, type ModelId } from '../../sampler/models';
import {
  fetchSamplesForConversion,
  pullProjectIntoLibrary,
  retryMissingSounds,
} from '../../sampler/projectTransfers';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { ConvertDialog } from './ConvertDialog';
import { CopyFromDeviceDialog, type CopyRequest } from './CopyFromDeviceDialog';
import { NewSetDialog, RenameDialog, TagsDialog } from './EditDialogs';
import { createSetFromProjects } from '../../projects/sets/services';
import { useNavigate } from 'react-router-dom';
import { importFiles, IMPORT_FILTERS, saveProjectCopy } from './libraryActions';
import {
  changedTags,
  emptyState,
  filterIsOn,
  movedToBinText,
  NO_FILTER,
  NO_SELECTION,
  offersRetry,
  pageCount,
  pageOf,
  pulledText,
  readSort,
  SORT_CHOICES,
  sortLabel,
  tagsUpdatedText,
  toggleSelection,
  undoHint,
  visibleProjects,
  writeSort,
  type LibraryFilter,
  type Selection,
} from './libraryModel';
import { presentMissingNotice } from '../../platform/ui/missingSoundsNotice';
import { ProjectRows, type RowAction } from './ProjectRows';
import { SendProjectDialog } from '../../shell/projects/SendToDeviceDialog';
import { ShareDialog } from './ShareDialog';
import { shareProject } from './shareProject';
import { community } from '../../community/service';
import { isBetaMode } from '../../shell/betaMode';
import { openExternal } from '../../platform/links';
import { missingSoundsValid } from '../../projects/store/types';
import { ExportDialogHost, type ProjectExportKind } from '../../shell/projects/ExportDialogHost';
import { libraryPlayback } from '../../projects/viewer/open';
import { ViewerSampleCache } from '../../projects/viewer/sampleCache';
import { decodeAudioFile } from '../../audio';
import { sampleDataCache } from '../../sampler/sampleCache';

const storage = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

const isMac = () => /mac/i.test(navigator.platform);

type Dialog =
  | { kind: 'rename'; project: ProjectMetadata }
  | { kind: 'tags'; projects: ProjectMetadata[] }
  | { kind: 'send'; project: ProjectMetadata }
  | { kind: 'convert'; project: LibraryProject }
  | { kind: 'copy' }
  | { kind: 'share'; project: ProjectMetadata }
  | { kind: 'new-set' }
  | { kind: 'export'; project: ProjectMetadata; exportKind: ProjectExportKind }
  | null;

const EXPORT_OF: Partial<Record<RowAction, ProjectExportKind>> = {
  'export-midi': 'midi',
  'export-stems': 'stems',
  'export-live': 'liveSet',
};

export default function ProjectLibraryPage() {
  const device = useOptionalDeviceConnection();
  const navigate = useNavigate();
  const [projects, setProjects] = useState<ProjectMetadata[]>([]);
  const [loadFailed, setLoadFailed] = useState(false);
  const [loadedAt, setLoadedAt] = useState(() => Date.now());
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<LibraryFilter>(NO_FILTER);
  const [sort, setSort] = useState(() => readSort(storage()));
  const [page, setPage] = useState(0);
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [undoArmed, setUndoArmed] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  const state = device?.state;
  const current = state?.isConnected && !state.isMockMode ? state.currentDevice : null;
  const controller = device?.controller;
  const model: ModelId | null = current ? modelFromName(current.product ?? current.name) : null;
  const serial = current?.serial ?? null;

  const reload = useCallback(async () => {
    try {
      const list = (await projectLibrary.list({
        sort: 'modifiedAt',
        descending: true,
      })) as ProjectMetadata[];
      setProjects(list);
      setLoadedAt(Date.now());
      setLoadFailed(false);
    } catch (e) {
      log('error', `[ProjectLibrary] Failed to load projects: ${errorMessage(e)}`);
      setLoadFailed(true);
    }
  }, []);

  useEffect(() => {
    // The list is read from the store after an await, not set within the effect itself.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    void reload();
    return projectLibrary.subscribe(() => void reload());
  }, [reload]);

  const visible = useMemo(
    () => visibleProjects(projects, search, filter, sort),
    [projects, search, filter, sort],
  );
  const shown = pageOf(visible, page);
  const allTags = useMemo(() => [...new Set(projects.flatMap((p) => p.tags))].sort(), [projects]);
  const empty = visible.length === 0 ? emptyState(search, filterIsOn(filter)) : null;
  const selected = projects.filter((p) => selection.ids.includes(p.id));
  const selectedInOrder = selection.ids
    .map((id) => projects.find((p) => p.id === id))
    .filter((p): p is ProjectMetadata => !!p);

  const setBpm = (end: 'min' | 'max', v: string | number) => {
    const n = typeof v === 'number' ? v : Number.NaN;
    const range = { min: filter.bpmRange?.min ?? 0, max: filter.bpmRange?.max ?? 999 };
    range[end] = Number.isFinite(n) ? n : end === 'min' ? 0 : 999;
    const off = range.min === 0 && range.max === 999;
    setFilter({ ...filter, bpmRange: off ? undefined : range });
    setPage(0);
  };

  const chooseSort = (label: string | null) => {
    const choice = SORT_CHOICES.find((c) => c.label === label);
    if (!choice) return;
    setSort(choice.sort);
    writeSort(storage(), choice.sort);
  };

  const retryDeps = () => ({
    retry:
      controller && current
        ? (id: string) => retryMissingSounds(id, controller, serial, projectLibrary)
        : null,
    reload,
    present: presentMissingNotice,
  });

  const undoMove = useCallback(async () => {
    setUndoArmed(false);
    notifications.hide('project-bin-move');
    try {
      await projectBin.undo();
    } catch (e) {
      notifications.show({ title: 'Undo Failed', message: errorMessage(e), color: 'red' });
    }
    await reload();
  }, [reload]);

  // The platform's undo keys take the last move back while its notice is up.
  useEffect(() => {
    if (!undoArmed) return;
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target?.closest('input, textarea, [contenteditable=true]')) return;
      if ((e.metaKey || e.ctrlKey) && !e.shiftKey && e.key.toLowerCase() === 'z') {
        e.preventDefault();
        void undoMove();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [undoArmed, undoMove]);

  const moveToBin = async (list: ProjectMetadata[]) => {
    try {
      const moved = await projectBin.moveToBin(list.map((p) => p.id));
      setUndoArmed(moved.length > 0);
      setSelection(NO_SELECTION);
      const names = list.filter((p) => moved.includes(p.id)).map((p) => p.name);
      notifications.show({
        id: 'project-bin-move',
        title: 'Moved to Recycle Bin',
        message: (
          <Stack gap={4}>
            <Text size="sm">{movedToBinText(names)}</Text>
            <Text size="xs">{undoHint(isMac())}</Text>
            <Button size="xs" variant="light" w="fit-content" onClick={() => void undoMove()}>
              Undo
            </Button>
          </Stack>
        ),
        autoClose: 10_000,
        onClose: () => setUndoArmed(false),
      });
    } catch (e) {
      notifications.show({ title: 'Move Failed', message: errorMessage(e), color: 'red' });
    }
    await reload();
  };

  const saveCopies = async (list: ProjectMetadata[]) => {
    for (const [i, meta] of list.entries()) {
      if (list.length > 1) setStatus(`Saving copy ${i + 1} of ${list.length}`);
      const full = await projectLibrary.get(meta.id);
      if (!full) continue;
      const out = await saveProjectCopy(full);
      if (!out.ok) {
        notifications.show({ title: out.title, message: out.message, color: 'red' });
        break;
      }
    }
    setStatus(null);
  };

  const updateTags = async (
    list: ProjectMetadata[],
    tags: string[],
    mode: 'set' | 'add' | 'remove',
  ) => {
    try {
      for (const p of list) {
        const next =
          mode === 'set'
            ? changedTags([], tags, [])
            : mode === 'add'
              ? changedTags(p.tags, tags, [])
              : changedTags(p.tags, [], tags);
        await projectLibrary.update(p.id, { tags: next });
      }
      notifications.show({
        message:
          mode === 'set'
            ? tagsUpdatedText('one', list[0].name)
            : tagsUpdatedText(mode, list.length),
        color: 'green',
      });
    } catch {
      notifications.show({ message: 'Failed to update tags. Please try again.', color: 'red' });
    }
    await reload();
  };

  const retry = (p: ProjectMetadata) => {
    const entry = {
      id: p.id,
      name: p.name,
      missing: p.missingSounds?.sounds.length ?? 0,
      soundCount: p.missingSounds?.soundCount ?? 0,
    };
    if (!offersRetry(p)) {
      const reason = !p.sourceDevice ? 'no-source' : !missingSoundsValid(p) ? 'changed' : 'no-slot';
      notifications.show({
        title: "Can't Retry",
        message: cantRetryText(p.name, reason),
        color: 'yellow',
        autoClose: false,
      });
      return;
    }
    showMissingNotice(
      'Sounds Missing',
      [`${p.name} is missing ${entry.missing} of its ${entry.soundCount} sounds.`],
      [entry],
      true,
      retryDeps(),
      true,
    );
  };

  const onAction = async (action: RowAction, p: ProjectMetadata) => {
    switch (action) {
      case 'retry':
        return retry(p);
      case 'copy':
        return saveCopies([p]);
      case 'rename':
        return setDialog({ kind: 'rename', project: p });
      case 'tags':
        return setDialog({ kind: 'tags', projects: [p] });
      case 'duplicate':
        await projectLibrary
          .duplicate(p.id, `${p.name} copy`)
          .catch((e: unknown) => notifications.show({ message: errorMessage(e), color: 'red' }));
        return reload();
      case 'convert': {
        const full = await projectLibrary.get(p.id);
        if (full) setDialog({ kind: 'convert', project: full });
        return;
      }
      case 'send':
        return setDialog({ kind: 'send', project: p });
      case 'bin':
        return moveToBin([p]);
      case 'share':
        return setDialog({ kind: 'share', project: p });
      case 'open':
        return navigate(`/project-viewer?libraryProjectId=${encodeURIComponent(p.id)}`);
      case 'export-midi':
      case 'export-stems':
      case 'export-live':
        return setDialog({ kind: 'export', project: p, exportKind: EXPORT_OF[action]! });
    }
  };

  const copyFromDevice = async (r: CopyRequest): Promise<string | null> => {
    if (!controller || !current) return 'No EP is connected.';
    const release = controller.beginDeviceJob();
    try {
      const out = await pullProjectIntoLibrary(
        r.slot,
        { name: r.name, tags: r.tags },
        controller,
        serial,
        model,
        projectLibrary,
      );
      await reload();
      if (out.missing.length > 0) {
        const entries = [
          {
            id: out.project.id,
            name: out.project.name,
            missing: out.missing.length,
            soundCount: out.soundCount,
          },
        ];
        showMissingNotice(
          pulledTitle(true),
          [pulledNoticeText(entries, true)],
          entries,
          true,
          retryDeps(),
        );
      } else {
        notifications.show({
          title: 'Project Pulled',
          message: pulledText(Number(r.slot), r.name),
          color: 'green',
          autoClose: 3_000,
        });
      }
      return null;
    } catch (e) {
      return errorMessage(e);
    } finally {
      release();
    }
  };

  const addConverted = async (
    source: LibraryProject,
    from: ModelId,
    to: ModelId,
    fetch: number[],
  ) => {
    let fetched: LibraryProject['samples'] = [];
    if (fetch.length > 0 && controller) {
      const release = controller.beginDeviceJob();
      try {
        fetched = await fetchSamplesForConversion(fetch, controller, serial);
      } catch (e) {
        log('warn', `[ProjectLibrary] Fetching sounds for a conversion failed: ${errorMessage(e)}`);
      } finally {
        release();
      }
    }
    const out = convertedCopy(source, from, to, fetched);
    if (!out.ok) {
      notifications.show({ title: out.title, message: out.message, color: 'red' });
      return;
    }
    try {
      await projectLibrary.add(out.project);
    } catch {
      notifications.show({
        title: 'Conversion Failed',
        message: 'Could not save the converted project. Please try again.',
        color: 'red',
      });
      return;
    }
    notifications.show({
      title: 'Project Converted',
      message: convertedText(out.project.name, fetched.length),
      color: 'green',
    });
    if (fetched.length < fetch.length)
      notifications.show({
        title: 'Some Sounds Could Not Be Fetched',
        message: fetchShortText(fetch.length - fetched.length, fetch.length),
        color: 'yellow',
        autoClose: false,
      });
    await reload();
  };

  const onImport = async (files: FileList | null) => {
    const list = Array.from(files ?? []);
    if (list.length === 0) return;
    const summary = await importFiles(
      list.map((f) => ({ name: f.name, read: async () => new Uint8Array(await f.arrayBuffer()) })),
      projectLibrary,
      setStatus,
    );
    setStatus(null);
    notifications.show({ title: summary.title, message: summary.message, color: summary.color });
    await reload();
  };

  return (
    <Stack p="md" gap="md" data-testid="project-library-page">
      <Group justify="space-between">
        <Title order={2}>Project Library</Title>
        <Group>
          <input
            ref={fileInput}
            type="file"
            hidden
            multiple
            accept={IMPORT_FILTERS[0].extensions.map((e) => `.${e}`).join(',')}
            aria-label="Import File"
            onChange={(e) => {
              void onImport(e.currentTarget.files);
              e.currentTarget.value = '';
            }}
          />
          <Button
            variant="default"
            data-tour="project-library.import"
            onClick={() => fileInput.current?.click()}
          >
            Import File
          </Button>
          <Button
            data-tour="project-library.pull"
            disabled={!current}
            title={current ? undefined : 'Connect your EP to copy its projects.'}
            onClick={() => setDialog({ kind: 'copy' })}
          >
            Copy from Device
          </Button>
        </Group>
      </Group>
      {loadFailed && <Alert color="red">Failed to load projects. Please try again.</Alert>}
      {status && (
        <Text size="sm" role="status">
          {status}
        </Text>
      )}
      <Group data-tour="project-library.filters">
        <TextInput
          placeholder="Search"
          aria-label="Search projects"
          value={search}
          onChange={(e) => {
            setSearch(e.currentTarget.value);
            setPage(0);
          }}
        />
        <MultiSelect
          aria-label="Filter by tags"
          placeholder="Tags"
          data={allTags}
          value={filter.tags}
          onChange={(tags) => {
            setFilter({ ...filter, tags });
            setPage(0);
          }}
        />
        <MultiSelect
          aria-label="Filter by active groups"
          placeholder="Groups"
          data={['a', 'b', 'c', 'd'].map((g) => ({ value: g, label: g.toUpperCase() }))}
          value={filter.activeGroups}
          onChange={(activeGroups) => {
            setFilter({ ...filter, activeGroups });
            setPage(0);
          }}
        />
        <NumberInput
          aria-label="Lowest BPM"
          placeholder="Min BPM"
          w={100}
          min={1}
          value={filter.bpmRange && filter.bpmRange.min !== 0 ? filter.bpmRange.min : ''}
          onChange={(v) => setBpm('min', v)}
        />
        <NumberInput
          aria-label="Highest BPM"
          placeholder="Max BPM"
          w={100}
          min={1}
          value={filter.bpmRange && filter.bpmRange.max !== 999 ? filter.bpmRange.max : ''}
          onChange={(v) => setBpm('max', v)}
        />
        <Select
          aria-label="Sort"
          data={SORT_CHOICES.map((c) => c.label)}
          value={sortLabel(sort)}
          onChange={chooseSort}
          allowDeselect={false}
        />
      </Group>
      {selection.ids.length > 0 && (
        <Group data-testid="selection-actions">
          <Text size="sm">{`${selection.ids.length} selected`}</Text>
          <Button
            size="xs"
            variant="default"
            onClick={() => setDialog({ kind: 'tags', projects: selected })}
          >
            Edit Tags
          </Button>
          <Button size="xs" variant="default" onClick={() => void saveCopies(selectedInOrder)}>
            Save Copies
          </Button>
          <Button size="xs" variant="default" onClick={() => setDialog({ kind: 'new-set' })}>
            Create Set from Selected
          </Button>
          <Button
            size="xs"
            color="red"
            variant="light"
            onClick={() => void moveToBin(selectedInOrder)}
          >
            Move to Recycle Bin
          </Button>
          <Button size="xs" variant="subtle" onClick={() => setSelection(NO_SELECTION)}>
            Clear Selection
          </Button>
        </Group>
      )}
      {empty ? (
        <Stack gap={4} data-testid="library-empty">
          <Text fw={600}>{empty.title}</Text>
          <Text size="sm">{empty.text}</Text>
          <Button
            size="xs"
            variant="default"
            w="fit-content"
            onClick={() => {
              if (empty.clear !== 'Clear Filters') setSearch('');
              if (empty.clear !== 'Clear Search') setFilter(NO_FILTER);
            }}
          >
            {empty.clear}
          </Button>
        </Stack>
      ) : (
        <ProjectRows
          rows={shown}
          selected={selection.ids}
          now={loadedAt}
          canSend={!!current}
          canShare={isBetaMode()}
          onToggle={(id, shift) =>
            setSelection((s) =>
              toggleSelection(
                s,
                id,
                shift,
                visible.map((p) => p.id),
              ),
            )
          }
          onTag={(t) =>
            !filter.tags.includes(t) && setFilter({ ...filter, tags: [...filter.tags, t] })
          }
          onAction={(a, p) => void onAction(a, p)}
        />
      )}
      {pageCount(visible.length) > 1 && (
        <Pagination
          total={pageCount(visible.length)}
          value={page + 1}
          onChange={(n) => setPage(n - 1)}
        />
      )}
      {dialog?.kind === 'copy' && (
        <CopyFromDeviceDialog opened onClose={() => setDialog(null)} onCopy={copyFromDevice} />
      )}
      {dialog?.kind === 'rename' && (
        <RenameDialog
          name={dialog.project.name}
          onClose={() => setDialog(null)}
          onSave={async (name) => {
            setDialog(null);
            await projectLibrary
              .update(dialog.project.id, { name })
              .catch((e: unknown) =>
                notifications.show({ message: errorMessage(e), color: 'red' }),
              );
            await reload();
          }}
        />
      )}
      {dialog?.kind === 'tags' && (
        <TagsDialog
          tags={dialog.projects.length === 1 ? dialog.projects[0].tags : []}
          bulk={dialog.projects.length > 1}
          onClose={() => setDialog(null)}
          onSave={(tags, mode) => {
            setDialog(null);
            void updateTags(dialog.projects, tags, mode);
          }}
        />
      )}
      <SendProjectDialog
        project={dialog?.kind === 'send' ? dialog.project : null}
        onClose={() => {
          setDialog(null);
          void reload();
        }}
      />
      {dialog?.kind === 'new-set' && (
        <NewSetDialog
          count={selection.ids.length}
          onClose={() => setDialog(null)}
          onCreate={async (name) => {
            setDialog(null);
            // The selection's order becomes the slot order.
            const out = await createSetFromProjects(name, selection.ids);
            if (!out.ok) {
              notifications.show({ message: out.message, color: 'red' });
              return;
            }
            setSelection(NO_SELECTION);
            navigate(`/project-sets?set=${encodeURIComponent(out.set.id)}`);
          }}
        />
      )}
      {dialog?.kind === 'share' && (
        <ShareDialog
          project={dialog.project}
          onClose={() => setDialog(null)}
          onOpen={(url) => void openExternal(url).catch(() => {})}
          onShare={(form) => {
            const c = community();
            return shareProject(dialog.project.id, form, {
              signedIn: () => c.session.getAuthState().status === 'signed-in',
              size: (id, limit) => projectLibrary.size(id, limit),
              get: (id) => projectLibrary.get(id),
              publish: (u) => c.client.publishProject(u),
              webUrl: (slug) => c.client.projectWebUrl(slug),
            });
          }}
        />
      )}
      <ExportDialogHost
        kind={dialog?.kind === 'export' ? dialog.exportKind : null}
        projectName={dialog?.kind === 'export' ? dialog.project.name : ''}
        {...(model ? { model } : {})}
        prepare={() =>
          libraryPlayback(dialog?.kind === 'export' ? dialog.project.id : '', {
            get: (id) => projectLibrary.get(id),
            cache: new ViewerSampleCache({
              decode: async (wav) => (await decodeAudioFile(wav)).asset,
              store: sampleDataCache(),
            }),
            ...(model ? { model } : {}),
          })
        }
        onClose={() => setDialog(null)}
      />
      {dialog?.kind === 'convert' && (
        <ConvertDialog
          project={dialog.project}
          connectedModel={model}
          onClose={() => setDialog(null)}
          onAdd={(from, to, fetch) => addConverted(dialog.project, from, to, fetch)}
        />
      )}
    </Stack>
  );
}
