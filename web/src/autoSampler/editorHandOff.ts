// Hands a session's finished samples to the Sample Editor's multisample mode, one entry per note.
import { bufferFromAsset } from '../audio/asset';
import { noteName, type NoteNaming } from '../audio/noteNames';
import type { EditorAction } from '../sampleEditor/actions';
import { LIMITS } from '../sampleEditor/document';
import type { EditorStore } from '../sampleEditor/editorStore';
import type { SampleRecord } from './session';
import { plural } from '../platform/plural';

export interface EditorHandOff {
  loaded: number;
  failed: number;
  firstError?: string;
}

export const NO_SAMPLES_NOTICE = {
  title: 'No Samples Available',
  message: 'No completed samples to load. Please record samples first.',
  color: 'orange',
} as const;

/** What the page says once the hand-off ran. */
export function handOffNotice(r: EditorHandOff): {
  title: string;
  message: string;
  color: 'red' | 'yellow' | 'green';
} {
  if (r.loaded === 0)
    return {
      title: 'Load Failed',
      message: `Failed to load any samples. ${r.firstError ?? ''}`.trimEnd(),
      color: 'red',
    };
  const failed = r.failed > 0 ? ` ${plural(r.failed, 'sample')} failed to load.` : '';
  return {
    title: 'Samples Loaded',
    message: `Successfully loaded ${plural(r.loaded, 'sample')} into the Sample Editor.${failed}`,
    color: r.failed > 0 ? 'yellow' : 'green',
  };
}

const usable = (s: SampleRecord) =>
  s.status === 'complete' &&
  !!s.wavData?.length &&
  !!s.audioBuffer &&
  s.audioBuffer.frameCount > 0 &&
  s.audioBuffer.sampleRate > 0;

/** The samples the hand-off takes: complete, with audio and WAV bytes. */
export const handOffSamples = (samples: readonly SampleRecord[]) => samples.filter(usable);

/**
 * Empties the editor into multisample mode and loads each sample as "<note>.wav", as one
 * history step, so a single undo brings back what the editor held.
 */
export function handOffToEditor(
  samples: readonly SampleRecord[],
  store: EditorStore,
  naming: NoteNaming,
): EditorHandOff {
  const taken = handOffSamples(samples);
  const loads = taken.map((s): EditorAction => {
    const audio = s.audioBuffer!;
    const buffer = bufferFromAsset(audio);
    return {
      type: 'LOAD_FILE',
      file: { name: `${noteName(s.midiNote, naming)}.wav`, size: s.wavData!.length },
      audioBuffer: buffer,
      metadata: {
        duration: buffer.duration,
        sampleRate: audio.sampleRate,
        bitDepth: 16,
        channels: audio.channels.length,
        fileSize: s.wavData!.length,
        midiNote: s.midiNote,
        hasLoopData: false,
        loopStart: -1,
        loopEnd: -1,
        isFloat: false,
      },
      rootNoteOverride: s.midiNote,
    };
  });
  store.dispatchBatch(
    [
      { type: 'SET_MODE', mode: 'multisample' },
      { type: 'CLEAR_ALL_FILES', keepSettings: true },
      ...loads,
    ],
    'Load Sample',
  );
  const loaded = store.get().doc.multisampleFiles.length;
  const failed = taken.length - loaded;
  if (failed <= 0) return { loaded, failed: 0 };
  return {
    loaded,
    failed,
    firstError: `Cannot add more than ${LIMITS.multisampleFiles} samples in multisample mode`,
  };
}
