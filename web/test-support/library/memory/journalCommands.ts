// The operations journal apps drive for device work.
import { compareBytes, entryMembers, isSettled } from '../../../src/library/binRules';
import { UNASSIGNED_DEVICE } from '../../../src/library/constants';
import type { OpState, RecycleEntry } from '../../../src/library/types';
import { any, bool, maybe, need, obj, oneOf, str, withDefault } from './args';
import { fail, fixedFailure, kindName, LibFailure, transitionFailure } from './text';

import { OP_KINDS, OP_STATES, restoreTarget } from './forms';
import type { Core, Handler } from './core';

export function journalCommands(core: Core): Record<string, Handler> {
  const {
    assets,
    ops,
    opOut,
    entryOf,
    heldEntries,
    heldAssets,
    newOp,
    move,
    claim,
    checkPublished,
    deviceOp,
    checkRestoreDevice,
  } = core;
  return {
    journal_begin(a) {
      const begin = a.required('begin', (v) => {
        const o = obj(v, 'struct OpBegin');
        return {
          kind: need(o, 'kind', oneOf(OP_KINDS)),
          destructive: need(o, 'destructive', bool),
          assetId: maybe(o, 'assetId', str),
          entryId: maybe(o, 'entryId', str),
          deviceInstanceId: maybe(o, 'deviceInstanceId', str),
          target: maybe(o, 'target', restoreTarget),
          detail: withDefault(o, 'detail', any, null),
        };
      });
      if (!begin.kind.startsWith('device-'))
        throw fail(
          'invalid',
          `${kindName(begin.kind)} is a local op; apps can only begin device ops`,
        );
      if (begin.kind === 'device-delete' && !begin.destructive)
        throw fail('invalid', 'a device delete is always destructive');
      if (begin.kind === 'device-restore' && begin.entryId === undefined)
        throw fail('invalid', 'a device restore names the capture it restores');
      let entry: RecycleEntry | undefined;
      if (begin.entryId !== undefined) {
        entry = entryOf(begin.entryId);
        if (begin.kind === 'device-restore') checkRestoreDevice(entry, begin.deviceInstanceId);
        if (heldEntries().has(begin.entryId))
          throw fail('held', `recycle entry ${begin.entryId} is held by an unfinished op`);
      }
      if (begin.destructive && begin.assetId !== undefined && heldAssets().has(begin.assetId))
        throw fail('held', `asset ${begin.assetId} is waiting on recovery`);
      const hashes: string[] = [];
      const add = (h: string) => {
        if (!hashes.includes(h)) hashes.push(h);
      };
      const asset = begin.assetId !== undefined ? assets.get(begin.assetId) : undefined;
      asset?.members.forEach((m) => add(m.hash));
      if (entry) entryMembers(entry).forEach((m) => add(m.hash));
      const generation = entry ? claim(entry) : undefined;
      const op = newOp(begin.kind, {
        ...(begin.assetId !== undefined ? { assetId: begin.assetId } : {}),
        ...(begin.entryId !== undefined ? { entryId: begin.entryId } : {}),
      });
      op.objects = hashes;
      if (generation !== undefined) op.entryGeneration = generation;
      op.destructive = begin.destructive;
      if (begin.deviceInstanceId !== undefined) op.deviceInstanceId = begin.deviceInstanceId;
      if (begin.target !== undefined) op.target = begin.target;
      op.detail = begin.detail;
      return opOut(op);
    },

    journal_attach_recovery(a) {
      const opId = a.required('opId', str);
      const entryId = a.required('entryId', str);
      const op = deviceOp(opId);
      if (op.state !== 'planned') throw transitionFailure(op.state, 'recovery-verified');
      const e = entryOf(entryId);
      if (e.type !== 'device-capture')
        throw fail('recovery-invalid', `entry ${entryId} is not a device capture`);
      const d = e.capture.deviceInstanceId;
      if (op.deviceInstanceId !== undefined && d !== op.deviceInstanceId && d !== UNASSIGNED_DEVICE)
        throw fail('recovery-invalid', `entry ${entryId} was captured from another device`);
      const t = e.capture.restoreTarget;
      if (op.destructive) {
        if (d === UNASSIGNED_DEVICE)
          throw fail('recovery-invalid', `entry ${entryId} has no device`);
        if (t.locator === undefined && t.slot === undefined)
          throw fail('recovery-invalid', `entry ${entryId} has no restore target`);
        if (op.deviceInstanceId === undefined || op.deviceInstanceId !== d)
          throw fail('recovery-invalid', `op ${opId} names no device or another one`);
        if (op.target?.locator !== t.locator || op.target?.slot !== t.slot)
          throw fail('recovery-invalid', `entry ${entryId} is of another item`);
      } else if (t.locator === undefined && t.slot === undefined) {
        throw fail('recovery-invalid', `entry ${entryId} has no restore target`);
      }
      if (heldEntries().has(entryId))
        throw fail('held', `recycle entry ${entryId} is held by an unfinished op`);
      try {
        checkPublished(e.capture.members);
      } catch (err) {
        throw fail('recovery-invalid', `entry ${entryId}: ${(err as LibFailure).message}`);
      }
      claim(e);
      op.recoveryEntryId = entryId;
      for (const m of e.capture.members) if (!op.objects.includes(m.hash)) op.objects.push(m.hash);
      move(op, 'recovery-verified');
      return opOut(op);
    },

    journal_advance(a) {
      const opId = a.required('opId', str);
      const state = a.required('state', oneOf(OP_STATES));
      const detail = a.optional('detail', any);
      const op = deviceOp(opId);
      const allowed =
        (op.state === 'planned' && state === 'writing') ||
        (op.state === 'recovery-verified' && state === 'writing') ||
        (op.state === 'writing' && state === 'verifying') ||
        (op.state === 'verifying' && state === 'committed');
      if (!allowed) throw transitionFailure(op.state, state);
      if (op.state === 'planned' && op.destructive) throw fixedFailure('recovery-not-verified');
      if (detail !== undefined) op.detail = detail;
      move(op, state);
      return opOut(op);
    },

    journal_fail(a) {
      const opId = a.required('opId', str);
      const error = a.required('error', str);
      const outcomeKnown = a.required('outcomeKnown', bool);
      const op = deviceOp(opId);
      const to: OpState = outcomeKnown ? 'interrupted' : 'recovery-required';
      if (isSettled(op)) throw transitionFailure(op.state, to);
      op.error = error;
      move(op, to);
      return opOut(op);
    },

    journal_resolve(a) {
      const opId = a.required('opId', str);
      const resolution = a.required('resolution', oneOf(['committed', 'interrupted'] as const));
      const op = deviceOp(opId);
      if (op.state !== 'recovery-required') throw transitionFailure(op.state, resolution);
      move(op, resolution);
      return opOut(op);
    },

    journal_list(a) {
      const unsettledOnly = a.required('unsettledOnly', bool);
      return [...ops.values()]
        .filter((op) => !unsettledOnly || !isSettled(op))
        .sort((x, y) => x.createdAt - y.createdAt || compareBytes(x.id, y.id))
        .map(opOut);
    },
  };
}
