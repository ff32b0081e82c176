// What the slot operations are given and what the page draws of them: plain data, no React.
import type { ConfirmTarget } from '../../sampler/deviceConnectionController';
import type { SlotEntry } from './entry';
import type { Notice } from './sendFiles';
import type { ProtectionFacts } from './sending';
import type { SlotOpsDeps } from './slotMoves';

export interface OperationQuestion {
  title: string;
  lines: string[];
  /** Further sections: a title and its text. */
  sections?: { title: string; text: string }[];
  table?: { from: number; to: number; name: string }[];
  confirmLabel: string;
  destructive?: boolean;
  /** What the question says when it closes because the EP changed while it was open. */
  staleText?: string;
}

export interface SlotOperationsDeps {
  serial(): string | null;
  product(): string | null;
  slots(): ReadonlyMap<number, SlotEntry>;
  /** The current selection, sorted. */
  selection(): number[];
  uploading(): boolean;
  protection(): ProtectionFacts;
  captureTarget(): ConfirmTarget;
  targetCurrent(target: ConfirmTarget): boolean;
  /** Asks; `close` aborting closes the question unanswered (null). */
  confirm(q: OperationQuestion, close?: AbortSignal): Promise<ConfirmTarget | null>;
  /** Listens to changes of the slots, the selection or the EP. */
  onChange?(listener: () => void): () => void;
  beginJobFor(target: ConfirmTarget): () => void;
  /** The device operations for the confirmed EP. */
  operations(): SlotOpsDeps;
  /** A sample's audio, from the sample cache when it holds this node, else from the device. */
  readAudio(entry: SlotEntry): Promise<Uint8Array>;
  notify(n: Notice): void;
  track(event: string, properties?: Record<string, unknown>): void;
  trackError(name: string, error: string): void;
  select(slot: number): void;
  /** Slots written: shown as recently operated, the list re-read soon and the usage reloaded. */
  changed(slots: number[], names?: ReadonlyMap<number, string>): void;
}

export interface SlotOperationsState {
  busy: boolean;
  steps: ReadonlyMap<number, string>;
  /** How much of its upload a row's step has sent, 0 to 1. */
  progress: ReadonlyMap<number, number>;
  undoCount: number;
}
