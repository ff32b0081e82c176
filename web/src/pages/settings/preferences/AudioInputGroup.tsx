// Audio and input: the output device, the keyboard layout and how notes are named.
import { Button, Group, Select } from '@mantine/core';
import { useEffect, useState } from 'react';
import { outputChoices } from '../settingsModel';
import { settingsServices as svc } from '../settingsServices';
import { notify, notifyError } from '../notify';
import { helpProps } from '../../../platform/help';
import { readLocal } from '../../../platform/localStore';
import { PreferenceGroup, setting, writeKey } from './PreferenceGroup';

function deviceLabel(d: MediaDeviceInfo) {
  return d.label || `Device ${d.deviceId.slice(0, 8)}...`;
}

export function AudioInputGroup({ platform }: { platform: string }) {
  // The shared context's own answer: WebKitGTK's contexts cannot choose an output, so there the
  // choice is not offered at all (sound goes to the system's default output).
  const [supported] = useState(() => svc.outputSelectionSupported());
  const [outputs, setOutputs] = useState<MediaDeviceInfo[]>([]);
  const [output, setOutput] = useState(readLocal('kestrin-audio-output') ?? '');
  const layoutStored = readLocal('kestrin_keyboard_layout');
  const [layout, setLayout] = useState(
    layoutStored === 'qwertz' || layoutStored === 'azerty' ? layoutStored : 'qwerty',
  );
  const [mapping, setMapping] = useState(
    readLocal('kestrin_midi_note_mapping') === 'C3' ? 'C3' : 'C4',
  );
  const desktop = platform !== 'ios' && platform !== 'android';

  const refresh = async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true }).catch(() => null);
      stream?.getTracks().forEach((t) => t.stop());
      setOutputs(outputChoices(await navigator.mediaDevices.enumerateDevices(), platform));
    } catch {
      setOutputs([]);
    }
  };
  useEffect(() => {
    if (!supported) return;
    void Promise.resolve().then(refresh);
    const stored = readLocal('kestrin-audio-output');
    if (stored) void svc.switchAudioOutput(stored).catch(() => {});
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const choose = async (id: string) => {
    try {
      if (await svc.switchAudioOutput(id)) {
        writeKey('kestrin-audio-output', id);
        setOutput(id);
        const d = outputs.find((o) => o.deviceId === id);
        notify(
          'Audio Output Changed',
          `Now using: ${d ? deviceLabel(d) : 'System Default'}`,
          'green',
        );
      } else notifyError('Failed to Change Audio Output', 'Could not switch audio output device');
    } catch (e) {
      console.error('Audio output change failed:', e);
      notifyError('Error', 'Failed to change audio output device');
    }
  };

  return (
    <PreferenceGroup title="Audio & Input">
      {supported && (
        <Group
          align="flex-end"
          {...helpProps(
            'Audio Output Device',
            'Select which audio device Kestrin uses for sample playback. Useful if you have multiple audio interfaces or virtual audio routing software like Voicemeeter.',
          )}
        >
          <Select
            label="Output Device"
            style={{ flex: 1 }}
            value={output}
            allowDeselect={false}
            data={[
              { value: '', label: 'System Default' },
              ...outputs.map((d) => ({ value: d.deviceId, label: deviceLabel(d) })),
            ]}
            onChange={(v) => v !== null && void choose(v)}
          />
          <Button variant="default" onClick={() => void refresh()}>
            Refresh devices
          </Button>
        </Group>
      )}
      {desktop && (
        <Select
          label="Keyboard Layout"
          value={layout}
          allowDeselect={false}
          {...helpProps(
            'Keyboard Layout',
            'Select the keyboard layout that matches your physical keyboard. This controls the key labels shown on the virtual MIDI keyboard indicator.',
          )}
          data={[
            { value: 'qwerty', label: 'QWERTY (US, UK, Ireland, etc.)' },
            { value: 'qwertz', label: 'QWERTZ (Germany, Austria, Switzerland)' },
            { value: 'azerty', label: 'AZERTY (France, Belgium)' },
          ]}
          onChange={(v) => {
            if (!v) return;
            writeKey('kestrin_keyboard_layout', v);
            setLayout(v);
            setting('keyboard_layout', v);
            window.dispatchEvent(new Event('keyboard-layout-changed'));
          }}
        />
      )}
      <Select
        label="Note Naming"
        value={mapping}
        allowDeselect={false}
        {...helpProps(
          'Note Naming',
          'Choose which octave number middle C (MIDI 60) is labelled with. C3 matches Ableton Live and FL Studio. C4 is scientific pitch notation. This affects note names everywhere, including the Auto-Sampler range and the multisample editor.',
        )}
        data={[
          { value: 'C3', label: 'C3 (Ableton, FL Studio)' },
          { value: 'C4', label: 'C4 (Scientific Pitch)' },
        ]}
        onChange={(v) => {
          if (v !== 'C3' && v !== 'C4') return;
          svc.setNoteMapping(v);
          writeKey('kestrin_midi_note_mapping', v);
          setMapping(v);
          setting('midi_note_mapping', v);
        }}
      />
    </PreferenceGroup>
  );
}
