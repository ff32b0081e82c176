// Every change to the mic is one journaled transaction, with a copy of the config (and of a
// sample it removes) kept before it, so nothing is lost for good.
import { log } from '../platform/log';
import type { DeviceState, DeviceViewDeps, WriteResult } from './deviceState';
import type { KeptSample } from './savedCopies';
import type { Ep2350TransactionRequest, Ep2350Volume } from './types';
import { messageOf, refuse } from './writeRefusals';

export async function commitWithCopy(
  deps: Pick<DeviceViewDeps, 'commands' | 'copies'>,
  volume: Ep2350Volume,
  s: DeviceState,
  request: Omit<Ep2350TransactionRequest, 'volume'>,
  newText: string | null,
  keepSample?: KeptSample,
): Promise<WriteResult & { ok: true }> {
  const copies = deps.copies;
  let copy = null;
  if (s.configText !== undefined && keepSample) {
    let reason = 'there is nowhere to keep it';
    try {
      copy = await copies.saveCopyBeforeChange(
        volume,
        { config: s.configText, audio: keepSample },
        s.configText,
        newText,
      );
    } catch (e) {
      reason = messageOf(e);
    }
    if (!copy)
      refuse(
        'preserve-failed',
        `Couldn't keep a copy of the sample, so nothing was cleared: ${reason}`,
      );
  } else if (s.configText !== undefined) {
    copy = await copies.saveCopyBeforeChange(
      volume,
      { config: s.configText },
      s.configText,
      newText,
    );
  }
  const reply = await deps.commands.commit({ volume: volume.path, ...request });
  if (copy) {
    await copies.markCopyCurrent(copy).catch((e: unknown) => {
      log('warn', `[EP-2350] Could not mark the saved config as current: ${messageOf(e)}`);
    });
  }
  return {
    ok: true,
    errors: [],
    warnings: [],
    backedUp: copy !== null,
    transactionId: reply.transactionId,
  };
}
