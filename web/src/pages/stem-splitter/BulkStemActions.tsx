// The bar under the stems: the ticked stems exported together into a chosen folder or sent to
// the Batch Processor, and the library pack of the split exported as one ZIP.
import { Button, Group, Paper, Stack, Text } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { useState } from 'react';
import { track } from '../../platform/analytics';
import { folderSaveNotice, saveFilesToFolder } from '../../platform/exportSaving';
import { exportFile } from '../../platform/files';
import { fileStem } from '../../platform/fileNames';
import { buildPackZip } from '../../projects/packs/packZip';
import { packStore } from '../../projects/services';
import {
  convertStemWav,
  stemsClient,
  stemsHooks,
  type ResultItem,
  type StemResult,
} from '../../stems';

const TONE = { done: 'green', partial: 'yellow', failed: 'red' } as const;

/** Adds the stems (and the instrumental), in their order, to the Batch Processor's queue as
 * "<stem name>.wav"; false (after a notice) when one could not be read. */
export async function sendStemsToBatch(
  result: StemResult,
  items: readonly ResultItem[],
  keys: readonly string[],
) {
  const stems = items.filter((s) => keys.includes(s.key));
  try {
    const add = stemsHooks.addToBatch;
    if (!add) throw new Error('The Batch Processor is not available.');
    const bytes = await stemsClient.readStemBytes(
      result,
      stems.map((s) => s.key),
    );
    await add(
      stems.map((s) => {
        const data = convertStemWav(bytes.get(s.key)!, result.bitDepth);
        return {
          name: `${fileStem(s.name, 'Stem')}.wav`,
          size: data.length,
          type: 'audio/wav',
          arrayBuffer: async () => data.slice().buffer,
        };
      }),
    );
    return true;
  } catch (e) {
    notifications.show({
      title: 'Could Not Send Stems',
      message: e instanceof Error && e.message ? e.message : 'One of the stems could not be read.',
      color: 'red',
    });
    return false;
  }
}

export function BulkStemActions({
  result,
  items,
  narrow,
  ticked,
  setTicked,
  sendToBatch,
}: {
  result: StemResult;
  items: readonly ResultItem[];
  narrow: boolean;
  ticked: ReadonlySet<string>;
  setTicked: (next: Set<string>) => void;
  sendToBatch: (keys: string[]) => Promise<void>;
}) {
  const [busy, setBusy] = useState(false);
  const chosen = items.filter((s) => ticked.has(s.key));

  const exportSelected = async () => {
    setBusy(true);
    try {
      const bytes = await stemsClient.readStemBytes(
        result,
        chosen.map((s) => s.key),
      );
      const files = chosen.map((s) => ({
        name: `${fileStem(s.name, 'Stem')}.wav`,
        data: convertStemWav(bytes.get(s.key)!, result.bitDepth),
      }));
      const r = await saveFilesToFolder(files, { title: 'Choose a Folder for the Stems' });
      if (r.result === 'cancelled') return;
      const n = folderSaveNotice(r.files, r.folder);
      notifications.show({ title: 'Stems Exported', message: n.message, color: TONE[n.tone] });
      const saved = new Set<string>(
        r.files.flatMap((f, i) => (f.status === 'saved' ? [chosen[i].key] : [])),
      );
      setTicked(new Set([...ticked].filter((k) => !saved.has(k))));
      track('stems_result_action', { action: 'export_selected', stem: 'multi' });
    } catch (e) {
      notifications.show({
        title: 'Export Failed',
        message:
          e instanceof Error && e.message ? e.message : 'One of the stems could not be read.',
        color: 'red',
      });
    } finally {
      setBusy(false);
    }
  };

  const exportPack = async () => {
    setBusy(true);
    try {
      const pack = result.packId ? await packStore.get(result.packId) : null;
      if (!pack) throw new Error('The pack could not be found.');
      const zip = buildPackZip(pack, Date.now());
      const r = await exportFile(zip.bytes, zip.fileName, [{ name: 'ZIP', extensions: ['zip'] }], {
        title: 'Export Pack as ZIP',
      });
      if (r.result === 'cancelled') return;
      const n = pack.samples.length;
      notifications.show({
        title: 'Pack Exported',
        message: `${zip.fileName}  ·  ${n} ${n === 1 ? 'sample' : 'samples'}`,
        color: 'green',
      });
      track('stems_result_action', { action: 'export_zip', stem: 'all' });
    } catch (e) {
      notifications.show({
        title: 'Export Failed',
        message: e instanceof Error && e.message ? e.message : 'Could not export the pack.',
        color: 'red',
      });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Paper withBorder p="sm">
      <Stack gap={4}>
        <Text size="sm" fw={500}>
          {chosen.length > 0
            ? `${chosen.length} selected`
            : 'Tick stems above to export or send several at once'}
        </Text>
        <Text size="xs" c="dimmed">
          Export Selected saves the ticked stems as WAV files. Export Pack as ZIP saves every stem.
        </Text>
        <Group gap="xs">
          <Button
            size="xs"
            variant="default"
            disabled={chosen.length === 0 || busy}
            onClick={() => void exportSelected()}
          >
            Export Selected
          </Button>
          <Button
            size="xs"
            variant="default"
            disabled={chosen.length === 0 || busy}
            onClick={() => {
              setBusy(true);
              void sendToBatch(chosen.map((s) => s.key)).finally(() => setBusy(false));
            }}
          >
            {narrow ? 'Send to Batch Processor' : 'Send Selected to Batch Processor'}
          </Button>
          {result.packId && (
            <Button size="xs" variant="default" disabled={busy} onClick={() => void exportPack()}>
              Export Pack as ZIP
            </Button>
          )}
        </Group>
      </Stack>
    </Paper>
  );
}
