// "Trim and Fade": four handles over the take's waveform, number fields, preview and save.
import { Box, Button, Group, Modal, NumberInput, Stack, Text } from '@mantine/core';
import { useMediaQuery } from '@mantine/hooks';
import { useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { AudioAsset } from '../../audio';
import {
  applyTrim,
  handlePosition,
  isWholeTake,
  keyOnHandle,
  moveHandle,
  normalise,
  wholeTake,
  type TrimHandle,
  type TrimValue,
} from '../../recorder/trim';

const HANDLES: { handle: TrimHandle; label: string }[] = [
  { handle: 'start', label: 'Trim Start' },
  { handle: 'fadeIn', label: 'Fade In' },
  { handle: 'fadeOut', label: 'Fade Out' },
  { handle: 'end', label: 'Trim End' },
];
const COLUMNS = 400;

/** Peak pairs of the first channel for a small waveform drawing. */
function peaks(audio: AudioAsset): [number, number][] {
  const ch = audio.channels[0] ?? new Float32Array(0);
  const per = Math.max(1, Math.ceil(ch.length / COLUMNS));
  const out: [number, number][] = [];
  for (let at = 0; at < ch.length; at += per) {
    let lo = 0;
    let hi = 0;
    for (let i = at; i < Math.min(ch.length, at + per); i++) {
      lo = Math.min(lo, ch[i]);
      hi = Math.max(hi, ch[i]);
    }
    out.push([lo, hi]);
  }
  return out;
}

export function TrimEditor(props: {
  name: string;
  audio: AudioAsset | null;
  previewing: boolean;
  onPreview: (edited: AudioAsset) => void;
  onStopPreview: () => void;
  onSave: (value: TrimValue) => Promise<void>;
  onClose: () => void;
}) {
  const { audio } = props;
  const length = audio?.frameCount ?? 0;
  const rate = audio?.sampleRate ?? 1;
  const [value, setValue] = useState<TrimValue>(wholeTake(length));
  const [shownFor, setShownFor] = useState<AudioAsset | null>(audio);
  if (audio !== shownFor) {
    setShownFor(audio);
    setValue(wholeTake(audio?.frameCount ?? 0));
  }
  const [saving, setSaving] = useState(false);
  const narrow = useMediaQuery('(max-width: 600px)');
  const wave = useMemo(() => (audio ? peaks(audio) : []), [audio]);
  const area = useRef<HTMLDivElement>(null);
  const dragging = useRef<TrimHandle | null>(null);

  const set = (v: TrimValue) => setValue(normalise(v, length, rate));
  const move = (h: TrimHandle, at: number) => setValue(moveHandle(value, h, at, length, rate));
  const frameAt = (clientX: number) => {
    const box = area.current?.getBoundingClientRect();
    if (!box || box.width === 0) return 0;
    return Math.round(((clientX - box.left) / box.width) * length);
  };
  const pct = (frames: number) => `${length > 0 ? (frames / length) * 100 : 0}%`;
  const whole = isWholeTake(value, length);
  const kept = (value.end - value.start) / rate;

  return (
    <Modal
      opened={audio !== null}
      onClose={props.onClose}
      title={`Trim and Fade: ${props.name}`}
      size="xl"
      fullScreen={narrow}
    >
      <Stack>
        <Box
          ref={area}
          style={{ position: 'relative', height: 120, background: 'var(--mantine-color-dark-7)' }}
          onPointerMove={(e: ReactPointerEvent) => {
            if (dragging.current) move(dragging.current, frameAt(e.clientX));
          }}
          onPointerUp={() => (dragging.current = null)}
          onPointerLeave={() => (dragging.current = null)}
        >
          <svg
            width="100%"
            height="100%"
            viewBox={`0 0 ${Math.max(1, wave.length)} 2`}
            preserveAspectRatio="none"
            aria-hidden="true"
          >
            {wave.map(([lo, hi], i) => (
              <rect
                key={i}
                x={i}
                y={1 - hi}
                width={1}
                height={Math.max(0.01, hi - lo)}
                fill="currentColor"
                opacity={0.6}
              />
            ))}
            <polygon
              points={`${(value.start / Math.max(1, length)) * wave.length},2 ${((value.start + value.fadeIn) / Math.max(1, length)) * wave.length},0 ${(value.start / Math.max(1, length)) * wave.length},0`}
              fill="rgba(0,0,0,0.4)"
            />
            <polygon
              points={`${(value.end / Math.max(1, length)) * wave.length},2 ${((value.end - value.fadeOut) / Math.max(1, length)) * wave.length},0 ${(value.end / Math.max(1, length)) * wave.length},0`}
              fill="rgba(0,0,0,0.4)"
            />
          </svg>
          <Box
            style={{
              position: 'absolute',
              top: 0,
              bottom: 0,
              left: 0,
              width: pct(value.start),
              background: 'rgba(0,0,0,0.55)',
            }}
          />
          <Box
            style={{
              position: 'absolute',
              top: 0,
              bottom: 0,
              right: 0,
              width: pct(length - value.end),
              background: 'rgba(0,0,0,0.55)',
            }}
          />
          {HANDLES.map(({ handle, label }) => {
            const at = handlePosition(value, handle);
            return (
              <Box
                key={handle}
                role="slider"
                tabIndex={0}
                aria-label={label}
                aria-valuemin={0}
                aria-valuemax={length}
                aria-valuenow={at}
                aria-valuetext={`${(at / rate).toFixed(3)} s`}
                onPointerDown={(e: ReactPointerEvent) => {
                  e.preventDefault();
                  dragging.current = handle;
                }}
                onKeyDown={(e) => {
                  const next = keyOnHandle(value, handle, e.key, e.shiftKey, length, rate);
                  if (next) {
                    e.preventDefault();
                    setValue(next);
                  }
                }}
                style={{
                  position: 'absolute',
                  top: handle === 'fadeIn' || handle === 'fadeOut' ? 0 : 20,
                  bottom: handle === 'fadeIn' || handle === 'fadeOut' ? 90 : 0,
                  left: `calc(${pct(at)} - 4px)`,
                  width: 8,
                  cursor: 'ew-resize',
                  background:
                    handle === 'start' || handle === 'end'
                      ? 'var(--mantine-color-yellow-5)'
                      : 'var(--mantine-color-blue-4)',
                }}
              />
            );
          })}
        </Box>
        <Group grow>
          <NumberInput
            label="Start (s)"
            step={0.01}
            decimalScale={3}
            value={value.start / rate}
            onChange={(v) => set({ ...value, start: Number(v) * rate })}
          />
          <NumberInput
            label="End (s)"
            step={0.01}
            decimalScale={3}
            value={value.end / rate}
            onChange={(v) => set({ ...value, end: Number(v) * rate })}
          />
          <NumberInput
            label="Fade In (ms)"
            step={10}
            decimalScale={0}
            value={Math.round((value.fadeIn / rate) * 1000)}
            onChange={(v) => set({ ...value, fadeIn: (Number(v) / 1000) * rate })}
          />
          <NumberInput
            label="Fade Out (ms)"
            step={10}
            decimalScale={0}
            value={Math.round((value.fadeOut / rate) * 1000)}
            onChange={(v) => set({ ...value, fadeOut: (Number(v) / 1000) * rate })}
          />
        </Group>
        <Text size="sm" data-testid="trim-summary">
          Keeping {kept.toFixed(2)} of {(length / rate).toFixed(2)} seconds
        </Text>
        <Group justify="space-between">
          <Group>
            <Button
              variant="light"
              onClick={() =>
                props.previewing
                  ? props.onStopPreview()
                  : audio && props.onPreview(applyTrim(audio, value))
              }
            >
              {props.previewing ? 'Stop Preview' : 'Preview'}
            </Button>
            <Button variant="subtle" disabled={whole} onClick={() => setValue(wholeTake(length))}>
              Reset
            </Button>
          </Group>
          <Group>
            <Button variant="default" onClick={props.onClose} disabled={saving}>
              Cancel
            </Button>
            <Button
              disabled={whole}
              loading={saving}
              onClick={async () => {
                setSaving(true);
                try {
                  await props.onSave(value);
                } finally {
                  setSaving(false);
                }
              }}
            >
              Save Take
            </Button>
          </Group>
        </Group>
      </Stack>
    </Modal>
  );
}
