// The setup guide: what loopback audio and virtual MIDI are for, and the steps on each system.
import { Accordion, Alert, Badge, Button, Group, List, Stack, Text } from '@mantine/core';
import { useState } from 'react';

const COOKIE = 'autosampler-guide-collapsed';

function readCollapsed(): boolean {
  const m = /(?:^|;\s*)autosampler-guide-collapsed=(true|false)/.exec(document.cookie);
  return m ? m[1] === 'true' : false;
}

function writeCollapsed(on: boolean) {
  document.cookie = `${COOKIE}=${on}; path=/; SameSite=Lax; max-age=315360000`;
}

const SYSTEM_NAMES: Record<string, string> = {
  macos: 'macOS',
  windows: 'Windows',
  linux: 'Linux',
};

function LoopbackSteps({ system }: { system: string }) {
  const all = !(system in SYSTEM_NAMES);
  return (
    <Stack gap="xs">
      {(all || system === 'macos') && (
        <Stack gap={4}>
          <Text fw={600}>macOS: BlackHole</Text>
          <List size="sm">
            <List.Item>Install BlackHole.</List.Item>
            <List.Item>
              In Audio MIDI Setup, create a Multi-Output Device with your speakers and BlackHole.
            </List.Item>
            <List.Item>Set the Mac&apos;s sound output to the Multi-Output Device.</List.Item>
            <List.Item>Choose &quot;BlackHole&quot; as Audio Input.</List.Item>
          </List>
          <Alert color="orange">
            BlackHole 2ch&apos;s output volume must be at maximum (1.0 / 0.0 dB), or the recordings
            are silent.
          </Alert>
        </Stack>
      )}
      {(all || system === 'windows') && (
        <Stack gap={4}>
          <Text fw={600}>Windows: VoiceMeeter</Text>
          <List size="sm">
            <List.Item>Install VoiceMeeter and route A1 to your speakers.</List.Item>
            <List.Item>Set your DAW&apos;s output to &quot;VoiceMeeter Input&quot;.</List.Item>
            <List.Item>Make sure A1 and B1 are lit.</List.Item>
            <List.Item>Choose &quot;VoiceMeeter Output&quot; as Audio Input Device.</List.Item>
          </List>
        </Stack>
      )}
      {(all || system === 'linux') && (
        <Stack gap={4}>
          <Text fw={600}>Linux: PipeWire or PulseAudio Loopback</Text>
          <List size="sm">
            <List.Item>
              Record the &quot;Monitor of …&quot; source of the output your synth plays to.
            </List.Item>
            <List.Item>
              Use pavucontrol (Recording tab) or a patchbay such as Helvum or qpwgraph to route the
              synth into the input.
            </List.Item>
            <List.Item>
              In a sandboxed install (Flatpak or Snap), allow audio recording for Kestrin.
            </List.Item>
          </List>
        </Stack>
      )}
    </Stack>
  );
}

function MidiSteps({ system }: { system: string }) {
  const all = !(system in SYSTEM_NAMES);
  return (
    <Stack gap="xs">
      {(all || system === 'macos') && (
        <Stack gap={4}>
          <Text fw={600}>macOS: IAC Driver (Built-in)</Text>
          <Text size="sm">
            Enable the IAC Driver in Audio MIDI Setup&apos;s MIDI Studio, then use &quot;IAC Driver
            Bus 1&quot; as the input of your DAW and as MIDI Output here.
          </Text>
        </Stack>
      )}
      {(all || system === 'windows') && (
        <Stack gap={4}>
          <Text fw={600}>Windows: loopMIDI</Text>
          <Text size="sm">
            Install loopMIDI, add a port, and use it as the input of your DAW and as MIDI Output
            here.
          </Text>
        </Stack>
      )}
      {(all || system === 'linux') && (
        <Stack gap={4}>
          <Text fw={600}>Linux: ALSA Virtual MIDI (Built-in)</Text>
          <Text size="sm">
            Load the snd-virmidi module (sudo modprobe snd-virmidi), then connect one of its ports
            to your synth and choose it as MIDI Output here.
          </Text>
        </Stack>
      )}
    </Stack>
  );
}

