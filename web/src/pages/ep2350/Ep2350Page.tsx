// The EP-2350 Mic page: the connected mic, its config's health, and its four sample slots. The
// route is hidden by this build's feature set; the page is complete and is tested by rendering it.
import {
  Alert,
  Badge,
  Button,
  Card,
  Group,
  List,
  Modal,
  SimpleGrid,
  Stack,
  Tabs,
  Text,
  Title,
} from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { PLAY_MODES, type PlayMode } from '../../ep2350/config';
import { freeSampleName, type WriteResult } from '../../ep2350/deviceState';
import { createDeviceView, type DeviceView } from '../../ep2350/deviceView';
import { stepPhrase } from '../../ep2350/writeRefusals';
import { storageBudget } from '../../ep2350/fitting';
import { isNativeShell } from '../../platform/bridge';
import { saveFileCopy, resultVerb } from '../../platform/files';
import { fileStem } from '../../platform/fileNames';
import { clearHelp, showHelp } from '../../platform/help';
import { useValue } from '../../platform/useValue';
import { ep2350Commands } from '../../ep2350/commands';
import { openPageStore, type PageStore } from '../../ep2350/pageStore';
import { PresetWrites } from '../../ep2350/presetWrites';
import { ep2350RunCommands, type Ep2350RunCommands } from '../../ep2350/runCommands';
import { AddSampleDialog, type AddSampleTarget, type Decode } from './AddSampleDialog';
import { PresetsSection, PresetWriteAlerts } from './PresetsSection';
import {
  blockedReason,
  modelName,
  packLine,
  resultNotices,
  slotsLocked,
  type Operation,
} from './pageModel';
import { SlotCard } from './SlotCard';
import { StorageBar } from './StorageBar';

const TITLE = 'EP-2350 Mic';
const SUMMARY =
  'Manage the samples and config on an EP-2350, either the FX-MIC or the ting.  Connect it over USB-C with the lower lid off and push the handle to power it on.';
const HELP_MS = 10_000;

interface Confirm {
  title: string;
  text: string;
  confirm: string;
  red?: boolean;
  run: () => void;
}

const isMobile = () => {
  const p = typeof document === 'undefined' ? '' : document.documentElement.dataset.vtlPlatform;
  return p === 'ios' || p === 'android';
};

function notify(op: Operation, slot: number, r: WriteResult) {
  for (const n of resultNotices(op, slot, r))
    notifications.show({
      title: n.title,
      message: <span style={{ whiteSpace: 'pre-line' }}>{n.message}</span>,
      color: n.color,
      autoClose: n.autoClose ?? true,
    });
}

/** What the Presets part needs; without it the part is not shown. */
export interface PresetServices {
  openStore(): Promise<PageStore>;
  commands: Ep2350RunCommands;
}

export const nativePresetServices: PresetServices = {
  openStore: openPageStore,
  commands: ep2350RunCommands,
};

function usePresetWrites(view: DeviceView, services: PresetServices | undefined, on: boolean) {
  const [store, setStore] = useState<PageStore>();
  useEffect(() => {
    if (!services || !on) return;
    let live = true;
    void services.openStore().then((st) => live && setStore(st));
    return () => {
      live = false;
    };
  }, [services, on]);
  const writes = useMemo(
    () =>
      services && store
        ? new PresetWrites({
            commands: services.commands,
            store,
            readFile: (path, name) => ep2350Commands.readFile(path, name),
            rescan: () => view.refresh(),
          })
        : undefined,
    [services, store, view],
  );
  // Until the user has said how a preset write went, or while one may be unfinished, the sample
  // slots write nothing either: a second change would bury the one being checked.
  const state = useSyncExternalStore(
    writes?.state.subscribe ?? noSubscribe,
    writes?.state.get ?? noValue,
  );
  const hold =
    writes && (writes.pending || writes.interrupted) ? writes.writeBlockedReason : undefined;
  return { store, writes, hold, pairingName: state?.pairing?.displayName };
}

const noSubscribe = () => () => {};
const noValue = () => undefined;

