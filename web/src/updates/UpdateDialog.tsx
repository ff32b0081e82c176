// The update dialog: the offered version, its download, verification and the installer.
import { Alert, Badge, Button, Group, Modal, Progress, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { formatBytesBinary } from '../platform/bytes';
import { severityOf, type DownloadEntry, type UpdateInfo } from './updateCheck';
import { isHttpsUrl, type DownloadProgress, type DownloadResult } from './updateDownload';

const BADGES = {
  critical: { label: 'Critical Update', color: 'red' },
  recommended: { label: 'Recommended', color: 'cyan' },
  optional: { label: 'Optional Update', color: 'blue' },
} as const;

export interface UpdateDialogProps {
  opened: boolean;
  info: UpdateInfo;
  entry: DownloadEntry | null;
  /** How "Download Update" behaves: a verified download, the browser, or nothing (store). */
  mode: 'download' | 'browser' | 'store';
  download: (
    entry: DownloadEntry,
    version: string,
    onProgress: (p: DownloadProgress) => void,
  ) => Promise<DownloadResult>;
  openInstaller: (path: string) => Promise<void>;
  openUrl: (url: string) => Promise<void>;
  /** The dialog closes; for anything but a critical update the version is dismissed. */
  onClose: () => void;
}

type State =
  | { kind: 'idle' }
  | { kind: 'downloading'; progress: DownloadProgress | null }
  | { kind: 'done'; path: string }
  | { kind: 'failed'; message: string };

export function UpdateDialog(p: UpdateDialogProps) {
  const [state, setState] = useState<State>({ kind: 'idle' });
  const [openFailed, setOpenFailed] = useState(false);
  const severity = severityOf(p.info);
  const critical = severity === 'critical';
  // A critical update holds the user only while this dialog can deliver a verified installer:
  // where it cannot verify one, there is none for this platform, the download failed or the
  // installer will not open, leaving must stay possible, or the app locks itself.
  const closable =
    !critical || p.mode !== 'download' || !p.entry || state.kind === 'failed' || openFailed;
  const badge = BADGES[severity];
  const entry = p.entry;

  const start = async () => {
    if (!entry) return;
    if (p.mode === 'store') return p.onClose();
    if (p.mode === 'browser') {
      const r = await p.download(entry, p.info.latestVersion, () => {});
      // A page that never opened must not look like a download under way.
      if (r.success) return p.onClose();
      return setState({ kind: 'failed', message: r.error ?? 'Download failed' });
    }
    setState({ kind: 'downloading', progress: null });
    const r = await p.download(entry, p.info.latestVersion, (progress) =>
      setState({ kind: 'downloading', progress }),
    );
    if (r.success && r.verified && r.filePath) setState({ kind: 'done', path: r.filePath });
    else setState({ kind: 'failed', message: r.error ?? 'Download failed' });
  };

  const openIt = async (path: string) => {
    try {
      await p.openInstaller(path);
      p.onClose();
    } catch {
      setOpenFailed(true);
    }
  };

  const releaseNotes =
    p.info.releaseNotes && isHttpsUrl(p.info.releaseNotes) ? (
      <Button variant="subtle" onClick={() => void p.openUrl(p.info.releaseNotes!).catch(() => {})}>
        Release Notes
      </Button>
    ) : null;

  return (
    <Modal
      opened={p.opened}
      onClose={closable ? p.onClose : () => {}}
      withCloseButton={closable}
      closeOnEscape={closable}
      closeOnClickOutside={closable}
      title="Update Available"
      data-vtl-managed-modal="update"
      data-close-on-escape={closable ? 'true' : 'false'}
    >
      <Stack gap="sm">
        <Group gap="xs">
          <Text fw={600}>{`Version ${p.info.latestVersion}`}</Text>
          <Badge color={badge.color}>{badge.label}</Badge>
        </Group>
        {p.info.message && <Text size="sm">{p.info.message}</Text>}
        {critical && (
          <Alert color="red" variant="light">
            This update contains critical security fixes or bug fixes. Updating is strongly
            recommended.
          </Alert>
        )}
        {entry ? (
          <Text size="sm">
            {'Download size '}
            <Text span fw={500}>
              {formatBytesBinary(entry.size ?? 0, 2)}
            </Text>
          </Text>
        ) : (
          <Text size="sm" c="dimmed">
            No download is available for this platform yet.
          </Text>
        )}
        <Text size="sm" c="dimmed">{`Currently installed: ${p.info.currentVersion}`}</Text>
        {!closable && (
          <Text size="sm" c="red">
            Critical updates cannot be dismissed. Please update as soon as possible.
          </Text>
        )}

        {state.kind === 'downloading' && (
          <Stack gap={4}>
            <Text size="sm">
              {state.progress
                ? `Downloading... ${Math.round(state.progress.percent)}% ${formatBytesBinary(state.progress.received, 2)} / ${formatBytesBinary(state.progress.total, 2)}`
                : 'Downloading...'}
            </Text>
            <Progress value={state.progress?.percent ?? 100} animated={!state.progress} />
          </Stack>
        )}
        {state.kind === 'done' && (
          <Alert color="green" variant="light" title="Download complete and verified!">
            Saved to Downloads folder
          </Alert>
        )}
        {state.kind === 'failed' && (
          <Alert color="red" variant="light" title="Download failed">
            {state.message}
          </Alert>
        )}
        {openFailed && (
          <Text size="sm" c="red" role="alert">
            Failed to open installer. Please check your Downloads folder.
          </Text>
        )}

        <Group justify="flex-end">
          {state.kind === 'done' ? (
            <>
              {releaseNotes}
              <Button variant="default" onClick={() => void start()}>
                Retry Download
              </Button>
              {closable && (
                <Button variant="default" onClick={p.onClose}>
                  Close
                </Button>
              )}
              <Button onClick={() => void openIt(state.path)}>Open Installer</Button>
            </>
          ) : (
            <>
              {releaseNotes}
              {critical && closable && (
                <Button variant="default" onClick={p.onClose}>
                  Close
                </Button>
              )}
              {state.kind === 'failed' && entry && (
                <Button onClick={() => void start()}>Retry Download</Button>
              )}
              {state.kind !== 'failed' && entry && (
                <Button loading={state.kind === 'downloading'} onClick={() => void start()}>
                  Download Update
                </Button>
              )}
            </>
          )}
        </Group>
      </Stack>
    </Modal>
  );
}