export function SetupGuide(props: {
  system: string;
  checked: boolean;
  loopbackFound: boolean;
  midiFound: boolean;
}) {
  const { system, checked, loopbackFound, midiFound } = props;
  const [collapsed, setCollapsed] = useState(readCollapsed);
  const first = !loopbackFound ? 'loopback' : !midiFound ? 'midi' : 'flow';
  const toggle = () => {
    writeCollapsed(!collapsed);
    setCollapsed(!collapsed);
  };
  return (
    <Stack gap="xs">
      <Group justify="space-between">
        <Group>
          <Text fw={600}>{`Setup Status (${SYSTEM_NAMES[system] ?? 'Unknown OS'})`}</Text>
          {checked && (
            <>
              <Badge color={loopbackFound ? 'green' : 'orange'}>
                {`Audio Loopback ${loopbackFound ? 'Detected' : 'Not Detected'}`}
              </Badge>
              <Badge color={midiFound ? 'green' : 'orange'}>
                {`MIDI Devices ${midiFound ? 'Available' : 'Not Found'}`}
              </Badge>
            </>
          )}
        </Group>
        <Button size="xs" variant="subtle" onClick={toggle}>
          {collapsed ? 'Show Guide' : 'Hide Guide'}
        </Button>
      </Group>
      {!collapsed && (
        <Stack gap="xs">
          {checked && (!loopbackFound || !midiFound) && (
            <Alert color="blue">
              To record from software synths or VSTs, you need audio loopback and virtual MIDI
              software. Follow the guides below for your platform.
            </Alert>
          )}
          <Accordion defaultValue={first}>
            <Accordion.Item value="flow">
              <Accordion.Control>Signal Flow</Accordion.Control>
              <Accordion.Panel>
                <Text size="sm">
                  How audio and MIDI move through an Auto-Sampler session. The audio input is the
                  step most setups get wrong.
                </Text>
                <Text size="sm">
                  Auto-Sampler (sends MIDI notes) → MIDI → Sound source (HW synth, or a VST in a
                  DAW) → plays → Audio input (interface in, or a virtual loopback) → audio →
                  Auto-Sampler records (builds your EP-40 multisample)
                </Text>
              </Accordion.Panel>
            </Accordion.Item>
            <Accordion.Item value="loopback">
              <Accordion.Control>
                <Group gap="xs">
                  Audio Loopback Setup
                  {!loopbackFound && <Badge color="red">Required</Badge>}
                </Group>
              </Accordion.Control>
              <Accordion.Panel>
                <Text size="sm">
                  Audio loopback lets you capture audio output from your DAW or software synth as an
                  input source.
                </Text>
                <LoopbackSteps system={system} />
              </Accordion.Panel>
            </Accordion.Item>
            <Accordion.Item value="midi">
              <Accordion.Control>
                <Group gap="xs">
                  Virtual MIDI Setup
                  {!midiFound && <Badge color="red">Required</Badge>}
                </Group>
              </Accordion.Control>
              <Accordion.Panel>
                <Text size="sm">
                  Virtual MIDI lets this app send MIDI notes to your DAW or standalone software
                  synths.
                </Text>
                <MidiSteps system={system} />
              </Accordion.Panel>
            </Accordion.Item>
            <Accordion.Item value="testing">
              <Accordion.Control>Testing Your Setup</Accordion.Control>
              <Accordion.Panel>
                <List size="sm">
                  <List.Item>Test MIDI: press Test Note and listen to your synth.</List.Item>
                  <List.Item>Test audio: play the synth and watch the audio level.</List.Item>
                  <List.Item>Full test: press Start Recording with a short range.</List.Item>
                  <List.Item>
                    Common issues: no sound (check the audio routing), no MIDI (check the output and
                    channel), crackling (raise the buffer size of your audio interface).
                  </List.Item>
                </List>
              </Accordion.Panel>
            </Accordion.Item>
          </Accordion>
        </Stack>
      )}
    </Stack>
  );
}
