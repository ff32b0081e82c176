// The page's wiring: the one session, the page's recorder, web MIDI and run loop, the audio inputs
// and their changes, and the notices of device problems.
import { notifications } from '@mantine/notifications';
import { useEffect, useMemo, useRef, useState } from 'react';
import { currentNoteNaming } from '../../audio/noteNames';
import {
  AutoSamplerRunner,
  classifyMediaError,
  enumerateInputs,
  InputLevelPreview,
  listInputs,
  NoteRecorder,
  sameDevices,
  WebMidi,
  type InputListing,
  type MediaDeviceLike,
  type Notice,
} from '../../autoSampler';
import { pageMediaDeps, systemName } from '../../autoSampler/browserMedia';
import { autoSamplerSession, decodeWithSharedContext } from '../../autoSampler/instance';
import { errorMessage } from '../../platform/errors';
import { BusyHolds } from '../../platform/frame/busyHolds';
import { log } from '../../platform/log';
import { useValue } from '../../platform/useValue';

const shown = new Set<string>();

/** Shows a notice; one with an id replaces the notice shown under that id. */
export function showNotice(n: Notice & { id?: string }): void {
  const data = {
    title: n.title,
    message: n.message,
    color: n.color,
    loading: n.loading ?? false,
    autoClose: n.autoClose ?? (n.color === 'red' ? false : 5000),
  };
  if (!n.id) {
    notifications.show(data);
    return;
  }
  if (shown.has(n.id)) notifications.update({ id: n.id, ...data });
  else {
    shown.add(n.id);
    notifications.show({ id: n.id, ...data, onClose: () => shown.delete(n.id!) });
  }
}

export function hideNotice(id: string): void {
  shown.delete(id);
  notifications.hide(id);
}

/** The session, its derived values and its dispatch; the page's one way to the session. */
export function useAutoSampler() {
  const session = autoSamplerSession();
  const state = useValue(session.store);
  return { session, state, derived: session.derived(), dispatch: session.dispatch };
}

const REFRESH_MS = 4000;

