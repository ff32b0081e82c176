// The editor's keyboard: an on-screen piano over the key zones, the computer keys by physical
// position, and notes from connected MIDI inputs on the chosen channel.
import { Button, Group, Paper, Select, Stack, Text } from '@mantine/core';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from 'react';
import { useMediaQuery } from '@mantine/hooks';
import { noteName } from '../../audio';
import { readLocal, removeLocal, writeLocal } from '../../platform/localStore';
import { midiPortWatcher } from '../../platform/midiPorts';
import {
  ComputerKeys,
  KEYBOARD_HIDDEN_KEY,
  KEYBOARD_LAYOUT_EVENT,
  KeyHighlights,
  keyLabel,
  NOTE_KEY_CODES,
  noteForKey,
  readKeyboardLayout,
  midiChannelLabel,
  MIDI_CHANNEL_KEY,
  readMidiChannel,
} from '../../sampleEditor/keyboard';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { keyNoteRequest, previewBuffer } from '../../sampleEditor/notePlayback';
import { editorPlayer } from '../../sampleEditor/player';
import { editorUsage } from '../../sampleEditor/usage';
import { zoneMap, zoneRanges } from '../../sampleEditor/zones';
import { noteDropHandlers } from './noteDrops';
import { pageKeyBlocked } from './shortcuts';

let noteCounter = 0;
const BLACK = new Set([1, 3, 6, 8, 10]);

