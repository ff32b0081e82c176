// The Project Sets page: the sets (newest change first), one open for editing (`?set=<id>`),
// Save Device as Set, Send to Device and Save a Copy.
import {
  ActionIcon,
  Alert,
  Button,
  Group,
  Modal,
  Paper,
  Stack,
  Table,
  Text,
  TextInput,
  Title,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import { errorMessage } from '../../platform/errors';
import { saveExportedFile } from '../../platform/exportSaving';
import { log } from '../../platform/log';
import { eventLog, projectLibrary } from '../../projects/services';
import {
  captureDeviceAsSet,
  CAPTURED_TITLE,
  NOTHING_TO_CAPTURE,
  NOTHING_TO_CAPTURE_TITLE,
} from '../../projects/sets/capture';
import {
  addMembers,
  isFull,
  moveMember,
  removeMember,
  SET_FULL,
} from '../../projects/sets/editing';
import { setModels } from '../../projects/sets/loadWarnings';
import { setSlot, type ProjectSet } from '../../projects/sets/records';
import { buildSetCopy, COPY_NOT_SAVED } from '../../projects/sets/saveCopy';
import { createSetFromProjects, setStore } from '../../projects/sets/services';
import type { ProjectMetadata } from '../../projects/store/types';
import { modelFromName } from '../../sampler/models';
import { isNativeShell } from '../../platform/bridge';
import { useBackup } from '../../shell/device/BackupProvider';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';
import { deviceView, setLoadDeps } from './deviceDeps';
import { LoadSetDialog } from './LoadSetDialog';
import { pulledText, pulledTitle, showMissingNotice } from '../../projects/transfer/missingNotices';
import { retryMissingSounds } from '../../sampler/projectTransfers';
import { presentMissingNotice } from '../../platform/ui/missingSoundsNotice';

const FAIL = {
  rename: 'The set could not be renamed. Please try again.',
  delete: 'The set could not be deleted. Please try again.',
  add: 'The projects could not be added to the set. Please try again.',
  remove: 'The project could not be removed from the set. Please try again.',
  order: 'The set order could not be changed. Please try again.',
};

const failed = (message: string) =>
  notifications.show({ color: 'red', title: 'Project Sets', message });

function useLibraryProjects(): ProjectMetadata[] {
  const [projects, setProjects] = useState<ProjectMetadata[]>([]);
  useEffect(() => {
    let live = true;
    const load = () =>
      void projectLibrary.list({ sort: 'modifiedAt', descending: true }).then((rows) => {
        if (live) setProjects(rows as ProjectMetadata[]);
      });
    load();
    const stop = projectLibrary.subscribe(load);
    return () => {
      live = false;
      stop();
    };
  }, []);
  return projects;
}

function useSets(): ProjectSet[] | null {
  const [sets, setSets] = useState<ProjectSet[] | null>(null);
  useEffect(() => {
    let live = true;
    const load = () =>
      void setStore.list().then((rows) => {
        if (live) setSets(rows);
      });
    load();
    const stop = setStore.subscribe(load);
    return () => {
      live = false;
      stop();
    };
  }, []);
  return sets;
}

function SetDetail({
  set,
  projects,
  onDeleted,
}: {
  set: ProjectSet;
  projects: ProjectMetadata[];
  onDeleted: () => void;
}) {
  const [name, setName] = useState(set.name);
  const [search, setSearch] = useState('');
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [loading, setLoading] = useState(false);
  const device = useOptionalDeviceConnection();
  const { ops: backups } = useBackup();
  const byId = useMemo(() => new Map(projects.map((p) => [p.id, p])), [projects]);
  const members = set.projectIds.map((id) => byId.get(id));
  const models = setModels(members.filter((m): m is ProjectMetadata => !!m));

  const change = async (ids: string[], failure: string) => {
    try {
      await setStore.update(set.id, { projectIds: ids });
    } catch (e) {
      log('error', `[ProjectSets] Update set failed: ${errorMessage(e)}`);
      failed(failure);
    }
  };
  const rename = async () => {
    try {
      await setStore.update(set.id, { name });
    } catch {
      failed(FAIL.rename);
    }
  };
  const remove = async () => {
    setConfirmDelete(false);
    try {
      await setStore.delete(set.id);
      notifications.show({
        title: 'Set Deleted',
        message: 'The set was deleted. The projects it referenced are untouched.',
      });
      onDeleted();
    } catch {
      failed(FAIL.delete);
    }
  };
  const saveCopy = async () => {
    try {
      const copy = await buildSetCopy(set, projectLibrary);
      if (!copy.ok) {
        failed(copy.message);
        return;
      }
      const saved = await saveExportedFile(copy.zip, copy.fileName, {
        kind: 'project-set',
        title: 'Save a Copy',
      });
      if (saved.result === 'cancelled') return;
      notifications.show({
        title: 'Copy Saved',
        message:
          copy.missing > 0
            ? `Saved ${copy.saved} projects. ${copy.missing} ${copy.missing === 1 ? 'project is' : 'projects are'} no longer in your Library and ${copy.missing === 1 ? 'was' : 'were'} left out.`
            : `Saved ${copy.saved} ${copy.saved === 1 ? 'project' : 'projects'}.`,
      });
    } catch (e) {
      log('error', `[ProjectSets] Save a copy failed: ${errorMessage(e)}`);
      failed(COPY_NOT_SAVED);
    }
  };

  const needle = search.trim().toLowerCase();
  const matches = needle
    ? projects
        .filter(
          (p) =>
            !set.projectIds.includes(p.id) &&
            (p.name.toLowerCase().includes(needle) ||
              (p.sourceSlot ?? '').toLowerCase().includes(needle)),
        )
        .slice(0, 10)
    : [];
  const full = isFull(set.projectIds);

  return (
    <Paper withBorder p="md" radius="md" aria-label={`Set ${set.name}`}>
      <Stack>
        <Group align="end">
          <TextInput
            label="Set name"
            value={name}
            onChange={(e) => setName(e.currentTarget.value)}
          />
          <Button variant="default" disabled={!name.trim()} onClick={() => void rename()}>
            Rename
          </Button>
          <Button color="red" variant="subtle" onClick={() => setConfirmDelete(true)}>
            Delete Set
          </Button>
        </Group>
        {set.description ? <Text size="sm">{set.description}</Text> : null}
        {models.length > 1 ? (
          <Alert color="yellow" title="Mixed device types">
            {`This set has ${models.join(' and ')} projects. A set can only load onto one device type, so remove the projects that do not match your device.`}
          </Alert>
        ) : null}
        {set.projectIds.length === 0 ? (
          <Text c="dimmed">No projects in this set yet. Search below to add some.</Text>
        ) : (
          <Table>
            <Table.Tbody>
              {set.projectIds.map((id, i) => {
                const p = byId.get(id);
                const label = p?.name ?? 'Missing from library';
                return (
                  <Table.Tr key={id} data-testid="set-member">
                    <Table.Td>{setSlot(i)}</Table.Td>
                    <Table.Td c={p ? undefined : 'dimmed'}>{label}</Table.Td>
                    <Table.Td>
                      <Group gap={4} justify="flex-end">
                        <ActionIcon
                          variant="subtle"
                          aria-label={`Move ${label} up`}
                          disabled={i === 0}
                          onClick={() => void change(moveMember(set.projectIds, i, -1), FAIL.order)}
                        >
                          ↑
                        </ActionIcon>
                        <ActionIcon
                          variant="subtle"
                          aria-label={`Move ${label} down`}
                          disabled={i === set.projectIds.length - 1}
                          onClick={() => void change(moveMember(set.projectIds, i, 1), FAIL.order)}
                        >
                          ↓
                        </ActionIcon>
                        <ActionIcon
                          variant="subtle"
                          color="red"
                          aria-label={`Remove ${label}`}
                          onClick={() => void change(removeMember(set.projectIds, i), FAIL.remove)}
                        >
                          ×
                        </ActionIcon>
                      </Group>
                    </Table.Td>
                  </Table.Tr>
                );
              })}
            </Table.Tbody>
          </Table>
        )}
        {full ? (
          <Text size="sm" c="dimmed">
            {SET_FULL}
          </Text>
        ) : (
          <>
            <TextInput
              data-tour="project-sets.add"
              aria-label="Search projects to add"
              placeholder="Search projects to add..."
              value={search}
              onChange={(e) => setSearch(e.currentTarget.value)}
            />
            {matches.map((p) => (
              <Group key={p.id} justify="space-between" data-testid="add-candidate">
                <Text size="sm">{p.name}</Text>
                <Button
                  size="xs"
                  variant="light"
                  aria-label={`Add ${p.name}`}
                  onClick={() => void change(addMembers(set.projectIds, [p.id]), FAIL.add)}
                >
                  Add
                </Button>
              </Group>
            ))}
          </>
        )}
        <Group>
          <Button
            data-tour="project-sets.load"
            disabled={set.projectIds.length === 0}
            title="Send this set to your device, starting at slot P01. You can back up the device first."
            onClick={() => setLoading(true)}
          >
            Send to Device
          </Button>
          <Button
            variant="default"
            disabled={set.projectIds.length === 0}
            title="The copy is one .zip file with every project in this set."
            onClick={() => void saveCopy()}
          >
            Save a Copy
          </Button>
        </Group>
      </Stack>
      {confirmDelete ? (
        <Modal opened onClose={() => setConfirmDelete(false)} title="Delete Set">
          <Stack>
            <Text size="sm">{`Delete “${set.name}”? The projects it references stay in your Library.`}</Text>
            <Group justify="flex-end">
              <Button variant="default" onClick={() => setConfirmDelete(false)}>
                Cancel
              </Button>
              <Button color="red" onClick={() => void remove()}>
                Delete
              </Button>
            </Group>
          </Stack>
        </Modal>
      ) : null}
      {loading ? (
        <LoadSetDialog
          set={set}
          deps={() =>
            setLoadDeps(
              device?.controller ?? null,
              device?.state ?? null,
              projectLibrary,
              // A full device backup is kept by the desktop app only.
              isNativeShell() ? backups : null,
            )
          }
          onClose={() => setLoading(false)}
          logEvent={(type, payload) => void eventLog.logEvent(type, payload)}
        />
      ) : null}
    </Paper>
  );
}

export default function ProjectSetsPage() {
  const sets = useSets();
  const projects = useLibraryProjects();
  const [params, setParams] = useSearchParams();
  const [newName, setNewName] = useState('');
  const [capturing, setCapturing] = useState(false);
  const device = useOptionalDeviceConnection();
  const openId = params.get('set');
  const open = sets?.find((s) => s.id === openId) ?? null;
  const select = useCallback((id: string | null) => setParams(id ? { set: id } : {}), [setParams]);

  const create = async () => {
    const made = await createSetFromProjects(newName.trim() || 'New Set', []);
    if (!made.ok) {
      failed(made.message);
      return;
    }
    setNewName('');
    select(made.set.id);
  };

  const connected = device?.state.isConnected ? device.state.currentDevice : null;
  const capture = async () => {
    if (!device || !connected) return;
    setCapturing(true);
    try {
      const name = connected.product ?? connected.name ?? null;
      const out = await captureDeviceAsSet(
        newName,
        deviceView(device.controller),
        {
          serial: connected.serial ?? null,
          model: modelFromName(connected.product ?? connected.name),
          deviceName: device.controller.nickname() ?? name,
        },
        projectLibrary,
        setStore,
      );
      if (out.kind === 'failed') failed(out.message);
      else if (out.kind === 'nothing')
        notifications.show({ title: NOTHING_TO_CAPTURE_TITLE, message: NOTHING_TO_CAPTURE });
      else {
        notifications.show({ title: CAPTURED_TITLE, message: out.message, color: 'green' });
        if (out.incomplete.length > 0) {
          const entries = out.incomplete.map((i) => ({
            id: i.project.id,
            name: i.project.name,
            missing: i.missing.length,
            soundCount: i.soundCount,
          }));
          // The library list here follows the store, so a retry needs no reload of its own.
          showMissingNotice(
            pulledTitle(false),
            [pulledText(entries, false, out.set.projectIds.length)],
            entries,
            false,
            {
              retry: (id) =>
                retryMissingSounds(
                  id,
                  deviceView(device.controller),
                  connected.serial ?? null,
                  projectLibrary,
                ),
              reload: async () => {},
              present: presentMissingNotice,
            },
          );
        }
        select(out.set.id);
      }
    } finally {
      setCapturing(false);
    }
  };

  return (
    <Stack p="md">
      <Title order={2}>Project Sets</Title>
      <Group align="end">
        <TextInput
          label="New set name"
          value={newName}
          onChange={(e) => setNewName(e.currentTarget.value)}
        />
        <Button data-tour="project-sets.new" onClick={() => void create()}>
          Create Set
        </Button>
        <Button
          data-tour="project-sets.capture"
          variant="default"
          loading={capturing}
          disabled={!connected}
          title={
            connected
              ? "Copy the device's current projects into your library and save them as a new set in one step."
              : 'Connect your EP to save its projects as a set.'
          }
          onClick={() => void capture()}
        >
          Save Device as Set
        </Button>
      </Group>
      {capturing ? (
        <Text size="sm">Reading the current device projects into your library...</Text>
      ) : null}
      {sets === null ? (
        <Text>Loading sets…</Text>
      ) : sets.length === 0 ? (
        <Text c="dimmed">
          No sets yet. Create one, or make one from projects in the Project Library.
        </Text>
      ) : (
        <Stack gap={4}>
          {sets.map((s) => (
            <Group key={s.id} data-testid="set-row">
              <Button variant={s.id === openId ? 'light' : 'subtle'} onClick={() => select(s.id)}>
                {s.name}
              </Button>
              <Text size="sm" c="dimmed">
                {`${s.projectIds.length} ${s.projectIds.length === 1 ? 'project' : 'projects'}`}
              </Text>
            </Group>
          ))}
        </Stack>
      )}
      {open ? (
        <SetDetail key={open.id} set={open} projects={projects} onDeleted={() => select(null)} />
      ) : null}
    </Stack>
  );
}
