// The Project Viewer's playback: one player over the shown project (remade when the project,
// its sounds or the switches change), the scenes' mixes, the song row and the pad preview.
import { notifications } from '@mantine/notifications';
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import type { PadRecord, SamplerProject } from '../../projects/codec/types';
import { previewSound, ProjectPlayer, type PlayerState } from '../../projects/playback/player';
import { sceneComposites } from '../../projects/playback/renderer';
import { setupFromSounds, type PlaybackSetup } from '../../projects/playback/setup';
import { loadSounds } from '../../projects/playback/soundSource';
import { usedSoundIds } from '../../projects/store/missingSounds';
import type { ViewerSampleCache } from '../../projects/viewer/sampleCache';
import { thumbnailColumns, type ThumbnailColumns } from '../../projects/viewer/thumbnails';
import {
  fidelityBannerDismissed,
  PAD_WITHOUT_SAMPLE,
  padCanPreview,
  readCollapsedLanes,
  skippedLines,
  skippedText,
  songLines,
  songRowText,
} from '../../projects/viewer/viewModel';
import type { ModelId } from '../../sampler/models';
import { COMPOSITES_AFTER_MS, NO_EFFECT, playerContext, storage } from './viewerPage';

export interface PlaybackInputs {
  /** The project as shown: the working copy while it is edited. */
  shown: SamplerProject | null;
  loading: string | null;
  /** Counts each finished sound load, so a player is made with the sounds in the cache. */
  soundsReady: number;
  model: ModelId | null;
  cache: ViewerSampleCache;
}

export function useViewerPlayback({ shown, loading, soundsReady, model, cache }: PlaybackInputs) {
  const [bypass, setBypass] = useState(false);
  const [songOn, setSongOn] = useState(true);
  const [immediate, setImmediate] = useState(false);
  const [zoom, setZoom] = useState(1);
  const [collapsed, setCollapsed] = useState(() => readCollapsedLanes(storage()));
  const [banner, setBanner] = useState(() => !fidelityBannerDismissed(storage()));
  const [setup, setSetup] = useState<PlaybackSetup | null>(null);
  const [playerState, setPlayerState] = useState<PlayerState | null>(null);
  const player = useRef<ProjectPlayer | null>(null);

  useEffect(() => {
    if (!shown || loading) return;
    let live = true;
    const project = songOn ? shown : { ...shown, song: [] };
    void loadSounds(cache, usedSoundIds(shown)).then((sounds) => {
      if (!live) return;
      const made = setupFromSounds(project, sounds, {
        ...(bypass ? { override: NO_EFFECT } : {}),
        ...(model ? { model } : {}),
      });
      player.current?.dispose();
      const p = new ProjectPlayer(made, {
        context: playerContext,
        requestFrame: (cb) => requestAnimationFrame(cb),
        cancelFrame: (h) => cancelAnimationFrame(h),
      });
      p.subscribe(setPlayerState);
      player.current = p;
      setSetup(made);
      setPlayerState(p.state());
    });
    return () => {
      live = false;
    };
  }, [shown, loading, soundsReady, bypass, songOn, model, cache]);

  useEffect(() => () => player.current?.dispose(), []);

  // Each scene's mix, drawn under the timeline's scene markers; a newer setup replaces it.
  const [composites, setComposites] = useState<{
    of: PlaybackSetup;
    columns: (ThumbnailColumns | null)[];
  } | null>(null);
  useEffect(() => {
    if (!setup) return;
    let live = true;
    const timer = setTimeout(() => {
      sceneComposites(setup, { goOn: () => live })
        .then((assets) => {
          if (live && assets)
            setComposites({
              of: setup,
              columns: assets.map((a) => (a ? thumbnailColumns(a) : null)),
            });
        })
        .catch((e: unknown) =>
          log('warn', `[ProjectViewerView] Could not draw the scenes: ${errorMessage(e)}`),
        );
    }, COMPOSITES_AFTER_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [setup]);

  const lines = useMemo(
    () => (shown && setup ? songLines(shown, setup.spans.length) : []),
    [shown, setup],
  );
  const songActive = songOn && lines.some((l) => l.scene !== null);
  const songText =
    songActive && playerState?.songPosition != null
      ? songRowText(lines, playerState.songPosition)
      : null;
  const skipped =
    songActive && playerState?.songPosition != null
      ? skippedText(skippedLines(lines, playerState.songPosition))
      : null;

  const preview = async (pad: PadRecord) => {
    if (!padCanPreview(pad)) {
      notifications.show({ message: PAD_WITHOUT_SAMPLE, color: 'gray' });
      return;
    }
    const sound = cache.get(pad.soundId);
    if (!sound?.audio || !setup) return;
    await previewSound(playerContext, sound.audio, {
      effect: setup.effect,
      sends: setup.sends,
      ...(model ? { model } : {}),
    });
  };

  return {
    player,
    playerState,
    setup,
    setSetup,
    composites: composites?.of === setup ? composites.columns : null,
    songText,
    skipped,
    preview,
    bypass,
    setBypass,
    songOn,
    setSongOn,
    immediate,
    setImmediate,
    zoom,
    setZoom,
    collapsed,
    setCollapsed,
    banner,
    setBanner,
  };
}

export type ViewerPlayback = ReturnType<typeof useViewerPlayback>;