export function KeyboardPanel({
  onDropFiles,
}: {
  onDropFiles?: (files: File[], note: number) => void;
}) {
  const { state, dispatch } = useMultisample();
  const stateRef = useRef(state);
  useLayoutEffect(() => {
    stateRef.current = state;
  });
  const keys = useMemo(() => new ComputerKeys(), []);
  const [octave, setOctave] = useState(keys.octave);
  const [layout, setLayout] = useState(readKeyboardLayout);
  const [sounding, setSounding] = useState<ReadonlyMap<number, string>>(new Map());
  const soundingRef = useRef(new Map<number, string>());
  const [, bump] = useState(0);
  const highlights = useMemo(() => new KeyHighlights(() => bump((n) => n + 1)), []);
  const map = useMemo(() => zoneMap(state), [state]);
  const roots = useMemo(
    () => new Set(zoneRanges(state.multisampleFiles).map((z) => z.rootNote)),
    [state.multisampleFiles],
  );
  const naming = state.midiNoteMapping;

  const start = useCallback(
    async (note: number, source: 'keyboard' | 'midi' | 'piano' = 'keyboard') => {
      const doc = stateRef.current;
      if (soundingRef.current.has(note)) return;
      const id = `mse-${note}-${++noteCounter}`;
      const request = keyNoteRequest(doc, note, id);
      if (!request) return;
      soundingRef.current.set(note, id);
      setSounding(new Map(soundingRef.current));
      dispatch({ type: 'START_PLAYING_FILE', index: request.fileIndex });
      const buffer = await previewBuffer(doc, request.buffer);
      const ok = await editorPlayer().playNote({ ...request, buffer });
      if (ok) editorUsage().previewed(source, doc.mode);
      if (!ok && soundingRef.current.get(note) === id) {
        // A failed start never leaves a key marked.
        soundingRef.current.delete(note);
        setSounding(new Map(soundingRef.current));
        dispatch({ type: 'STOP_PLAYING_FILE', index: request.fileIndex });
      }
    },
    [dispatch],
  );

  const stop = useCallback(
    (note: number) => {
      const id = soundingRef.current.get(note);
      if (!id) return;
      soundingRef.current.delete(note);
      setSounding(new Map(soundingRef.current));
      editorPlayer().releaseNote(id);
      const target = zoneMap(stateRef.current)[note];
      if (!target) return;
      const fade = Math.max(0.15, (stateRef.current.globalParams.release / 255) * 8);
      setTimeout(
        () => dispatch({ type: 'STOP_PLAYING_FILE', index: target.fileIndex }),
        fade * 1000,
      );
    },
    [dispatch],
  );

  // Computer keys, by physical position; typing in a field or a dialog is left alone.
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      if (pageKeyBlocked(e) || stateRef.current.mode === 'kit') return;
      const out = keys.down(e);
      if (!out) return;
      e.preventDefault();
      if (out.kind === 'octave') setOctave(out.octave);
      else void start(out.note);
    };
    const up = (e: KeyboardEvent) => {
      const note = keys.up(e.code);
      if (note !== null) stop(note);
    };
    const blur = () => keys.releaseAll().forEach(stop);
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', blur);
    };
  }, [keys, start, stop]);

  useEffect(() => {
    const onLayout = () => setLayout(readKeyboardLayout());
    window.addEventListener(KEYBOARD_LAYOUT_EVENT, onLayout);
    return () => window.removeEventListener(KEYBOARD_LAYOUT_EVENT, onLayout);
  }, []);

  useEffect(
    () =>
      editorPlayer().onStopAll(() => {
        soundingRef.current.clear();
        setSounding(new Map());
        highlights.clear();
      }),
    [highlights],
  );

  // MIDI input on the chosen channel.
  const watcher = midiPortWatcher();
  const midi = useSyncExternalStore(
    (l) => watcher.subscribe(l),
    () => watcher.state,
  );
  const [channel, setChannel] = useState(readMidiChannel);
  const [hidden, setHidden] = useState(() => readLocal(KEYBOARD_HIDDEN_KEY) === 'true');
  useEffect(() => {
    void watcher.initialize();
    return watcher.onMidiEvent(
      (e) => {
        if (e.type === 'noteon') {
          highlights.strike(e.note);
          void start(e.note, 'midi');
        } else {
          highlights.release(e.note);
          stop(e.note);
        }
      },
      channel === 0 ? undefined : channel,
    );
  }, [watcher, highlights, start, stop, channel]);

  // A pinned keyboard stays in view while the page scrolls, except on narrow screens.
  const narrow = useMediaQuery('(max-width: 600px)') ?? false;
  const pinned = state.isKeyboardPinned && !narrow;

  const toggleHidden = () => {
    if (hidden) removeLocal(KEYBOARD_HIDDEN_KEY);
    else writeLocal(KEYBOARD_HIDDEN_KEY, 'true');
    setHidden(!hidden);
  };
  if (hidden)
    return (
      <Group justify="flex-end">
        <Button size="compact-xs" variant="subtle" onClick={toggleHidden}>
          Show Keyboard
        </Button>
      </Group>
    );

  const first = Math.max(0, octave * 12 + 24);
  const last = Math.min(127, first + 23);
  const shown = Array.from({ length: last - first + 1 }, (_, i) => first + i);
  const letters = new Map<number, string>();
  for (const code of NOTE_KEY_CODES) {
    const n = noteForKey(code, octave);
    if (n !== null) letters.set(n, keyLabel(code, layout));
  }

  return (
    <Paper
      withBorder
      p="sm"
      component="section"
      aria-label="Keyboard"
      data-pinned={pinned || undefined}
      style={pinned ? { position: 'sticky', top: 0, zIndex: 5 } : undefined}
    >
      <Stack gap="xs">
        <Group justify="space-between">
          <Group gap="xs">
            <Button
              size="compact-xs"
              variant="default"
              disabled={octave <= -2}
              onClick={() => {
                if (keys.down({ code: 'KeyZ' })) setOctave(keys.octave);
              }}
            >
              Octave Down
            </Button>
            <Text size="sm">
              {noteName(first, naming)} to {noteName(last, naming)}
            </Text>
            <Button
              size="compact-xs"
              variant="default"
              disabled={octave >= 8}
              onClick={() => {
                if (keys.down({ code: 'KeyX' })) setOctave(keys.octave);
              }}
            >
              Octave Up
            </Button>
          </Group>
          <Select
            size="xs"
            w={130}
            aria-label="MIDI Channel"
            title="Select the MIDI channel to communicate with your external device. Most devices use channel 1 by default."
            allowDeselect={false}
            value={String(channel)}
            data={Array.from({ length: 17 }, (_, n) => ({
              value: String(n),
              label: midiChannelLabel(n),
            }))}
            onChange={(v) => {
              if (v === null) return;
              writeLocal(MIDI_CHANNEL_KEY, v);
              setChannel(Number(v));
            }}
          />
          {!narrow && (
            <Button
              size="compact-xs"
              variant={state.isKeyboardPinned ? 'light' : 'subtle'}
              aria-pressed={state.isKeyboardPinned}
              onClick={() => dispatch({ type: 'TOGGLE_KEYBOARD_PIN' })}
            >
              Pin Keyboard
            </Button>
          )}
          {midi.isSupported && (
            <Button
              size="compact-xs"
              variant="subtle"
              onClick={() => void watcher.refreshDevices(true)}
            >
              Rescan Devices
            </Button>
          )}
          <Text size="xs" c="dimmed">
            {midi.isSupported
              ? midi.devices.some((d) => d.type === 'input')
                ? midi.devices
                    .filter((d) => d.type === 'input')
                    .map((d) => d.name)
                    .join(', ')
                : 'No MIDI devices detected'
              : 'MIDI is not supported here'}
          </Text>
        </Group>
        <div role="group" aria-label="Piano" style={{ display: 'flex', gap: 1, height: 72 }}>
          {shown.map((note) => {
            const target = map[note];
            const loaded = target !== null;
            const black = BLACK.has(note % 12);
            const playing = sounding.has(note) || highlights.isLit(note);
            const root = loaded && roots.has(note);
            // The zone of the sample row under the pointer stands out.
            const hovered =
              state.hoveredFileIndex !== null && target?.fileIndex === state.hoveredFileIndex;
            const zoneColour = black
              ? root
                ? 'var(--kn-key-root-black, #0b5a70)'
                : 'var(--kn-key-zone-black, #23404a)'
              : root
                ? 'var(--kn-key-root-white, #7dd3e8)'
                : 'var(--kn-key-zone-white, #cdeef5)';
            return (
              <button
                key={note}
                type="button"
                data-note={note}
                aria-label={`${noteName(note, naming)}, ${loaded ? 'sample loaded' : 'empty'}${playing ? ', playing' : ''}`}
                aria-pressed={playing}
                data-hovered={hovered || undefined}
                {...noteDropHandlers(
                  note,
                  state.multisampleFiles,
                  dispatch,
                  state.midiNoteMapping,
                  onDropFiles,
                )}
                onPointerDown={(e) => {
                  (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
                  void start(note, 'piano');
                }}
                onPointerUp={() => stop(note)}
                onPointerCancel={() => stop(note)}
                onPointerLeave={() => stop(note)}
                style={{
                  flex: 1,
                  minWidth: 0,
                  height: black ? '62%' : '100%',
                  border: '1px solid var(--mantine-color-default-border)',
                  outline: hovered
                    ? `${root ? 3 : 2}px solid var(--kn-marker-loop-start, #228BE6)`
                    : undefined,
                  outlineOffset: -2,
                  background: playing
                    ? 'var(--kn-playhead, #22C55E)'
                    : loaded
                      ? zoneColour
                      : black
                        ? '#222'
                        : '#fff',
                  color: black ? '#fff' : '#333',
                  fontSize: 9,
                  display: 'flex',
                  alignItems: 'flex-end',
                  justifyContent: 'center',
                  padding: 0,
                }}
              >
                {letters.get(note) ?? ''}
              </button>
            );
          })}
        </div>
      </Stack>
    </Paper>
  );
}
