// The USB Recorder page over its model: the input, meters and transport, the takes and their
// actions, and the Trim and Fade dialog.
import { Container, Divider, Stack, Text, Title } from '@mantine/core';
import { useCallback, useEffect, useMemo, useState } from 'react';
import type { AudioAsset } from '../../audio';
import { errorMessage } from '../../platform/errors';
import { useValue } from '../../platform/useValue';
import type { Notice, RecorderSession } from '../../recorder/recorderSession';
import type { TakeRecord } from '../../recorder/takesIndex';
import type { HandedFile } from '../../sampleEditor/editorHandOver';
import { channelMapOf } from '../../recorder/tracks';
import type { TrimValue } from '../../recorder/trim';
import { InputSection } from './InputSection';
import { LevelMeters } from './LevelMeters';
import { DeleteTakeDialog, RenameDialog, ReplaceWorkDialog } from './TakeDialogs';
import { TakePlayer } from './takePlayer';
import { TakesList, type TakeAction } from './TakesList';
import { TransportBar } from './TransportBar';
import { TrimEditor } from './TrimEditor';

const PREVIEW = '\0preview';

const FAILURE_TITLE: Partial<Record<TakeAction, string>> = {
  play: 'Could Not Play Take',
  trim: 'Could Not Open Take',
  library: 'Could Not Save to Library',
  export: 'Could Not Export Take',
  editor: 'Could Not Open in Sample Editor',
  delete: 'Could Not Delete Take',
};

/** The Sample Editor as the takes reach it; without one, Open in Sample Editor is not offered. */
export interface TakeEditor {
  /** Whether the editor holds samples that opening a take would replace. */
  holdsFiles(): boolean;
  /** Hands the file to the editor and shows it. */
  open(file: HandedFile): void;
}

export function RecorderView(props: {
  session: RecorderSession;
  notify: (n: Notice) => void;
  canSaveToLibrary: boolean;
  editor?: TakeEditor;
}) {
  const { session, notify } = props;
  const controller = session.controller;
  const state = useValue(controller.state);
  const takes = useValue(session.takes);
  const player = useMemo(() => new TakePlayer(), []);
  const playing = useValue(player.playing);
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const [trim, setTrim] = useState<{ take: TakeRecord; audio: AudioAsset } | null>(null);
  const [renaming, setRenaming] = useState<TakeRecord | null>(null);
  const [deleting, setDeleting] = useState<TakeRecord | null>(null);
  const [replacing, setReplacing] = useState<TakeRecord | null>(null);

  useEffect(() => {
    void session.open();
    return () => {
      player.stop();
      void session.dispose();
    };
  }, [session, player]);

  const withBusy = useCallback(
    async (action: TakeAction, take: TakeRecord, run: () => Promise<void>) => {
      setBusy((b) => new Set(b).add(take.id));
      try {
        await run();
      } catch (e) {
        notify({
          tone: 'red',
          title: FAILURE_TITLE[action] ?? 'Something went wrong.',
          message: errorMessage(e) || 'Something went wrong.',
        });
      } finally {
        setBusy((b) => {
          const next = new Set(b);
          next.delete(take.id);
          return next;
        });
      }
    },
    [notify],
  );

  const onAction = (action: TakeAction, take: TakeRecord) => {
    switch (action) {
      case 'play':
        if (playing === take.id) return player.stop();
        return void withBusy(action, take, async () =>
          player.play(take.id, await session.decode(take)),
        );
      case 'trim':
        return void withBusy(action, take, async () =>
          setTrim({ take, audio: await session.decode(take) }),
        );
      case 'library':
        return void withBusy(action, take, async () => {
          await session.saveToLibrary(take);
          notify({
            tone: 'green',
            title: 'Saved to Library',
            message: `${take.name} is in the USB Recordings pack.`,
          });
        });
      case 'export':
        return void withBusy(action, take, async () => {
          const done = await session.exportTake(take);
          if (done) notify({ tone: 'green', title: 'Take Exported', message: done });
        });
      case 'editor':
        if (props.editor?.holdsFiles()) return setReplacing(take);
        return openInEditor(take);
      case 'rename':
        return setRenaming(take);
      case 'delete':
        return setDeleting(take);
      default:
        return undefined;
    }
  };

  const openInEditor = (take: TakeRecord) =>
    void withBusy('editor', take, async () => {
      const editor = props.editor;
      if (!editor) return;
      const file = await session.editorFile(take);
      player.stop();
      editor.open(file);
    });

  const saveTrim = async (value: TrimValue) => {
    if (!trim) return;
    try {
      await session.saveTrim(trim.take, trim.audio, value);
      player.stop();
      setTrim(null);
    } catch (e) {
      notify({
        tone: 'red',
        title: 'Could Not Save Take',
        message: errorMessage(e) || 'The take could not be written.',
      });
    }
  };

  const record = () => {
    player.stop();
    void session.record();
  };

  const unsupported = state.phase === 'unsupported';
  const channelMap = channelMapOf(state.tracks, state.selectedTracks);
  const showTakes = !unsupported || takes.some((t) => t.state === 'done' && !t.deleted);
  return (
    <Container size="md" py="md">
      <Stack>
        <Title order={2}>USB Recorder</Title>
        <Text c="dimmed">
          Record what your device plays over USB, then trim it, fade the ends and keep the takes you
          want.
        </Text>
        {unsupported ? (
          <Text>
            USB recording needs the desktop app on macOS, Windows or Linux. It isn&apos;t available
            on phones and tablets yet.
          </Text>
        ) : (
          <>
            <InputSection controller={controller} state={state} />
            <LevelMeters
              controller={controller}
              recordedChannels={
                state.tracks.length > 1 || channelMap.length > 2 ? channelMap : undefined
              }
            />
            <TransportBar
              controller={controller}
              state={state}
              onRecord={record}
              onStop={() => void session.stop()}
            />
          </>
        )}
        {showTakes && (
          <>
            <Divider />
            <TakesList
              takes={takes}
              playing={playing}
              busy={busy}
              can={{ library: props.canSaveToLibrary, editor: !!props.editor }}
              onAction={onAction}
            />
          </>
        )}
      </Stack>
      <TrimEditor
        name={trim?.take.name ?? ''}
        audio={trim?.audio ?? null}
        previewing={playing === PREVIEW}
        onPreview={(edited) => void player.play(PREVIEW, edited)}
        onStopPreview={() => player.stop()}
        onSave={saveTrim}
        onClose={() => {
          player.stop();
          setTrim(null);
        }}
      />
      <RenameDialog
        take={renaming}
        onClose={() => setRenaming(null)}
        onSave={(name) => {
          const take = renaming;
          setRenaming(null);
          if (take) void session.rename(take.id, name).catch(() => {});
        }}
      />
      <ReplaceWorkDialog
        take={replacing}
        onClose={() => setReplacing(null)}
        onReplace={() => {
          const take = replacing;
          setReplacing(null);
          if (take) openInEditor(take);
        }}
      />
      <DeleteTakeDialog
        take={deleting}
        onClose={() => setDeleting(null)}
        onDelete={() => {
          const take = deleting;
          setDeleting(null);
          if (!take) return;
          if (playing === take.id) player.stop();
          void withBusy('delete', take, () => session.deleteTake(take.id));
        }}
      />
    </Container>
  );
}
