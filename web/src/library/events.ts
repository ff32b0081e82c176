// What the native library changed, told to every subscriber as the library sends it.

export type LibraryEvent =
  | { type: 'assets-changed'; assetIds: string[] }
  | { type: 'recycle-changed' }
  | { type: 'journal-changed'; opIds: string[] }
  | { type: 'devices-changed' };

export type LibraryListener = (event: LibraryEvent) => void;

const isIdList = (v: unknown): v is string[] =>
  Array.isArray(v) && v.every((x) => typeof x === 'string');

/** An event as the native library sends it; anything else is not passed on. */
export function isLibraryEvent(v: unknown): v is LibraryEvent {
  if (typeof v !== 'object' || v === null) return false;
  const e = v as Record<string, unknown>;
  switch (e.type) {
    case 'assets-changed':
      return isIdList(e.assetIds);
    case 'journal-changed':
      return isIdList(e.opIds);
    case 'recycle-changed':
    case 'devices-changed':
      return true;
    default:
      return false;
  }
}

export interface LibraryEmitter {
  subscribe(listener: LibraryListener): () => void;
  emit(event: LibraryEvent): void;
}

export function createLibraryEmitter(): LibraryEmitter {
  const listeners = new Set<LibraryListener>();
  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    emit(event) {
      // A copy: listeners that subscribe or leave while the event runs do not change this round.
      for (const l of [...listeners]) {
        try {
          l(event);
        } catch (e) {
          // The console reaches the session log; one failing listener never stops the others.
          console.error('library event listener failed', e);
        }
      }
    },
  };
}