export function Ep2350View({
  view,
  decode,
  presets,
}: {
  view: DeviceView;
  decode?: Decode;
  presets?: PresetServices;
}) {
  const s = useValue(view.state);
  const presetParts = usePresetWrites(view, presets, s.supported);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [adding, setAdding] = useState<AddSampleTarget | null>(null);
  const [tab, setTab] = useState<string | null>('samples');

  useEffect(() => {
    if (!s.supported) return;
    view.start();
    showHelp(TITLE, SUMMARY);
    const t = setTimeout(clearHelp, HELP_MS);
    return () => {
      clearTimeout(t);
      view.stop();
    };
  }, [view, s.supported]);

  const budget = useMemo(() => s.volume && storageBudget(s.volume, 0, 0), [s.volume]);

  if (!s.supported)
    return (
      <Stack p="md">
        <Title order={2}>{TITLE}</Title>
        <Text>
          The EP-2350 is configured over USB mass storage, which only the desktop app can reach.
          Open Kestrin on your Mac, Windows or Linux machine to manage one.
        </Text>
      </Stack>
    );

  const run = (op: Operation, slot: number, action: () => Promise<WriteResult>) =>
    void action().then((r) => notify(op, slot, r));

  const ask = (c: Confirm) => setConfirm(c);
  const v = s.volume;
  const scripts = v?.files.filter((f) => f.name.toLowerCase().endsWith('.py')) ?? [];
  const missing = s.configErrors.filter((f) => f.code === 'sample-file-missing-on-volume');
  const otherErrors = s.configErrors.filter((f) => f.code !== 'sample-file-missing-on-volume');
  const locked = slotsLocked(s) || presetParts.hold !== undefined;
  const reason = blockedReason(s) ?? presetParts.hold;
  const emptyText = s.configUnreadable
    ? 'Unknown until the config is fixed'
    : s.config && 'samples' in s.config
      ? 'Empty'
      : 'Built-in sound';

  const saveCopy = async () => {
    try {
      const bytes = await view.readConfigBytes();
      const stem = fileStem(`${v?.name || 'ep-2350'}-config`, 'ep-2350-config');
      const name = `${stem}.json`;
      const r = await saveFileCopy(
        bytes,
        name,
        [{ name: 'JSON', extensions: ['json'] }],
        'Save a Copy of the Config',
      );
      if (r.result === 'cancelled') return;
      notifications.show({
        title: 'Copy Saved',
        message: `${resultVerb(r.result)} ${name}.`,
        color: 'green',
      });
    } catch (e) {
      notifications.show({
        title: 'Could not save a copy',
        message: e instanceof Error ? e.message : String(e),
        color: 'red',
      });
    }
  };

  return (
    <Stack p="md" gap="md">
      <Group justify="space-between">
        <Title order={2}>{TITLE}</Title>
        <Group gap="xs">
          {s.hasBackup && (
            <Button
              variant="light"
              disabled={s.busy}
              onClick={() =>
                ask({
                  title: 'Restore the Saved Config?',
                  text: 'This puts back the config saved before the last change. If that change cleared a slot, its sample comes back too. The config on the mic now is kept first, so restoring again undoes this.',
                  confirm: 'Restore Config',
                  run: () => run('restore', 0, () => view.restoreBackup()),
                })
              }
            >
              Restore Config
            </Button>
          )}
          <Button variant="default" disabled={s.busy} onClick={() => void view.refresh()}>
            Rescan
          </Button>
        </Group>
      </Group>

      {s.readError && (
        <Alert color="red" title="Couldn't Read the Mic">
          {s.readError}
        </Alert>
      )}
      {s.loading && !v && !s.bootVolume && <Text>Looking for a connected EP-2350</Text>}
      {s.needsSelection && (
        <Card withBorder>
          <Title order={4}>Which device?</Title>
          <Text size="sm">
            More than one connected volume looks like an EP-2350. Choose the one to work on. Nothing
            is written until you do.
          </Text>
          {s.candidates.map((c) => (
            <Group key={c.path} justify="space-between" mt="xs">
              <Text size="sm">
                {c.name} · {c.path}
              </Text>
              <Button size="xs" onClick={() => view.selectVolume(c.path)}>
                Use This One
              </Button>
            </Group>
          ))}
        </Card>
      )}
      {!s.loading && !v && s.candidates.length === 0 && s.bootVolume && (
        <Alert title="The Mic Is in Firmware Update Mode">
          {s.bootVolume.name} is mounted as a firmware volume, so there are no samples to manage.
          Restart the mic without holding the handle to get back to normal.
        </Alert>
      )}
      {!s.loading && !v && s.candidates.length === 0 && !s.bootVolume && (
        <Card withBorder>
          <Title order={4}>No EP-2350 Connected</Title>
          <List type="ordered" size="sm">
            <List.Item>Take the lower lid off the mic.</List.Item>
            <List.Item>Connect it to this computer with USB-C.</List.Item>
            <List.Item>Push the handle to power it on. Its disk appears a moment later.</List.Item>
          </List>
        </Card>
      )}

      {v && budget && (
        <>
          <Card withBorder data-testid="mic-card">
            <Group justify="space-between">
              <Title order={4}>{modelName([v.name, presetParts.pairingName])}</Title>
              <Badge color="green">Connected</Badge>
            </Group>
            <Text size="sm" c="dimmed">
              {v.name} · {v.path}
            </Text>
            <StorageBar budget={budget} />
          </Card>
          {s.journalError && (
            <Alert color="red" title="Can't Confirm the Mic Is Settled">
              {s.journalError} Rescan to try again.
            </Alert>
          )}
          {s.interrupted && (
            <Alert color="orange" title="An Earlier Change Didn't Finish">
              <Text size="sm">
                A write to this device started and never completed, so it may be holding a partly
                applied change. A copy of what it replaced is kept. Nothing else will be written
                until you choose.
              </Text>
              <Text size="sm">It stopped while {stepPhrase(s.interrupted.lastStep)}.</Text>
              <Group mt="xs">
                <Button
                  size="xs"
                  disabled={s.busy}
                  onClick={() =>
                    ask({
                      title: 'Put the Mic Back?',
                      text: 'This restores the samples and config that the unfinished change replaced. Anything that change had written is undone.',
                      confirm: 'Put It Back',
                      run: () => run('putBack', 0, () => view.restoreInterrupted()),
                    })
                  }
                >
                  Put It Back
                </Button>
                <Button
                  size="xs"
                  variant="default"
                  disabled={s.busy}
                  onClick={() =>
                    ask({
                      title: 'Keep the Mic as It Is?',
                      text: 'This unblocks further changes. Check the samples on the device first: the unfinished change may have applied partly. The saved copy is kept either way.',
                      confirm: 'Keep Current',
                      run: () =>
                        void view.dismissInterrupted().catch((e: unknown) =>
                          notifications.show({
                            title: 'Still blocked',
                            message: e instanceof Error ? e.message : String(e),
                            color: 'red',
                          }),
                        ),
                    })
                  }
                >
                  Keep Current
                </Button>
              </Group>
            </Alert>
          )}
          {scripts.length > 0 && (
            <Alert color="yellow" title="A Start-up Script Is on the Mic">
              {scripts.map((f) => f.name).join(', ')} replaces the mic&apos;s own start-up, so the
              mic may not behave as described here. Scripts are never changed, deleted or restored
              from here.
            </Alert>
          )}
          {s.configUnreadable && (
            <Alert color="red" title="The Config on the Mic Can't Be Read">
              <Text size="sm">
                Sample changes are blocked while this is the case. Any write would replace the file,
                and the presets inside it would go with it. Keep a copy first, then decide.
              </Text>
              <Findings items={s.configErrors.map((f) => f.message)} />
              <Group mt="xs">
                <Button size="xs" variant="default" onClick={() => void saveCopy()}>
                  Save a Copy
                </Button>
                <Button
                  size="xs"
                  color="red"
                  disabled={s.busy}
                  onClick={() =>
                    ask({
                      title: 'Reset the Config?',
                      text: 'This replaces the unreadable config with a new one that maps the samples already on the device. Any presets in the old file are lost. Save a copy first if you want to keep them.',
                      confirm: 'Reset Config',
                      red: true,
                      run: () => run('reset', 0, () => view.resetConfigKeepingSamples()),
                    })
                  }
                >
                  Reset Config and Keep Samples
                </Button>
              </Group>
            </Alert>
          )}
          {missing.length > 0 && (
            <Alert color="orange" title="A Sample File Is Missing">
              <Findings items={missing.map((f) => f.message)} />
              <Text size="sm">
                Replace or clear that slot below. Until then the slot stays silent.
              </Text>
            </Alert>
          )}
          {!s.configUnreadable && otherErrors.length > 0 && (
            <Alert color="red" title="The Config on the Mic Has Problems">
              <Text size="sm">
                The device may not start with this config. Fixing a slot below rewrites it.
              </Text>
              <Findings items={otherErrors.map((f) => f.message)} />
            </Alert>
          )}
          {s.configWarnings.length > 0 && (
            <Alert color="yellow" title="Worth a Look">
              <Findings items={s.configWarnings.map((f) => f.message)} />
            </Alert>
          )}

          {presetParts.writes && <PresetWriteAlerts s={s} writes={presetParts.writes} />}
          <Tabs value={tab} onChange={setTab}>
            <Tabs.List>
              <Tabs.Tab value="samples">Samples</Tabs.Tab>
              {presetParts.store && presetParts.writes && (
                <Tabs.Tab value="presets">Presets</Tabs.Tab>
              )}
            </Tabs.List>
            <Tabs.Panel value="samples" pt="sm">
              <Stack gap="xs">
                <Title order={3}>Samples</Title>
                <Text size="sm" c="dimmed">
                  {packLine(s)}
                </Text>
                {reason && (
                  <Text size="sm" c="orange">
                    {reason}
                  </Text>
                )}
                <SimpleGrid cols={{ base: 1, sm: 2 }}>
                  {s.slots.map((slot) => (
                    <SlotCard
                      key={slot.slot}
                      slot={slot}
                      emptyText={emptyText}
                      locked={locked}
                      onAdd={() => {
                        const file =
                          typeof slot.sample?.file === 'string'
                            ? slot.sample.file
                            : freeSampleName(slot.slot, s.config?.samples);
                        setAdding({
                          slot: slot.slot,
                          file,
                          replacedFile: typeof slot.sample?.file === 'string' ? file : undefined,
                          replacedBytes: slot.sizeBytes,
                        });
                      }}
                      onClear={() =>
                        ask({
                          title: `Clear Slot ${slot.slot + 1}?`,
                          text: 'This removes the sample from the mic and frees up its space. The app keeps a copy, so Restore Config can put the slot back until you make another change.',
                          confirm: 'Clear Slot',
                          red: true,
                          run: () => run('clear', slot.slot, () => view.clearSlot(slot.slot)),
                        })
                      }
                    />
                  ))}
                </SimpleGrid>
              </Stack>
            </Tabs.Panel>
            {presetParts.store && presetParts.writes && (
              <Tabs.Panel value="presets" pt="sm">
                <PresetsSection s={s} store={presetParts.store} writes={presetParts.writes} />
              </Tabs.Panel>
            )}
          </Tabs>
          {!v.identity.writeEligible && (
            <Alert color="gray" title="Read-Only: Not Confirmed as an EP-2350">
              <Text size="sm">
                You can see what&apos;s on it, but nothing is written to it until it looks like the
                device. That&apos;s deliberate: writing to the wrong disk can&apos;t be undone from
                here.
              </Text>
              <Findings items={v.identity.blockers} />
            </Alert>
          )}
        </>
      )}
      <Text size="xs" c="dimmed" data-testid="page-footer">
        {v && tab === 'presets'
          ? 'Your changes stay here until you write them to the mic. '
          : 'Changes are written straight away but the device only loads them when it restarts. Eject the disk to make that happen. '}
        If it ever refuses to start, hold green and white on a ting (white and grey on an FX-MIC)
        while powering on to get the disk back.
      </Text>

      <AddSampleDialog
        target={adding}
        volume={v}
        config={s.config}
        busy={s.busy}
        decode={decode}
        onClose={() => setAdding(null)}
        onSend={(bytes, playmode: PlayMode) => {
          const slot = adding!.slot;
          setAdding(null);
          if (!PLAY_MODES.includes(playmode)) return;
          run('upload', slot, () => view.uploadSample(slot, bytes, playmode));
        }}
      />
      <Modal opened={confirm !== null} onClose={() => setConfirm(null)} title={confirm?.title}>
        <Stack>
          <Text size="sm">{confirm?.text}</Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={() => setConfirm(null)}>
              Cancel
            </Button>
            <Button
              color={confirm?.red ? 'red' : undefined}
              onClick={() => {
                const c = confirm;
                setConfirm(null);
                c?.run();
              }}
            >
              {confirm?.confirm}
            </Button>
          </Group>
        </Stack>
      </Modal>
    </Stack>
  );
}

function Findings({ items }: { items: string[] }) {
  return (
    <List size="sm" mt={4}>
      {items.map((m, i) => (
        <List.Item key={i} style={{ whiteSpace: 'pre-wrap' }}>
          {m}
        </List.Item>
      ))}
    </List>
  );
}

export default function Ep2350Page() {
  const view = useMemo(() => createDeviceView(isNativeShell() && !isMobile()), []);
  return <Ep2350View view={view} presets={nativePresetServices} />;
}
