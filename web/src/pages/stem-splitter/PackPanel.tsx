// The splitter pack panel: choose a catalogue pack, read its licence, download it (with its
// progress and Cancel), or add a pack file.
import {
  Button,
  Checkbox,
  Group,
  Progress,
  ScrollArea,
  Select,
  Stack,
  Text,
  Title,
} from '@mantine/core';
import { modals } from '@mantine/modals';
import { useId, useState } from 'react';
import { getPlatform } from '../../platform/appInfo';
import { openFileDialog } from '../../platform/files';
import { useValue } from '../../platform/useValue';
import { isMobile } from '../../shell/tools';
import { modelLabel, stemsClient, type CatalogueEntry } from '../../stems';
import {
  DOWNLOAD_CONFIRMED_KEY,
  downloadQuestion,
  networkKind,
} from '../../stems/downloadQuestion';

const mb = (bytes: number) => Math.ceil(bytes / 1_000_000);

export function addPackFile(): void {
  modals.openConfirmModal({
    title: 'Add a Pack File',
    children: (
      <Text size="sm">
        By importing you confirm you have the rights to obtain and use the pack file. The app
        verifies the file and copies it into place.
      </Text>
    ),
    labels: { confirm: 'Choose a Pack File', cancel: 'Cancel' },
    onConfirm: () =>
      void openFileDialog({
        title: 'Add a Pack File',
        filters: [{ name: 'Splitter Pack', extensions: ['bin'] }],
      }).then((path) => (path ? stemsClient.importPack(path) : false)),
  });
}

function confirmedBefore(): boolean {
  try {
    return window.localStorage.getItem(DOWNLOAD_CONFIRMED_KEY) === '1';
  } catch {
    return false;
  }
}

/** Starts the download, on a phone or tablet after asking when the network may be metered. */
async function startDownload(entry: CatalogueEntry): Promise<void> {
  const question = downloadQuestion({
    mobilePlatform: isMobile(await getPlatform()),
    network: networkKind(
      (navigator as { connection?: { type?: unknown; saveData?: unknown } }).connection,
    ),
    confirmedBefore: confirmedBefore(),
    sizeText: `${mb(entry.sizeBytes)}MB`,
  });
  if (!question) {
    void stemsClient.download(entry);
    return;
  }
  modals.openConfirmModal({
    title: 'Download the Splitter Pack?',
    children: <Text size="sm">{question}</Text>,
    labels: { confirm: 'Download Now', cancel: 'Not Now' },
    onConfirm: () => {
      try {
        window.localStorage.setItem(DOWNLOAD_CONFIRMED_KEY, '1');
      } catch {
        // Asked again next time.
      }
      void stemsClient.download(entry);
    },
  });
}

/** What an acceptance stands for: the pack and every word and number of the licence shown. A
 * catalogue that changes any of them after the box was ticked asks for a fresh acceptance. */
function licenceKey(entry: CatalogueEntry): string {
  return JSON.stringify([
    entry.id,
    entry.sha256,
    entry.acceptanceVersion,
    entry.licence.name,
    entry.licence.version,
    entry.licence.text,
  ]);
}

/** Why the Download button is off, in the user's words; null when it is not. */
function downloadBlocked(entry: CatalogueEntry | null, accepted: boolean): string | null {
  if (!entry?.originUrl) return null; // said by the lines on what this build lacks
  if (entry.licence.text.trim() === '') return 'This build carries no licence text for this pack.';
  return accepted ? null : 'Accept the licence to download this pack.';
}

function LicenceText({ entry }: { entry: CatalogueEntry }) {
  const { name, version, text } = entry.licence;
  return (
    <Stack gap={4}>
      <Text size="sm" fw={500}>
        Licence: {name}
        {version ? ` (version ${version})` : ''}
      </Text>
      <ScrollArea.Autosize mah={180} type="auto" aria-label="Licence text" role="region">
        <Text size="xs" component="pre" style={{ whiteSpace: 'pre-wrap', margin: 0 }}>
          {text}
        </Text>
      </ScrollArea.Autosize>
    </Stack>
  );
}

