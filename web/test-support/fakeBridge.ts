// A bridge transport for Vitest: answers commands from a handler table, records every call, and
// lets a test emit native events.
import type {
  BridgeTransport,
  CommandArgs,
  CommandPayload,
  EventHandler,
} from '../src/platform/bridge';

/** `args` are a raw body's named arguments (undefined for a JSON call). */
export type FakeHandler = (payload: CommandPayload | undefined, args?: CommandArgs) => unknown;

export interface FakeBridge extends BridgeTransport {
  calls: { command: string; payload: CommandPayload | undefined; args?: CommandArgs }[];
  handle(command: string, handler: FakeHandler): void;
  emit(event: string, payload: unknown): void;
}

export function createFakeBridge(handlers: Record<string, FakeHandler> = {}): FakeBridge {
  const table = new Map(Object.entries(handlers));
  const listeners = new Map<string, Set<EventHandler>>();
  const calls: FakeBridge['calls'] = [];
  return {
    kind: 'fake',
    calls,
    handle(command, handler) {
      table.set(command, handler);
    },
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    async invoke(command, payload, args) {
      calls.push(args === undefined ? { command, payload } : { command, payload, args });
      const handler = table.get(command);
      // Like the dispatcher: an unknown command is an error answer, never silence (a plugin
      // command is named by its own part).
      if (!handler) throw `Command ${command.replace(/^plugin:[^|]*\|/, '')} not found`;
      return handler(payload, args);
    },
    async listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
  };
}
