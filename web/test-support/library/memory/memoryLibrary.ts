// An in-memory library with the native library plugin's command surface: the same commands, the
// same argument errors, the same records, messages and refusals, without a disk. Its `invoke`
// takes the place of the bridge call of the library client, its `listen` of the bridge's events
// (the changes the native library tells).
import type { BridgeInvoke, BridgeListen } from '../../../src/library/client';
import { changeChannel, changesOf } from '../changeEvents';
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
  listen: BridgeListen;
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

  const changes = changeChannel();
  const invoke: BridgeInvoke = async (command, payload) => {
    const name = command.startsWith(PREFIX) ? command.slice(PREFIX.length) : undefined;
    const handler = name !== undefined ? commands[name] : undefined;
    // Like the dispatcher: an unknown command is an error answer naming the command's own part.
    if (!handler) throw `Command ${name ?? command} not found`;
    try {
      const reply = await handler(new Args(name!, payload), payload);
      const named =
        payload && typeof payload === 'object' && !ArrayBuffer.isView(payload)
          ? (payload as Record<string, unknown>)
          : {};
      changes.tell(changesOf(name!, named, reply));
      return reply;
    } catch (e) {
      if (e instanceof ArgError) throw e.text;
      if (e instanceof LibFailure) throw e.toJSON();
      throw e;
    }
  };

  return { invoke, listen: changes.listen, files: core.files };
}
