// The sample's waveform with its draggable markers, the zoom bar, and the loop, snap and zoom
// controls under it.
import { Button, Group, Switch, Text } from '@mantine/core';
import { WaveformView } from '../../../platform/ui/WaveformView';
import { doubleTapZoom, wheelZoom, zoomIn, zoomOut } from '../../../platform/ui/waveformModel';
import { ZoomScrollBar } from '../../../platform/ui/ZoomScrollBar';
import { toSeconds } from './sampleToolsModel';
import type { SampleToolsWindowModel } from './useSampleToolsWindow';

export function ToolsWaveform({ tools }: { tools: SampleToolsWindowModel }) {
  const { buffer, rate, markers, markersRef, zoom, setZoom, playing, view, move, record } = tools;
  const sec = toSeconds(markers, rate);
  return (
    <>
      <WaveformView
        onWheel={(dx, dy, shift, f) => setZoom((z) => wheelZoom(z, dx, dy, shift, f))}
        onDoubleTap={(f) => setZoom((z) => doubleTapZoom(z, f))}
        pointerZones
        ref={view}
        audio={buffer}
        height={200}
        inPoint={sec.inPoint}
        outPoint={sec.outPoint}
        loopStart={markers.loopEnabled ? markers.loopStartFrame / rate : undefined}
        loopEnd={markers.loopEnabled ? markers.loopEndFrame / rate : undefined}
        showLoop={markers.loopEnabled}
        zoom={zoom.level}
        zoomStart={zoom.start}
        playing={playing !== null}
        onInChange={(t) => move('in', t)}
        onOutChange={(t) => move('out', t)}
        onLoopStartChange={(t) => move('loopStart', t)}
        onLoopEndChange={(t) => move('loopEnd', t)}
        onDragEnd={() => record(markersRef.current)}
      />
      <ZoomScrollBar zoom={zoom} onChange={setZoom} />

      <Group gap="xs">
        <Switch
          size="xs"
          label="Loop"
          checked={markers.loopEnabled}
          onChange={(e) => tools.setLoop(e.currentTarget.checked)}
        />
        <Switch
          size="xs"
          label="Snap Markers to Zero Crossings"
          checked={markers.snapToZero}
          onChange={(e) => tools.setSnap(e.currentTarget.checked)}
        />
        <Button size="compact-xs" variant="default" onClick={() => setZoom(zoomIn)}>
          Zoom In (+)
        </Button>
        <Button size="compact-xs" variant="default" onClick={() => setZoom(zoomOut)}>
          Zoom Out (-)
        </Button>
        <Button size="compact-xs" variant="default" onClick={() => setZoom({ level: 1, start: 0 })}>
          Show Whole Sample (0)
        </Button>
        <Text size="xs" c="dimmed" data-testid="tools-zoom">
          {zoom.level}x
        </Text>
      </Group>
    </>
  );
}
