// The root-note sheet of touch screens: one octave of note keys, octave steps within 0-127, the
// chosen note shown and heard while its key is held, and Done, which commits a changed note.
// While it is open the editor's computer keys pick notes too.
import { Button, Group, Modal, Stack, Text } from '@mantine/core';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { bufferFromAsset, noteName, type NoteNaming } from '../../audio';
import { NoteKeys } from '../../platform/ui/NoteKeys';
import { NOTE_KEY_CODES } from '../../sampleEditor/keyboard';
import { editorPlayer } from '../../sampleEditor/player';
import { inTextField } from './shortcuts';

let toneCounter = 0;
const TONE_RATE = 22_050;

/** A second of sine at the note's pitch, looped while its key is held. */
function toneOf(note: number) {
  const hz = 440 * 2 ** ((note - 69) / 12);
  const channel = Float32Array.from(
    { length: TONE_RATE },
    (_, i) => 0.3 * Math.sin((2 * Math.PI * hz * i) / TONE_RATE),
  );
  return bufferFromAsset({ sampleRate: TONE_RATE, frameCount: TONE_RATE, channels: [channel] });
}

/** The octave's first note: the C at or below the note, kept within 0-127. */
const octaveOf = (note: number) => Math.max(0, Math.min(120, note - (((note % 12) + 12) % 12)));

export function NoteSheet({
  name,
  note,
  naming,
  onDone,
  onClose,
  detect,
}: {
  name: string;
  note: number;
  naming: NoteNaming;
  /** The sample's detected note, or null when it has no clear pitch. */
  detect?: () => number | null;
  onDone: (note: number) => void;
  onClose: () => void;
}) {
  const [chosen, setChosen] = useState(note);
  const [first, setFirst] = useState(() => octaveOf(note >= 0 ? note : 60));
  const [held, setHeld] = useState<ReadonlySet<number>>(new Set());
  const [unclear, setUnclear] = useState(false);
  const voices = useRef(new Map<number, string>());
  const sheet = useRef<HTMLDivElement>(null);

  const press = useCallback((n: number) => {
    if (n < 0 || n > 127 || voices.current.has(n)) return;
    setChosen(n);
    const id = `note-sheet-${++toneCounter}`;
    voices.current.set(n, id);
    setHeld(new Set(voices.current.keys()));
    void editorPlayer().playNote({ noteId: id, buffer: toneOf(n), loop: true, attack: 0 });
  }, []);
  const release = useCallback((n: number) => {
    const id = voices.current.get(n);
    if (!id) return;
    voices.current.delete(n);
    setHeld(new Set(voices.current.keys()));
    editorPlayer().releaseNote(id);
  }, []);
  const releaseAll = useCallback(() => [...voices.current.keys()].forEach(release), [release]);
  const step = (delta: number) => setFirst((f) => Math.max(0, Math.min(120, f + 12 * delta)));

  useEffect(() => {
    const codes = NOTE_KEY_CODES as readonly string[];
    const onDown = (e: KeyboardEvent) => {
      if (e.metaKey || e.ctrlKey || e.altKey || e.repeat) return;
      const target = e.target as HTMLElement | null;
      // Typing in a field, or a key meant for another open dialog, is not ours.
      if (inTextField(target)) return;
      const dialog = target?.closest?.('[role="dialog"]');
      if (dialog && !dialog.contains(sheet.current)) return;
      if (e.code === 'KeyZ') return step(-1);
      if (e.code === 'KeyX') return step(1);
      const semitone = codes.indexOf(e.code);
      if (semitone < 0) return;
      e.preventDefault();
      press(first + semitone);
    };
    const onUp = (e: KeyboardEvent) => {
      const semitone = codes.indexOf(e.code);
      if (semitone >= 0) release(first + semitone);
    };
    const onHidden = () => {
      if (document.visibilityState === 'hidden') releaseAll();
    };
    window.addEventListener('keydown', onDown);
    window.addEventListener('keyup', onUp);
    window.addEventListener('blur', releaseAll);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      window.removeEventListener('keydown', onDown);
      window.removeEventListener('keyup', onUp);
      window.removeEventListener('blur', releaseAll);
      document.removeEventListener('visibilitychange', onHidden);
    };
  }, [first, press, release, releaseAll]);

  useEffect(() => releaseAll, [releaseAll]);
  const label = useMemo(() => (n: number) => noteName(n, naming), [naming]);

  return (
    <Modal opened onClose={onClose} title={`Root note of ${name}`} centered>
      <Stack gap="sm" ref={sheet}>
        <Group justify="space-between">
          <Button
            size="compact-sm"
            variant="default"
            disabled={first <= 0}
            onClick={() => step(-1)}
          >
            Octave Down
          </Button>
          <Text fw={700} aria-live="polite" data-testid="chosen-note">
            {chosen >= 0 ? label(chosen) : '—'}
          </Text>
          <Button
            size="compact-sm"
            variant="default"
            disabled={first >= 120}
            onClick={() => step(1)}
          >
            Octave Up
          </Button>
        </Group>
        <NoteKeys
          first={first}
          name={label}
          held={held}
          selected={chosen}
          onPress={press}
          onRelease={release}
        />
        {detect && (
          <Group gap="xs">
            <Button
              size="compact-sm"
              variant="light"
              onClick={() => {
                const found = detect();
                setUnclear(found === null);
                if (found === null) return;
                setChosen(found);
                setFirst(octaveOf(found));
              }}
            >
              Detect Pitch
            </Button>
            {unclear && (
              <Text size="xs" c="dimmed">
                Could not detect a clear pitch.
              </Text>
            )}
          </Group>
        )}
        <Button
          onClick={() => {
            releaseAll();
            if (chosen !== note && chosen >= 0) onDone(chosen);
            onClose();
          }}
        >
          Done
        </Button>
      </Stack>
    </Modal>
  );
}
