// The sound parameters as knobs: attack, release, amplitude (the device's 0-100, shown as per
// cent of full level), pitch and pan within the target model's ranges. Sounding notes follow a
// turning knob at once; the document takes the value when the turn ends.
import { Group } from '@mantine/core';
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
import { STANDARD_SOUND_RANGES } from '../../sampler/models';
import { useMultisample } from '../../sampleEditor/MultisampleContext';
import { editorPlayer } from '../../sampleEditor/player';

export interface ParamRanges {
  pitch: [number, number];
  pan: [number, number];
}

/** The EP-133's ranges, used when the target model gives none. */
export const DEFAULT_RANGES: ParamRanges = {
  pitch: [STANDARD_SOUND_RANGES['sound.pitch'].min, STANDARD_SOUND_RANGES['sound.pitch'].max],
  pan: [STANDARD_SOUND_RANGES['sound.pan'].min, STANDARD_SOUND_RANGES['sound.pan'].max],
};

export function SoundKnobs({ ranges = DEFAULT_RANGES }: { ranges?: ParamRanges }) {
  const { state, dispatch } = useMultisample();
  const g = state.globalParams;
  const [live, setLive] = useState<Partial<Record<string, number>>>({});
  const shown = (k: string, v: number) => live[k] ?? v;
  const end = (k: string) => setLive((l) => ({ ...l, [k]: undefined }));
  const player = editorPlayer();
  return (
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
  );
}
