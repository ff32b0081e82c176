// The editor's Save Sample and Send to Device: the checks, the Double Speed pitch question, the
// build, and then the saved file or the sample handed to the File Manager to pick a slot.
import type { ExportResult } from '../../platform/files';
import { errorMessage } from '../../platform/errors';
import { log } from '../../platform/log';
import { milestoneFirstExport, milestoneFirstSample } from '../../onboarding/checklist';
import type { PendingSample } from '../../deviceTools/pending';
import { playmodePrecheck } from '../../sampler/writePolicy';
import { exportedEntries } from '../derived';
import { impliedPlayMode, isListMode, type EditorDocument } from '../document';
import { buildSampleFile, type BuildResult, type BuiltSample } from './buildSample';
import {
  doubleSpeedOffNotice,
  pitchQuestion,
  type PitchCheckAction,
  type PitchQuestion,
} from './pitchCheck';
import { deviceLabel, modelInText } from '../../sampler/models';

export interface Notice {
  title: string;
  message: string;
  color?: 'red' | 'yellow' | 'green';
}

export interface SendFlowDeps {
  /** Asks the pitch question: "anyway", "turn-off", or null when closed. */
  askPitch(question: PitchQuestion): Promise<'anyway' | 'turn-off' | null>;
  turnOffDoubleSpeed(): void;
  notify(notice: Notice): void;
  build?(doc: EditorDocument): Promise<BuildResult>;
  /** A multisample or kit left the editor (saved or sent). */
  created?(event: MultisampleCreated): void;
}

export interface MultisampleCreated {
  zones: number;
  playback_mode: string;
}

/** The activity of a multisample or kit that left the editor; nothing for one sample. */
export function multisampleCreated(doc: EditorDocument): MultisampleCreated | undefined {
  if (!isListMode(doc.mode)) return undefined;
  const zones = Math.min(
    exportedEntries(doc).filter((e) => e.isLoaded).length,
    doc.mode === 'kit' ? 8 : Number.MAX_SAFE_INTEGER,
  );
  return { zones, playback_mode: impliedPlayMode(doc) };
}

/**
 * A multisample or kit left the editor: its activity, and the first-sample and first-export
 * milestones (each recorded once, while usage analytics is allowed).
 */
export function noteCreated(doc: EditorDocument, deps: Pick<SendFlowDeps, 'created'>): void {
  const event = multisampleCreated(doc);
  if (!event) return;
  deps.created?.(event);
  milestoneFirstSample();
  milestoneFirstExport();
}

const hasSamples = (doc: EditorDocument) => exportedEntries(doc).some((e) => e.isLoaded);

/** Runs the pitch check; whether to go on. */
export async function pitchCheckPasses(
  doc: EditorDocument,
  action: PitchCheckAction,
  deps: SendFlowDeps,
): Promise<boolean> {
  const question = pitchQuestion({
    name: doc.presetName,
    pitch: doc.globalParams.pitch,
    doubleSpeed: doc.outputSettings.pitchShiftOctaves > 0,
    action,
  });
  if (!question) return true;
  const answer = await deps.askPitch(question);
  if (answer === 'turn-off') {
    deps.turnOffDoubleSpeed();
    deps.notify(doubleSpeedOffNotice(action));
  }
  return answer === 'anyway';
}

export interface SaveDeps extends SendFlowDeps {
  save(
    data: Uint8Array,
    fileName: string,
    options: { kind: string; title: string; filters: { name: string; extensions: string[] }[] },
  ): Promise<ExportResult>;
}

export const saveFileName = (sample: BuiltSample) => `${sample.sampleName || 'Sample'}.wav`;

/** Save Sample; whether the file was saved or shared. */
export async function saveSample(doc: EditorDocument, deps: SaveDeps): Promise<boolean> {
  if (!hasSamples(doc)) {
    deps.notify({ title: 'No Samples', message: 'Load samples before saving', color: 'yellow' });
    return false;
  }
  if (!(await pitchCheckPasses(doc, 'save', deps))) return false;
  const built = await (deps.build ?? buildSampleFile)(doc);
  if (!built.ok) {
    deps.notify({ title: 'Error', message: built.error, color: 'red' });
    return false;
  }
  try {
    const result = await deps.save(built.sample.wavData, saveFileName(built.sample), {
      kind: 'sample',
      title: 'Save Sample',
      filters: [{ name: 'WAV Audio', extensions: ['wav'] }],
    });
    if (result.result === 'cancelled') return false;
    const shared = result.result === 'shared';
    deps.notify({
      title: shared ? 'Sample Shared' : 'Sample Saved',
      message: saveFileName(built.sample),
      color: 'green',
    });
    log(
      'info',
      `Multisample exported: mode=${doc.mode}, samples=${exportedEntries(doc).length}, rate=${built.sample.metadata.sampleRate}Hz`,
    );
    noteCreated(doc, deps);
    return true;
  } catch (e) {
    deps.notify({ title: 'Error', message: errorMessage(e) || 'Save failed', color: 'red' });
    return false;
  }
}

