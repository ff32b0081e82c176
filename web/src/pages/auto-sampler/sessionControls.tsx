// The Auto-Sampler's session controls: start once the setup holds, a test note, and stop after
// asking.
import { Text } from '@mantine/core';
import { modals } from '@mantine/modals';
import { noteName, type NoteNaming } from '../../audio/noteNames';
import { configNotes, derive, type AutoSamplerState } from '../../autoSampler';
import { errorMessage } from '../../platform/errors';
import { showNotice } from './useAutoSamplerPage';
import type { AutoSamplerPageModel } from './viewShared';

/** Starts the session, or says which part of the setup stops it. */
export function startSession(state: AutoSamplerState, runner: AutoSamplerPageModel['runner']) {
  const c = state.config;
  const count = configNotes(c).length;
  const { lowest, highest } = c.noteRange;
  if (lowest > highest || count < 2 || count > 8) {
    showNotice({
      title: 'Invalid Configuration',
      message:
        lowest > highest
          ? 'Lowest note must be less than or equal to highest note'
          : `Configuration creates ${count} samples. Must be between 2 and 8.`,
      color: 'red',
    });
    return;
  }
  if (!c.audioInputDeviceId) {
    showNotice({
      title: 'No Audio Input',
      message: 'Please select an audio input device',
      color: 'red',
    });
    return;
  }
  if (!c.midiOutputDeviceId) {
    showNotice({
      title: 'No MIDI Output',
      message: 'Please select a MIDI output device',
      color: 'red',
    });
    return;
  }
  runner.startSession();
}

/** Plays middle C for half a second on the chosen output; `onSounding` follows the note. */
export function sendTestNote(
  state: AutoSamplerState,
  midi: AutoSamplerPageModel['midi'],
  naming: NoteNaming,
  onSounding: (on: boolean) => void,
) {
  const out = state.config.midiOutputDeviceId;
  if (!out) {
    showNotice({
      title: 'No MIDI Output',
      message: 'Please select a MIDI output device first',
      color: 'orange',
    });
    return;
  }
  try {
    const v = state.config.velocity;
    const ch = state.config.midiChannel;
    if (!midi.sendNoteOn(60, v, ch, out)) throw new Error('Failed to send test note');
    onSounding(true);
    setTimeout(() => {
      midi.sendNoteOff(60, 0, ch, out);
      onSounding(false);
    }, 500);
    showNotice({
      title: 'Test Note Sent',
      message: `Sent MIDI note ${noteName(60, naming)} (60) at velocity ${v}`,
      color: 'green',
      autoClose: 2000,
    });
  } catch (e) {
    showNotice({
      title: 'MIDI Error',
      message: errorMessage(e) || 'Failed to send test note',
      color: 'red',
    });
  }
}

/** Asks before stopping a session: what is recorded stays, the note under way is lost. */
export function confirmStop({ state, session, runner }: AutoSamplerPageModel) {
  modals.openConfirmModal({
    title: 'Stop Recording?',
    children: (
      <Text size="sm">{`Are you sure you want to stop recording? Progress will be saved for ${derive(state).completedSamples} of ${state.totalNotes} samples, but incomplete samples will be lost.`}</Text>
    ),
    labels: { confirm: 'Stop Recording', cancel: 'Cancel' },
    confirmProps: { color: 'red' },
    onConfirm: () => {
      runner.stop();
      showNotice({
        title: 'Recording Stopped',
        message: `Stopped after ${derive(session.state).completedSamples} of ${state.totalNotes} samples`,
        color: 'orange',
      });
    },
  });
}
