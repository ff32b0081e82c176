// One octave of note keys. A press picks and sounds a key at once and lets it go when the pointer
// is lifted, leaves or is cancelled; the click a pointer press brings is not counted again, but a
// key activated from the keyboard (Enter or Space) is picked too.
import { useRef } from 'react';

const BLACK = new Set([1, 3, 6, 8, 10]);
/** A click this soon after pointer activity belongs to that press. */
export const CLICK_AFTER_POINTER_MS = 500;
const now = () => Date.now();

export interface NoteKeysProps {
  /** The note of the octave's first key (a C). */
  first: number;
  min?: number;
  max?: number;
  name: (note: number) => string;
  held: ReadonlySet<number>;
  selected?: number | null;
  onPress: (note: number) => void;
  onRelease: (note: number) => void;
}

export function NoteKeys({
  first,
  min = 0,
  max = 127,
  name,
  held,
  selected,
  onPress,
  onRelease,
}: NoteKeysProps) {
  const lastPointer = useRef(-Infinity);
  const down = useRef(new Set<number>());
  const touch = () => (lastPointer.current = now());
  const letGo = (note: number) => {
    touch();
    if (!down.current.delete(note)) return;
    onRelease(note);
  };
  return (
    <div role="group" aria-label="Note keys" style={{ display: 'flex', gap: 2, height: 96 }}>
      {Array.from({ length: 12 }, (_, i) => {
        const note = first + i;
        const disabled = note < min || note > max;
        const black = BLACK.has(i);
        const on = held.has(note);
        return (
          <button
            key={note}
            type="button"
            data-note={note}
            disabled={disabled}
            aria-label={name(note)}
            aria-pressed={on || note === selected}
            onPointerDown={(e) => {
              if (disabled || e.button > 0) return;
              touch();
              down.current.add(note);
              onPress(note);
            }}
            onPointerUp={() => letGo(note)}
            onPointerLeave={() => letGo(note)}
            onPointerCancel={() => letGo(note)}
            onClick={() => {
              if (disabled || now() - lastPointer.current < CLICK_AFTER_POINTER_MS) return;
              onPress(note);
              onRelease(note);
            }}
            style={{
              flex: 1,
              minWidth: 0,
              height: black ? '62%' : '100%',
              alignSelf: 'flex-start',
              border: '1px solid var(--mantine-color-default-border)',
              borderRadius: 4,
              background: on
                ? 'var(--kn-playhead, #22C55E)'
                : note === selected
                  ? 'var(--kn-key-root-white, #7dd3e8)'
                  : black
                    ? '#222'
                    : '#fff',
              color: black ? '#fff' : '#333',
              fontSize: 10,
              opacity: disabled ? 0.35 : 1,
              touchAction: 'none',
              padding: 0,
            }}
          >
            {name(note)}
          </button>
        );
      })}
    </div>
  );
}