export function PackPanel() {
  const s = useValue(stemsClient.state);
  const packs = (s.modelStatus?.models ?? []).filter((m) => m.state !== 'unsupported');
  const [chosen, setChosen] = useState<string | null>(null);
  const pack = packs.find((p) => p.name === chosen) ?? packs[0];
  const busy = s.importing || s.deleting !== null || s.job !== null;
  const entry = pack?.catalogue ?? null;
  const noOrigin = !entry?.originUrl;
  const [acceptedKey, setAcceptedKey] = useState<string | null>(null);
  const reasonId = useId();
  const accepted = entry !== null && acceptedKey === licenceKey(entry);
  const askAcceptance =
    !!entry && !noOrigin && !pack?.matches_catalogue && entry.licence.text.trim() !== '';
  const blocked = downloadBlocked(entry, accepted);
  const missing = [
    ...(noOrigin ? ['download address'] : []),
    ...(entry && entry.sha256 === '' ? ['checksum'] : []),
  ];
  const downloadLabel = pack?.matches_catalogue
    ? 'Installed'
    : pack?.state === 'present'
      ? 'Replace With Download'
      : 'Download';
  return (
    <Stack gap="sm">
      <Title order={3}>Download a Splitter Pack</Title>
      <Text size="sm">
        Choose a splitter pack to download. Splitting runs on your device and your audio stays here.
        Once installed, the pack works offline. Only split audio you have the rights to use.
      </Text>
      <Select
        label="Splitter Pack"
        value={pack?.name ?? null}
        onChange={setChosen}
        allowDeselect={false}
        data={packs.map((p) => ({
          value: p.name,
          label:
            `${modelLabel(p)} (${mb(p.catalogue?.sizeBytes ?? p.size_bytes)}MB)` +
            (p.matches_catalogue
              ? ' · Installed'
              : p.state === 'present'
                ? ' · Compatible Pack Installed'
                : ''),
        }))}
      />
      {entry && (
        <>
          <Text size="sm">{entry.description}</Text>
          {entry.originLabel && (
            <Text size="sm" c="dimmed">
              Source: {entry.originLabel}
            </Text>
          )}
          {entry.licence.text.trim() !== '' && <LicenceText entry={entry} />}
          {askAcceptance && (
            <Checkbox
              label="I have read and accept this licence"
              checked={accepted}
              disabled={busy || s.downloading !== null}
              onChange={(e) => setAcceptedKey(e.currentTarget.checked ? licenceKey(entry) : null)}
            />
          )}
        </>
      )}
      {s.downloading ? (
        <Stack gap={4}>
          <Text size="sm">
            Downloading {mb(s.downloading.received)}MB of {mb(s.downloading.total)}MB
          </Text>
          <Progress
            aria-label="Pack download progress"
            value={
              s.downloading.total > 0 ? (100 * s.downloading.received) / s.downloading.total : 0
            }
          />
          <Group>
            <Button variant="default" onClick={() => void stemsClient.cancelDownload()}>
              Cancel Download
            </Button>
          </Group>
        </Stack>
      ) : (
        <Group>
          <Button
            disabled={busy || !pack || pack.matches_catalogue || noOrigin || blocked !== null}
            aria-describedby={noOrigin || blocked ? reasonId : undefined}
            // The entry whose licence was shown and accepted is the one whose terms are sent.
            onClick={() => entry && accepted && void startDownload(entry)}
          >
            {downloadLabel}
          </Button>
          <Button variant="default" disabled={busy} onClick={addPackFile}>
            Add a Pack File
          </Button>
        </Group>
      )}
      {pack && !s.downloading && !pack.matches_catalogue && (noOrigin || blocked) && (
        <Stack gap={2} id={reasonId}>
          {noOrigin && <Text size="xs">This pack can only be added from a file.</Text>}
          {blocked && <Text size="xs">{blocked}</Text>}
        </Stack>
      )}
      {pack && missing.length > 0 && (
        <Text size="xs" c="dimmed">
          This build of Kestrin lists no {missing.join(' or ')} for this pack
          {missing.includes('checksum')
            ? ', so a pack added from a file shows as compatible rather than installed.'
            : '.'}
        </Text>
      )}
    </Stack>
  );
}
