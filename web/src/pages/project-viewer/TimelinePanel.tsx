// The Project Viewer's Timeline tab: the fidelity note, the transport and switches, the song
// row and the timeline itself.
import { Alert, Button, Group, SegmentedControl, Stack, Switch, Text } from '@mantine/core';
import {
  dismissFidelityBanner,
  effectLine,
  FIDELITY_NOTE,
  fitZoom,
  SONG_TOGGLE_HINT,
  writeCollapsedLanes,
} from '../../projects/viewer/viewModel';
import type { ModelId } from '../../sampler/models';
import { Timeline } from './Timeline';
import type { ViewerPlayback } from './useViewerPlayback';
import { storage } from './viewerPage';

export function TimelinePanel({
  playback,
  model,
  onPatternClick,
}: {
  playback: ViewerPlayback;
  model: ModelId | null;
  /** Set while the note grid is showing: a tapped block opens its pattern there. */
  onPatternClick: ((ref: string) => void) | undefined;
}) {
  const { player, playerState, setup, immediate, collapsed } = playback;
  return (
    <Stack gap="xs">
      <Text size="xs" c="dimmed">
        {FIDELITY_NOTE}
      </Text>
      {playback.banner && (
        <Alert
          color="blue"
          withCloseButton
          onClose={() => {
            dismissFidelityBanner(storage());
            playback.setBanner(false);
          }}
        >
          {`${FIDELITY_NOTE} Effects, filters and time-stretching are worked out here by the program, and the EP's own engine rounds them differently.`}
        </Alert>
      )}
      <Group gap="xs">
        <Button
          onClick={() => {
            const p = player.current;
            if (!p) return;
            if (p.isPlaying()) p.stop();
            else void p.play();
          }}
          disabled={!setup}
        >
          {playerState?.playing ? 'Stop' : 'Play'}
        </Button>
        {playerState?.playing && (
          <Button variant="default" onClick={() => player.current?.pause()}>
            Pause
          </Button>
        )}
        <Switch
          label="Song"
          description={SONG_TOGGLE_HINT}
          checked={playback.songOn}
          onChange={(e) => playback.setSongOn(e.currentTarget.checked)}
        />
        <SegmentedControl
          value={immediate ? 'now' : 'end'}
          onChange={(v) => playback.setImmediate(v === 'now')}
          data={[
            { value: 'end', label: 'At End of Scene' },
            { value: 'now', label: 'Immediately' },
          ]}
        />
        {setup && <Text size="sm">{effectLine(setup.effect, model ?? undefined)}</Text>}
        <Switch
          label="FX Bypass"
          checked={playback.bypass}
          onChange={(e) => playback.setBypass(e.currentTarget.checked)}
        />
        <Button
          variant="subtle"
          size="xs"
          onClick={() => {
            if (!setup) return;
            const total = setup.spans.length > 0 ? setup.spans[setup.spans.length - 1].endTick : 0;
            playback.setZoom(fitZoom(total / 96, window.innerWidth - 320, 80));
          }}
        >
          Fit to Window
        </Button>
      </Group>
      {playback.songText && (
        <Group gap="xs" data-testid="song-row">
          <Text size="sm">{playback.songText}</Text>
          {playback.skipped && (
            <Text size="sm" c="orange" title={playback.skipped.description}>
              {playback.skipped.label}
            </Text>
          )}
        </Group>
      )}
      {setup && (
        <Timeline
          setup={setup}
          zoom={playback.zoom}
          onZoom={playback.setZoom}
          positionTick={
            playerState && (playerState.playing || playerState.paused)
              ? playerState.currentTick
              : null
          }
          collapsed={collapsed}
          onToggleLanes={(g) => {
            const next = new Set(collapsed);
            if (next.has(g)) next.delete(g);
            else next.add(g);
            writeCollapsedLanes(storage(), next);
            playback.setCollapsed(next);
          }}
          onSceneClick={(i) => void player.current?.jumpToScene(i, { immediate })}
          {...(onPatternClick ? { onPatternClick } : {})}
          {...(playback.composites ? { composites: playback.composites } : {})}
        />
      )}
    </Stack>
  );
}
