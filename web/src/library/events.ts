// What changed after a successful library command, told to every subscriber.

export type LibraryEvent =
  | { type: 'assets-changed'; assetIds: string[] }
  | { type: 'recycle-changed' }
  | { type: 'journal-changed'; opIds: string[] }
  | { type: 'devices-changed' };

export type LibraryListener = (event: LibraryEvent) => void;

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