export interface SendTarget {
  isConnected: boolean;
  isDemo: boolean;
  /** The connected model's product name. */
  product: string | null;
}

/** "your EP-40 Riddim", or "your EP" when no model is known. */
const targetModel = (doc: EditorDocument, target: SendTarget) => {
  const model = target.product ?? doc.deviceOrigin?.deviceModel;
  return model && modelInText(model, '') ? deviceLabel(model) : 'EP';
};

/** Why the connected model cannot take this sample, or nothing. */
export function uploadReason(doc: EditorDocument, product: string | null): string | undefined {
  const multi = isListMode(doc.mode);
  return playmodePrecheck(product, impliedPlayMode(doc), multi, {
    zoneCount: multi ? Math.min(exportedEntries(doc).length, 8) : 0,
  });
}

/** Whether the send control is off, and the hint it shows. */
export function sendControlState(
  doc: EditorDocument,
  target: SendTarget,
  overLimit: boolean,
): { disabled: boolean; hint?: string } {
  if (target.isDemo) return { disabled: true, hint: 'Connect your EP to send.' };
  if (!target.isConnected)
    return { disabled: true, hint: 'Connect your EP device via USB MIDI to send directly.' };
  if (!hasSamples(doc) || overLimit) return { disabled: true };
  const reason = uploadReason(doc, target.product);
  return reason ? { disabled: true, hint: reason } : { disabled: false };
}

export interface SendDeps extends SendFlowDeps {
  handOver(sample: PendingSample): void;
}

/** Send to Device: the built sample waits in the File Manager for the user to pick a slot. */
export async function sendToDevice(
  doc: EditorDocument,
  target: SendTarget,
  deps: SendDeps,
): Promise<boolean> {
  if (!hasSamples(doc)) {
    deps.notify({
      title: 'No Samples',
      message: 'Load samples before sending to device',
      color: 'yellow',
    });
    return false;
  }
  if (target.isDemo) {
    deps.notify({
      title: 'Device Not Connected',
      message: "The demo device can't receive samples. Connect your EP to send.",
      color: 'yellow',
    });
    return false;
  }
  if (!target.isConnected) {
    deps.notify({
      title: 'Device Not Connected',
      message: `Connect your ${targetModel(doc, target)} to send samples`,
      color: 'yellow',
    });
    return false;
  }
  const reason = uploadReason(doc, target.product);
  if (reason) {
    deps.notify({ title: 'Not supported on this device', message: reason, color: 'yellow' });
    return false;
  }
  if (!(await pitchCheckPasses(doc, 'send', deps))) return false;
  try {
    const built = await (deps.build ?? buildSampleFile)(doc);
    if (!built.ok) {
      deps.notify({ title: 'Error', message: built.error, color: 'red' });
      return false;
    }
    const { sample } = built;
    const origin = doc.deviceOrigin;
    deps.handOver({
      wavData: sample.wavData,
      sampleName: sample.sampleName,
      channels: sample.metadata.channels,
      sampleRate: sample.metadata.sampleRate,
      format: sample.metadata.format,
      ...(origin
        ? {
            originSlot: origin.slot,
            ...(origin.nodeId !== undefined ? { originNodeId: origin.nodeId } : {}),
            ...(origin.deviceSerial ? { originDeviceSerial: origin.deviceSerial } : {}),
            ...(origin.deviceModel ? { originDeviceModel: origin.deviceModel } : {}),
            ...(origin.zonesNotReported ? { originZonesNotReported: true } : {}),
          }
        : {}),
      doubleSpeed: doc.outputSettings.pitchShiftOctaves > 0,
    });
    noteCreated(doc, deps);
    return true;
  } catch (e) {
    deps.notify({
      title: 'Error',
      message: errorMessage(e) || 'Failed to prepare upload',
      color: 'red',
    });
    return false;
  }
}
