// The chosen song's preview: its waveform with in and out markers for the part to split, and
// Preview Selection with a moving playhead. A source too large or that does not decode says so;
// the whole song is split then.
import { Button, Group, Loader, Stack, Text } from '@mantine/core';
import { useEffect, useRef, useState } from 'react';
import { audioContextManager, whilePlaying } from '../../audio';
import { fs } from '../../platform/native';
import { WaveformView } from '../../platform/ui/WaveformView';
import { minutesSeconds, stemsClient } from '../../stems';
import {
  PREVIEW_LIMIT_BYTES,
  regionOf,
  regionTooShort,
  selectionText,
  type Region,
} from '../../stems/region';

interface PreviewContext {
  readonly currentTime: number;
  readonly destination: AudioNode;
  createBufferSource(): AudioBufferSourceNode;
  decodeAudioData(bytes: ArrayBuffer): Promise<AudioBuffer>;
}

export interface SourcePreviewState {
  buffer: AudioBuffer | null;
  decoding: boolean;
  unavailable: boolean;
}

/** Reads and decodes the source for its preview; released when the source changes or leaves. */
export function useSourcePreview(path: string | null): SourcePreviewState {
  // The outcome for the path it was read for; another path is still being read.
  const [read, setRead] = useState<{ path: string; buffer: AudioBuffer | null } | null>(null);
  useEffect(() => {
    if (!path) return;
    let live = true;
    void (async () => {
      let buffer: AudioBuffer | null = null;
      try {
        const info = await fs.stat(path);
        if (info.size <= PREVIEW_LIMIT_BYTES) {
          const bytes = await fs.readFile(path);
          const ctx = (await audioContextManager().getAudioContext()) as unknown as PreviewContext;
          buffer = await ctx.decodeAudioData(bytes.slice().buffer);
        }
      } catch {
        // No preview: the whole song is split.
      }
      if (live) setRead({ path, buffer });
    })();
    return () => {
      live = false;
    };
  }, [path]);
  if (!path) return { buffer: null, decoding: false, unavailable: false };
  if (read?.path !== path) return { buffer: null, decoding: true, unavailable: false };
  return { buffer: read.buffer, decoding: false, unavailable: read.buffer === null };
}

export function SourcePreview({
  preview,
  region,
  duration,
}: {
  preview: SourcePreviewState;
  region: Region | null;
  duration: number | null;
}) {
  const [playhead, setPlayhead] = useState<number | null>(null);
  const playing = useRef<{
    source: AudioBufferSourceNode;
    frame: number;
    unregister: () => void;
  } | null>(null);
  const stop = () => {
    const p = playing.current;
    playing.current = null;
    setPlayhead(null);
    if (!p) return;
    p.unregister();
    cancelAnimationFrame(p.frame);
    p.source.onended = null;
    try {
      p.source.stop();
    } catch {
      // Already ended.
    }
  };
  useEffect(() => stop, [preview.buffer]);

  if (preview.decoding)
    return (
      <Group gap="xs">
        <Loader size="xs" />
        <Text size="sm">Reading the song</Text>
      </Group>
    );
  const buffer = preview.buffer;
  if (!buffer) {
    if (!preview.unavailable) return null;
    return (
      <Stack gap={2}>
        <Text size="sm">Preview not available for this file</Text>
        <Text size="sm" c="dimmed">
          {duration !== null
            ? `The whole track will be split (${minutesSeconds(duration)}). Picking part of it needs a preview.`
            : 'The whole track will be split. Picking part of it needs a preview.'}
        </Text>
      </Stack>
    );
  }
  const length = buffer.duration;
  const start = region?.start ?? 0;
  const end = region?.end ?? length;
  const setRegion = (s: number, e: number) => {
    stop();
    stemsClient.setDraft({ region: regionOf(s, e, length) });
  };
  const play = async () => {
    stop();
    const ctx = (await audioContextManager().getAudioContext()) as unknown as PreviewContext;
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(ctx.destination);
    const at = ctx.currentTime + 0.03;
    source.start(at, start, end - start);
    const tick = () => {
      if (playing.current?.source !== source) return;
      setPlayhead(Math.min(end, start + Math.max(0, ctx.currentTime - at)));
      playing.current.frame = requestAnimationFrame(tick);
    };
    playing.current = {
      source,
      frame: requestAnimationFrame(tick),
      unregister: whilePlaying(stop),
    };
    source.onended = () => {
      if (playing.current?.source === source) stop();
    };
    setPlayhead(start);
  };
  const tooShort = regionTooShort(region);
  return (
    <Stack gap={4}>
      <WaveformView
        audio={buffer}
        height={160}
        showRuler
        inPoint={start}
        outPoint={end}
        onInChange={(t) => setRegion(t, end)}
        onOutChange={(t) => setRegion(start, t)}
        playing={playhead !== null}
        playbackPosition={playhead}
      />
      <Text size="sm">{selectionText(region, length)}</Text>
      {tooShort ? (
        <Text size="sm" c="red">
          Selection is too short. Drag out to at least 1 second to extract.
        </Text>
      ) : (
        <Text size="sm" c="dimmed">
          Drag the markers to separate just part of the track. With the markers at the ends the
          whole song is separated.
        </Text>
      )}
      <Group gap="xs">
        <Button
          size="xs"
          variant="default"
          onClick={() => (playhead !== null ? stop() : void play())}
        >
          {playhead !== null ? 'Stop' : region ? 'Preview Selection' : 'Preview'}
        </Button>
        {region && (
          <Button size="xs" variant="subtle" onClick={() => setRegion(0, length)}>
            Clear Selection
          </Button>
        )}
      </Group>
    </Stack>
  );
}