export function useAutoSamplerPage(getPlatform: () => Promise<string>) {
  const { session, state } = useAutoSampler();
  const deps = useMemo(() => pageMediaDeps('unknown'), []);
  const recorder = useMemo(() => new NoteRecorder(deps), [deps]);
  const preview = useMemo(() => new InputLevelPreview(deps), [deps]);
  const midi = useMemo(() => new WebMidi(), []);
  const runner = useMemo(
    () =>
      new AutoSamplerRunner({
        session,
        recorder,
        midi,
        decode: decodeWithSharedContext,
        notify: showNotice,
        naming: currentNoteNaming,
        busy: (on) => BusyHolds.set('recording', on),
        beforeOpen: () => preview.stop(),
      }),
    [session, recorder, midi, preview],
  );
  const midiState = useValue(midi.state);
  const recorderState = useValue(recorder.state);
  const [platform, setPlatform] = useState('unknown');
  const [devices, setDevices] = useState<MediaDeviceLike[]>([]);
  const [inputsLoading, setInputsLoading] = useState(true);
  const [inputsFailed, setInputsFailed] = useState(false);
  const devicesRef = useRef<MediaDeviceLike[]>([]);
  const firstCheck = useRef(true);

  useEffect(() => {
    void getPlatform().then((p) => {
      setPlatform(p);
      deps.system = systemName(p);
    });
  }, [deps, getPlatform]);

  useEffect(() => {
    runner.attach();
    return () => runner.detach();
  }, [runner]);

  useEffect(() => {
    if (midiState.isInitialized) return;
    midi
      .initialize()
      .then((ok) => {
        if (!ok)
          showNotice({
            title: 'MIDI Setup Error',
            message: "MIDI didn't start. Check your MIDI devices are connected, then try again.",
            color: 'yellow',
          });
      })
      .catch((e: unknown) =>
        showNotice({
          title: 'MIDI Setup Error',
          message: errorMessage(e) || "MIDI didn't start. Web MIDI may not be available here.",
          color: 'yellow',
        }),
      );
    return () => midi.dispose();
    // Started once per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [midi]);

  // The chosen MIDI output went away.
  const outputs = midiState.devices.filter((d) => d.type === 'output');
  const chosenOut = state.config.midiOutputDeviceId;
  const seenOut = useRef<string[]>([]);
  useEffect(() => {
    if (!midiState.isInitialized) return;
    const ids = outputs.map((o) => o.id);
    if (chosenOut && !ids.includes(chosenOut)) {
      if (seenOut.current.includes(chosenOut)) {
        log('warn', `[AutoSampler] Selected MIDI output disconnected: id=${chosenOut}`);
        showNotice({
          title: 'MIDI Device Disconnected',
          message:
            'The selected MIDI output is no longer available. Please connect it again or select another output.',
          color: 'orange',
          autoClose: 5000,
        });
        if (!state.isRecording) session.dispatch({ type: 'SET_MIDI_OUTPUT_DEVICE', value: null });
      }
    }
    seenOut.current = ids;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [midiState.devices, midiState.isInitialized]);

  const applyDevices = (next: MediaDeviceLike[]) => {
    const before = devicesRef.current;
    if (sameDevices(before, next) && !firstCheck.current) return;
    devicesRef.current = next;
    setDevices(next);
    const chosen = session.state.config.audioInputDeviceId;
    const present = (l: MediaDeviceLike[]) => !!chosen && l.some((d) => d.deviceId === chosen);
    if (chosen && !present(next)) {
      if (present(before)) {
        log('warn', `[AutoSampler] Selected audio input disconnected: id=${chosen}`);
        showNotice({
          title: 'Audio Device Disconnected',
          message:
            'The selected audio input is no longer available. Reconnect it or choose another input.',
          color: 'orange',
          autoClose: 5000,
        });
      } else if (firstCheck.current) {
        showNotice({
          title: 'Audio Device Not Found',
          message:
            'Previously selected audio input device is no longer available. Please select a new one.',
          color: 'orange',
        });
      }
      session.dispatch({ type: 'SET_AUDIO_INPUT_DEVICE', value: null });
    }
    firstCheck.current = false;
  };

  const enumerate = async () => {
    setInputsLoading(true);
    try {
      applyDevices(
        deps.listInputs
          ? await deps.listInputs()
          : await enumerateInputs(globalThis.navigator?.mediaDevices),
      );
      setInputsFailed(false);
    } catch (e) {
      const c = classifyMediaError(e, systemName(platform));
      log(
        'error',
        `[AutoSampler] Audio device enumeration failed: name=${c.name} message=${errorMessage(e)}`,
      );
      showNotice({ title: c.title, message: c.body, color: 'red' });
      setInputsFailed(true);
    } finally {
      setInputsLoading(false);
    }
  };

  useEffect(() => {
    void Promise.resolve().then(enumerate);
    const media = globalThis.navigator?.mediaDevices;
    const snapshot = deps.listInputs ?? (() => media?.enumerateDevices() ?? Promise.resolve([]));
    // One listing at a time: in the desktop window each asks the capture plugin.
    let listing = false;
    const refresh = () => {
      if (listing) return Promise.resolve();
      listing = true;
      return snapshot()
        .then((l) =>
          applyDevices(
            l
              .filter((d) => d.kind === 'audioinput')
              .map((d) => ({
                deviceId: d.deviceId,
                groupId: d.groupId,
                kind: d.kind,
                label: d.label,
              })),
          ),
        )
        .catch((e: unknown) =>
          log('warn', `[AutoSampler] Audio device snapshot refresh failed: ${errorMessage(e)}`),
        )
        .finally(() => (listing = false));
    };
    const timer = setInterval(() => void refresh(), REFRESH_MS);
    const onChange = () => {
      log('info', '[AutoSampler] Audio device change detected');
      void refresh();
    };
    media?.addEventListener?.('devicechange', onChange);
    return () => {
      clearInterval(timer);
      media?.removeEventListener?.('devicechange', onChange);
    };
    // Once per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const refreshDevices = async () => {
    log(
      'info',
      `[AutoSampler] Refresh Devices clicked: midiInitialised=${midiState.isInitialized ? 'Y' : 'N'} visibleMidiDevices=${midiState.devices.length}`,
    );
    showNotice({
      title: 'Refreshing Devices',
      message: 'Re-enumerating audio and MIDI devices...',
      color: 'blue',
      autoClose: 2000,
    });
    await enumerate();
    log('info', '[AutoSampler] Refresh Devices: audio enumeration complete');
    try {
      await midi.refreshDevices(true);
      log('info', '[AutoSampler] Refresh Devices: MIDI refresh complete');
    } catch (e) {
      log('warn', `[AutoSampler] Refresh Devices: MIDI refresh failed: ${errorMessage(e)}`);
    }
  };

  const listing: InputListing = listInputs(devices);
  return {
    session,
    state,
    runner,
    recorder,
    preview,
    midi,
    midiState,
    outputs,
    recorderState,
    platform,
    listing,
    inputsLoading,
    inputsFailed,
    enumerate,
    refreshDevices,
  };
}

const PREVIEW_NOTICE = 'auto-sampler-level-preview';

/**
 * The level of the chosen input while no session runs: started for the chosen input, restarted
 * when another is chosen, stopped while a session runs and when the page closes. The level itself
 * is read by the meter alone, so a new level each frame redraws only the meter.
 */
export function useInputLevelPreview(
  preview: InputLevelPreview,
  inputId: string | null,
  gain: number,
  running: boolean,
): void {
  const gainNow = useRef(gain);
  useEffect(() => {
    gainNow.current = gain;
    preview.setGain(gain);
  }, [preview, gain]);
  useEffect(() => {
    if (!inputId || running) return;
    void preview.start(inputId, gainNow.current);
    return () => void preview.stop();
  }, [preview, inputId, running]);
  useEffect(() => {
    let shown = preview.state.get().error;
    return preview.state.subscribe(() => {
      const error = preview.state.get().error;
      if (error === shown) return;
      shown = error;
      if (error)
        showNotice({
          id: PREVIEW_NOTICE,
          title: error.title,
          message: error.body,
          color: 'yellow',
        });
    });
  }, [preview]);
}
