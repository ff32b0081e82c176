// The sound parameters as knobs: attack, release, amplitude (the device's 0-100, shown as per
// cent of full level), pitch and pan within the target model's ranges. Sounding notes follow a
// turning knob at once; the document takes the value when the turn ends.
import { Group, Stack, Text } from '@mantine/core';
import { useState } from 'react';
import { ParameterKnob } from '../../platform/ui/ParameterKnob';
import {
  panText,
  parsePan,
  parsePercent,
  parsePitch,
  percentText,
  pitchText,
} from '../../platform/ui/knobModel';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { editorPlayer } from '../../sampleEditor/player';
import {
  outsideRangeNotes,
  paramRangesFor,
  targetModel,
  type ParamRanges,
} from '../../sampleEditor/soundRanges';
import { useOptionalDeviceConnection } from '../../shell/device/DeviceConnectionProvider';

/** The ranges of the connected sampler, else of the one the document came from. */
function useTargetRanges(origin: string | undefined): ParamRanges {
  const device = useOptionalDeviceConnection()?.state.currentDevice ?? null;
  return paramRangesFor(targetModel(device?.sku, device?.product, device?.name, origin));
}

export function SoundKnobs({ ranges: given }: { ranges?: ParamRanges }) {
  const { state, dispatch } = useMultisample();
  const g = state.globalParams;
  const target = useTargetRanges(state.deviceOrigin?.deviceModel);
  const ranges = given ?? target;
  const notes = outsideRangeNotes(g, ranges);
  const [live, setLive] = useState<Partial<Record<string, number>>>({});
  const shown = (k: string, v: number) => live[k] ?? v;
  const end = (k: string) => setLive((l) => ({ ...l, [k]: undefined }));
  const player = editorPlayer();
  return (
    <Stack gap={4}>
      <Group gap="md" aria-label="Sound" role="group">
        <ParameterKnob
          label="Attack"
          min={0}
          max={255}
          value={shown('attack', g.attack)}
          onChange={(v) => setLive((l) => ({ ...l, attack: v }))}
          onChangeEnd={(v) => {
            end('attack');
            dispatch({ type: 'SET_ATTACK', value: v });
          }}
        />
        <ParameterKnob
          label="Release"
          min={0}
          max={255}
          value={shown('release', g.release)}
          onChange={(v) => setLive((l) => ({ ...l, release: v }))}
          onChangeEnd={(v) => {
            end('release');
            dispatch({ type: 'SET_RELEASE', value: v });
          }}
        />
        <ParameterKnob
          label="Amplitude"
          min={0}
          max={100}
          defaultValue={100}
          value={shown('amplitude', g.amplitude)}
          format={percentText}
          parse={parsePercent}
          onChange={(v) => {
            setLive((l) => ({ ...l, amplitude: v }));
            player.setAmplitude(v);
          }}
          onChangeEnd={(v) => {
            end('amplitude');
            player.setAmplitude(v);
            dispatch({ type: 'SET_AMPLITUDE', value: v });
          }}
        />
        <ParameterKnob
          label="Pitch"
          min={ranges.pitch[0]}
          max={ranges.pitch[1]}
          bipolar
          value={shown('pitch', g.pitch)}
          format={pitchText}
          parse={parsePitch}
          onChange={(v) => {
            setLive((l) => ({ ...l, pitch: v }));
            player.setPitch(v);
          }}
          onChangeEnd={(v) => {
            end('pitch');
            dispatch({ type: 'SET_PITCH', value: v });
          }}
        />
        <ParameterKnob
          label="Pan"
          min={ranges.pan[0]}
          max={ranges.pan[1]}
          bipolar
          value={shown('pan', g.pan)}
          format={panText}
          parse={parsePan}
          onChange={(v) => {
            setLive((l) => ({ ...l, pan: v }));
            player.setPan(v);
          }}
          onChangeEnd={(v) => {
            end('pan');
            dispatch({ type: 'SET_PAN', value: v });
          }}
        />
      </Group>
      {notes.length > 0 && (
        <Text size="xs" c="dimmed" data-testid="sound-range-note">
          {notes.join(' ')}
        </Text>
      )}
    </Stack>
  );
}
