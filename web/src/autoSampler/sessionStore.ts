// The session that lives above the pages: its state, the saving of the session to the sessions
// store, the stored device and processing settings, recovery, and the usage reports.
import { assetFromBuffer } from '../audio/asset';
import { track } from '../platform/analytics';
import { errorMessage } from '../platform/errors';
import { log } from '../platform/log';
import {
  getAutoSamplerDeviceSettings,
  getAutoSamplerProcessingSettings,
  setAutoSamplerDeviceSettings,
  setAutoSamplerProcessingSettings,
  type AutoSamplerDeviceSettings,
  type AutoSamplerProcessingSettings,
} from '../platform/preferences';
import { valueStore, type ValueStore } from '../platform/valueStore';
import type { SessionPersistence, SessionRecord } from '../unsavedWork';
import {
  checkedDeviceSettings,
  checkedProcessingSettings,
  deviceGroup,
  processingGroup,
} from './config';
import type { Decode } from './processing';
import {
  autoSamplerReducer,
  derive,
  initialState,
  sessionRecordState,
  storedBytes,
  type AutoSamplerAction,
  type AutoSamplerState,
} from './session';

export interface SettingsStore {
  readDevice(): Promise<Partial<AutoSamplerDeviceSettings>>;
  readProcessing(): Promise<Partial<AutoSamplerProcessingSettings>>;
  writeDevice(s: AutoSamplerDeviceSettings): Promise<void>;
  writeProcessing(s: AutoSamplerProcessingSettings): Promise<void>;
}

export const preferencesSettings: SettingsStore = {
  readDevice: getAutoSamplerDeviceSettings,
  readProcessing: getAutoSamplerProcessingSettings,
  writeDevice: setAutoSamplerDeviceSettings,
  writeProcessing: setAutoSamplerProcessingSettings,
};

export interface SessionDeps {
  persistence: SessionPersistence;
  decode: Decode;
  settings: SettingsStore;
}

const sameJson = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export class AutoSamplerSession {
  readonly store: ValueStore<AutoSamplerState> = valueStore(initialState());
  private saveKey = '';
  private saving: Promise<unknown> = Promise.resolve();
  private settingsLoaded = false;

  constructor(private readonly deps: SessionDeps) {}

  get state(): AutoSamplerState {
    return this.store.get();
  }

  dispatch = (action: AutoSamplerAction): void => {
    const before = this.store.get();
    const after = autoSamplerReducer(before, action);
    if (after === before) return;
    this.store.set(after);
    this.observe(before, after);
  };

  derived = () => derive(this.store.get());

  /** Reads the stored settings once; from then on every change of a group writes that group. */
  async start(): Promise<void> {
    try {
      const [device, processing] = await Promise.all([
        this.deps.settings.readDevice(),
        this.deps.settings.readProcessing(),
      ]);
      this.dispatch({
        type: 'SET_CONFIG',
        config: { ...checkedDeviceSettings(device), ...checkedProcessingSettings(processing) },
      });
    } catch (e) {
      log('warn', `[AutoSamplerContext] Could not read the settings: ${errorMessage(e)}`);
    }
    this.settingsLoaded = true;
  }

  private observe(before: AutoSamplerState, after: AutoSamplerState) {
    if (this.settingsLoaded) {
      const d = deviceGroup(after.config);
      if (!sameJson(deviceGroup(before.config), d))
        void this.deps.settings.writeDevice(d).catch(() => {});
      const p = processingGroup(after.config);
      if (!sameJson(processingGroup(before.config), p))
        void this.deps.settings.writeProcessing(p).catch(() => {});
    }
    this.report(before, after);
    this.persist(after);
  }

  private report(before: AutoSamplerState, after: AutoSamplerState) {
    if (after.recordingStatus === 'recording' && before.recordingStatus !== 'recording') {
      if (!after.isRetaking) {
        track('auto_sampler_session_started', {
          noteCount: after.totalNotes,
          interval: after.config.interval,
          sustainTime: after.config.sustainTime,
          hasMidiOutput: after.config.midiOutputDeviceId !== null,
          hasAudioInput: after.config.audioInputDeviceId !== null,
        });
        log(
          'info',
          `Auto-Sampler started: ${after.totalNotes} notes, interval=${after.config.interval}`,
        );
      }
    }
    if (after.recordingStatus === 'complete' && before.recordingStatus !== 'complete') {
      const n = derive(after).completedSamples;
      track('auto_sampler_completed', { samples_recorded: n });
      log('info', `Auto-Sampler completed: ${n} samples`);
    }
    if (after.error && after.error !== before.error) {
      track('auto_sampler_error', {
        errorType: after.recordingStatus === 'error' ? 'recording_error' : 'general_error',
        errorMessage: after.error,
        currentNote: after.currentNote,
        noteIndex: after.currentNoteIndex,
      });
      log(
        'error',
        `Auto-Sampler error: ${after.error} (note=${after.currentNote}, index=${after.currentNoteIndex})`,
      );
    }
  }

  private persist(s: AutoSamplerState) {
    const { completedSamples } = derive(s);
    const key = `${completedSamples}|${s.totalNotes}|${s.isRecording}|${s.recordingStatus}`;
    if (key === this.saveKey) return;
    this.saveKey = key;
    if (!s.isRecording && completedSamples === 0) return;
    const state = sessionRecordState(s);
    const action = `Recorded ${completedSamples} of ${s.totalNotes} samples`;
    // In order, so an older snapshot never lands after a newer one.
    this.saving = this.saving
      .then(() => this.deps.persistence.saveCurrentSession(state, completedSamples, action))
      .catch((e: unknown) =>
        log('error', `[AutoSamplerContext] Session persistence error: ${errorMessage(e)}`),
      );
  }

  /** Settles once every save asked for so far has finished. */
  flushSaves(): Promise<unknown> {
    return this.saving;
  }

  checkForRecoverableSession(): Promise<SessionRecord | null> {
    return this.deps.persistence.getMostRecent();
  }

  /** Brings a saved session back idle, its finished samples decoded again for playing. */
  async recoverSession(record: SessionRecord): Promise<boolean> {
    const state = record.state;
    this.dispatch({ type: 'RECOVER_SESSION', record: state });
    const samples = Array.isArray(state.samples) ? (state.samples as unknown[]) : [];
    for (const raw of samples) {
      const s = (raw ?? {}) as Record<string, unknown>;
      const note = s.midiNote;
      if (typeof note !== 'number' || !Number.isInteger(note) || note < 0 || note > 127) continue;
      if (s.status !== 'complete' || s.wavData == null) continue;
      const bytes = storedBytes(s.wavData);
      if (!bytes) {
        log('warn', `[AutoSamplerContext] Unexpected wavData type for note ${note}:`);
        continue;
      }
      try {
        const copy = bytes.slice().buffer;
        const buffer = await this.deps.decode(copy);
        this.dispatch({
          type: 'RESTORE_AUDIO_BUFFER',
          midiNote: note,
          audioBuffer: assetFromBuffer(buffer),
        });
      } catch (e) {
        log(
          'warn',
          `[AutoSamplerContext] Failed to restore audio buffer for note ${note}: ${errorMessage(e)}`,
        );
      }
    }
    return true;
  }
}
