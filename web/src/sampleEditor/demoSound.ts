// "Try a Demo Sound": the demo keys sample, loaded into an empty editor outside the kit.
import demoKeysUrl from './sounds/keys.wav?url';
import type { AudioBackend } from '../audio';
import { openForEditor } from './loadFlows';
import { activeFiles } from './derived';
import type { EditorDocument } from './document';
import type { EditorStore } from './editorStore';

export const DEMO_NAME = 'Demo Keys';
export const DEMO_ROOT_NOTE = 48;
export const DEMO_FAILURE =
  "Couldn't load the demo sound. Try again, or choose a file of your own.";

/** Whether "Try a Demo Sound" is offered. */
export const offersDemoSound = (doc: EditorDocument, loading: boolean): boolean =>
  !loading && doc.mode !== 'kit' && activeFiles(doc).length === 0;

export type DemoOutcome = 'loaded' | 'skipped' | 'failed';

export interface DemoDeps {
  fetchBytes?: () => Promise<ArrayBuffer>;
  backend?: AudioBackend;
}

async function fetchDemo(): Promise<ArrayBuffer> {
  const response = await fetch(demoKeysUrl);
  if (!response.ok) throw new Error(`Read failed (${response.status})`);
  return response.arrayBuffer();
}

/**
 * Loads the demo; when the user changed mode or loaded something while it was read, the demo
 * would land on top of their work, so it is dropped ("skipped").
 */
export async function loadDemoSound(store: EditorStore, deps: DemoDeps = {}): Promise<DemoOutcome> {
  const mode = store.get().doc.mode;
  let opened;
  let size;
  try {
    const bytes = new Uint8Array(await (deps.fetchBytes ?? fetchDemo)());
    size = bytes.byteLength;
    opened = await openForEditor({ name: `${DEMO_NAME}.wav`, bytes }, deps.backend);
  } catch {
    return 'failed';
  }
  const { buffer, metadata } = opened;
  const doc = store.get().doc;
  if (doc.mode !== mode || !offersDemoSound(doc, false)) return 'skipped';
  store.dispatchBatch(
    [
      {
        type: 'LOAD_FILE',
        file: { name: `${DEMO_NAME}.wav`, size },
        audioBuffer: buffer,
        metadata,
        rootNoteOverride: DEMO_ROOT_NOTE,
      },
      { type: 'SET_PRESET_NAME', name: DEMO_NAME },
    ],
    'Load Sample',
  );
  return 'loaded';
}
