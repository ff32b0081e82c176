// An in-memory library with the native library plugin's command surface: the same commands, the
// same argument errors, the same records, messages and refusals, without a disk. Its `invoke`
// takes the place of the bridge call of the library client.
import type { BridgeInvoke } from '../../../src/library/client';
import { ArgError, Args } from './args';
import { createCore, type Handler, type MemoryLibraryOptions } from './core';
import { PREFIX } from './forms';
import { LibFailure } from './text';
import { libraryCommands } from './libraryCommands';
import { uploadCommands } from './uploadCommands';
import { assetCommands } from './assetCommands';
import { saveCopyCommands } from './saveCopyCommands';
import { binCommands } from './binCommands';
import { binRestoreCommands } from './binRestoreCommands';
import { journalCommands } from './journalCommands';
import { deviceCommands } from './deviceCommands';

export type { MemoryLibraryOptions } from './core';

export interface MemoryLibrary {
  invoke: BridgeInvoke;
  /** Files written by Save a Copy, by full path. */
  readonly files: Map<string, Uint8Array>;
}

export function createMemoryLibrary(options: MemoryLibraryOptions = {}): MemoryLibrary {
  const core = createCore(options);
  const commands: Record<string, Handler> = {
    ...libraryCommands(core),
    ...uploadCommands(core),
    ...assetCommands(core),
    ...saveCopyCommands(core),
    ...binCommands(core),
    ...binRestoreCommands(core),
    ...journalCommands(core),
    ...deviceCommands(core),
  };

  const invoke: BridgeInvoke = async (command, payload) => {
    const name = command.startsWith(PREFIX) ? command.slice(PREFIX.length) : undefined;
    const handler = name !== undefined ? commands[name] : undefined;
    // Like the dispatcher: an unknown command is an error answer naming the command's own part.
    if (!handler) throw `Command ${name ?? command} not found`;
    try {
      return await handler(new Args(name!, payload), payload);
    } catch (e) {
      if (e instanceof ArgError) throw e.text;
      if (e instanceof LibFailure) throw e.toJSON();
      throw e;
    }
  };

  return { invoke, files: core.files };
}
