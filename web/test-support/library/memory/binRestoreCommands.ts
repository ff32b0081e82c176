// Bin entries and their devices: restore plans, captures before a replace, app items and their restores.
import { sha256Hex } from '../../../src/library/../../src/platform/hash';
import { compareBytes } from '../../../src/library/binRules';
import { UNASSIGNED_DEVICE } from '../../../src/library/constants';
import { foldName, trimName } from '../../../src/library/names';
import type { AppItemEntry, CaptureEntry, RestorePlan } from '../../../src/library/types';
import { any, bool, list, maybe, need, obj, oneOf, str, withDefault } from './args';
import { fail, keepBothLocator, LibFailure, validateName } from './text';

import { COMPLETENESS, memberInput, restoreTarget, appOrigin } from './forms';
import type { Core, Handler } from './core';

export function binRestoreCommands(core: Core): Record<string, Handler> {
  const {
    now,
    monotonic,
    uuid,
    undoWindow,
    kinds,
    entries,
    ops,
    devices,
    uploads,
    tickets,
    orderedTarget,
    entryOut,
    opOut,
    kindOf,
    entryOf,
    heldEntries,
    expiresAfter,
    newOp,
    move,
    claim,
    scopeMembers,
    checkMemberInputs,
    publish,
    cleanStaging,
    checkPublished,
    issueTicket,
    takeTicket,
    GIVE_BACK,
    checkRestoreDevice,
    unsettledAppRestore,
  } = core;
  return {
    recycle_plan_restore(a) {
      const entryId = a.required('entryId', str);
      const context = a.required('context', (v) => {
        const o = obj(v, 'struct RestoreContext');
        return {
          occupiedLocators: withDefault(o, 'occupiedLocators', list(str), []),
          occupiedSlots: withDefault(o, 'occupiedSlots', list(str), []),
          connectedDeviceInstanceId: maybe(o, 'connectedDeviceInstanceId', str),
          slotBanks:
            maybe(
              o,
              'slotBanks',
              list((b) => {
                const bo = obj(b, 'struct SlotBank');
                return {
                  id: need(bo, 'id', str),
                  slots: need(bo, 'slots', list(str)),
                  readOnly: withDefault(bo, 'readOnly', bool, false),
                };
              }),
            ) ?? [],
          onSlotTaken: withDefault(
            o,
            'onSlotTaken',
            oneOf(['refuse', 'next-free-slot', 'replace'] as const),
            'refuse',
          ),
        };
      });
      const e = entryOf(entryId);
      if (e.type !== 'device-capture')
        throw fail('invalid', `entry ${entryId} is not a device capture`);
      const refused = (reason: string, nextFreeSlot?: string): RestorePlan =>
        ({
          outcome: 'refused',
          reason,
          ...(nextFreeSlot !== undefined ? { nextFreeSlot } : {}),
        }) as RestorePlan;
      const kind = kinds.get(e.kind);
      if (!kind) return refused('unknown-kind');
      const target = e.capture.restoreTarget;
      if (target.locator === undefined && target.slot === undefined) return refused('no-target');
      const device = e.capture.deviceInstanceId;
      if (device === UNASSIGNED_DEVICE || context.connectedDeviceInstanceId !== device)
        return refused('device-not-connected');
      const occupied = new Set(context.occupiedSlots);
      const ordered = orderedTarget(target);
      if (target.slot !== undefined) {
        const slot = target.slot;
        if (context.slotBanks.some((b) => b.readOnly && b.slots.includes(slot))) {
          for (const b of context.slotBanks)
            if (!b.readOnly)
              for (const s of b.slots)
                if (!occupied.has(s))
                  return {
                    outcome: 'next-free-slot',
                    name: e.name,
                    target: orderedTarget({ locator: target.locator, slot: s }),
                    fromReadOnly: true,
                  };
          return refused('no-free-slot');
        }
        if (occupied.has(slot)) {
          const bank = context.slotBanks.find((b) => b.slots.includes(slot));
          let next: string | undefined;
          if (bank) {
            const at = bank.slots.indexOf(slot);
            const order = [...bank.slots.slice(at + 1), ...bank.slots.slice(0, at)];
            next = order.find((s) => s !== slot && !occupied.has(s));
          }
          if (context.onSlotTaken === 'refuse') return refused('slot-occupied', next);
          if (context.onSlotTaken === 'replace')
            return { outcome: 'replace', name: e.name, target: ordered };
          if (!bank) return refused('slot-occupied');
          if (next === undefined) return refused('no-free-slot');
          return {
            outcome: 'next-free-slot',
            name: e.name,
            target: orderedTarget({ locator: target.locator, slot: next }),
            fromReadOnly: false,
          };
        }
      }
      if (target.locator !== undefined) {
        const fold = (t: string) => foldName(t, kind.caseInsensitiveNames);
        const taken = new Set(context.occupiedLocators.map(fold));
        if (taken.has(fold(target.locator))) {
          if (kind.relocation !== 'keep-both') return refused('name-taken');
          const locator = keepBothLocator(target.locator, kind, taken);
          if (locator === undefined) return refused('name-taken');
          return { outcome: 'keep-both', target: orderedTarget({ locator, slot: target.slot }) };
        }
      }
      return { outcome: 'original', name: e.name, target: ordered };
    },

    recycle_assign_device(a) {
      const entryId = a.required('entryId', str);
      const deviceInstanceId = a.required('deviceInstanceId', str);
      const e = entryOf(entryId);
      if (!devices.has(deviceInstanceId)) throw fail('not-found', `device ${deviceInstanceId}`);
      if (e.type !== 'device-capture' || e.capture.deviceInstanceId !== UNASSIGNED_DEVICE)
        throw fail('invalid', `entry ${entryId} is not an unassigned device capture`);
      e.capture.deviceInstanceId = deviceInstanceId;
      return entryOut(e);
    },

    async recycle_capture(a) {
      const r = a.required('request', (v) => {
        const o = obj(v, 'struct CaptureRequest');
        return {
          kind: need(o, 'kind', str),
          name: need(o, 'name', str),
          deviceInstanceId: need(o, 'deviceInstanceId', str),
          restoreTarget: need(o, 'restoreTarget', restoreTarget),
          members: need(o, 'members', list(memberInput)),
          metadata: withDefault(o, 'metadata', any, null),
          completeness: withDefault(o, 'completeness', oneOf(COMPLETENESS), 'complete'),
        };
      });
      scopeMembers(r.members);
      const kind = kindOf(r.kind);
      const name = validateName(r.name, kind.maxNameBytes);
      if (r.deviceInstanceId !== UNASSIGNED_DEVICE && !devices.has(r.deviceInstanceId))
        throw fail('not-found', `device ${r.deviceInstanceId}`);
      checkMemberInputs(r.members, false);
      const t = now();
      const entry: CaptureEntry = {
        schemaVersion: 1,
        id: uuid(),
        kind: r.kind,
        name,
        deletedAt: t,
        expiresAt: expiresAfter(t),
        pinned: false,
        useGeneration: 0,
        type: 'device-capture',
        capture: {
          deviceInstanceId: r.deviceInstanceId,
          restoreTarget: r.restoreTarget,
          members: [],
          metadata: r.metadata,
          completeness: r.completeness,
        },
      };
      const op = newOp('capture', { entryId: entry.id });
      move(op, 'writing');
      entry.capture.members = await publish(r.members);
      op.objects = entry.capture.members.map((m) => m.hash);
      move(op, 'verifying');
      entries.set(entry.id, entry);
      move(op, 'committed');
      cleanStaging(r.members);
      return entryOut(entry);
    },

    recycle_finish_capture_restore(a) {
      const entryId = a.required('entryId', str);
      const opId = a.required('opId', str);
      const e = entryOf(entryId);
      const op = ops.get(opId);
      if (!op) throw fail('not-found', `op ${opId}`);
      if (op.kind !== 'device-restore' || op.state !== 'committed' || op.entryId !== entryId)
        throw fail('invalid', `op ${opId} is not a committed device restore of entry ${entryId}`);
      checkRestoreDevice(e, op.deviceInstanceId);
      if (heldEntries().has(entryId))
        throw fail('held', `entry ${entryId} is still used by an unsettled op`);
      if (op.entryGeneration === undefined || op.entryGeneration !== e.useGeneration)
        throw fail(
          'invalid',
          `entry ${entryId} has been used since op ${opId} began, so it stays in the bin`,
        );
      entries.delete(entryId);
      return null;
    },

    async recycle_put_app_item(a) {
      const r = a.required('request', (v) => {
        const o = obj(v, 'struct AppItemRequest');
        return {
          kind: need(o, 'kind', str),
          name: need(o, 'name', str),
          origin: need(o, 'origin', appOrigin),
          members: need(o, 'members', list(memberInput)),
          metadata: withDefault(o, 'metadata', any, null),
          completeness: withDefault(o, 'completeness', oneOf(COMPLETENESS), 'complete'),
        };
      });
      scopeMembers(r.members);
      const kind = kindOf(r.kind);
      const name = validateName(r.name, kind.maxNameBytes);
      if (trimName(r.origin.appStore) === '' || trimName(r.origin.recordId) === '')
        throw fail('invalid', 'an app item names its app store and record');
      checkMemberInputs(r.members, true);
      // A repeat of an item already in the bin answers that entry, with a new token.
      const held = heldEntries();
      const candidates = [...entries.values()].filter(
        (e): e is AppItemEntry =>
          e.type === 'app-item' &&
          e.kind === r.kind &&
          e.item.origin.appStore === r.origin.appStore &&
          e.item.origin.recordId === r.origin.recordId &&
          !held.has(e.id),
      );
      if (candidates.length > 0) {
        const print = async (pairs: [string, string][]) =>
          pairs.sort((x, y) => compareBytes(x[0], y[0]) || compareBytes(x[1], y[1])).join('|');
        const mine = await print(
          await Promise.all(
            r.members.map(async (m): Promise<[string, string]> => [
              foldName(m.path),
              `sha256:${await sha256Hex(uploads.get((m.source as { staged: string }).staged)!.bytes)}`,
            ]),
          ),
        );
        for (const c of candidates) {
          const theirs = await print(c.item.members.map((m) => [foldName(m.path), m.hash]));
          if (theirs !== mine) continue;
          try {
            checkPublished(c.item.members);
          } catch {
            continue;
          }
          cleanStaging(r.members);
          return { ...entryOut(c), undoToken: issueTicket(c.id) };
        }
      }
      const t = now();
      const entry: AppItemEntry = {
        schemaVersion: 1,
        id: uuid(),
        kind: r.kind,
        name,
        deletedAt: t,
        expiresAt: expiresAfter(t),
        pinned: false,
        useGeneration: 0,
        type: 'app-item',
        item: { origin: r.origin, members: [], metadata: r.metadata, completeness: r.completeness },
      };
      const op = newOp('bin-app-item', { entryId: entry.id });
      move(op, 'writing');
      entry.item.members = await publish(r.members);
      op.objects = entry.item.members.map((m) => m.hash);
      move(op, 'verifying');
      checkPublished(entry.item.members);
      entries.set(entry.id, entry);
      move(op, 'committed');
      cleanStaging(r.members);
      return { ...entryOut(entry), undoToken: issueTicket(entry.id) };
    },

    recycle_begin_app_restore(a) {
      const entryId = a.required('entryId', str);
      const token = a.optional('undoToken', str);
      const issued = token !== undefined ? takeTicket(token, entryId) : undefined;
      try {
        if (issued !== undefined && monotonic() - issued > undoWindow)
          throw fail('library-locked', 'the undo window has passed');
        const e = entryOf(entryId);
        if (e.type !== 'app-item') throw fail('invalid', `entry ${entryId} is not an app item`);
        if (heldEntries().has(entryId))
          throw fail('held', `recycle entry ${entryId} is held by an unfinished op`);
        checkPublished(e.item.members);
        const generation = claim(e);
        const op = newOp('app-restore', {
          entryId,
          entryGeneration: generation,
          objects: e.item.members.map((m) => m.hash),
        });
        move(op, 'writing');
        return opOut(op);
      } catch (e) {
        if (issued !== undefined && e instanceof LibFailure && GIVE_BACK.has(e.code))
          tickets.set(token!, { entryId, issued });
        throw e;
      }
    },

    recycle_finish_app_restore(a) {
      const entryId = a.required('entryId', str);
      const opId = a.required('opId', str);
      const op = unsettledAppRestore(opId, 'committed');
      if (op.entryId !== entryId)
        throw fail('invalid', `op ${opId} is not a restore of entry ${entryId}`);
      const e = entryOf(entryId);
      if (op.entryGeneration === undefined || op.entryGeneration !== e.useGeneration)
        throw fail(
          'invalid',
          `entry ${entryId} has been used since op ${opId} began, so it stays in the bin`,
        );
      entries.delete(entryId);
      move(op, 'committed');
      return null;
    },

    recycle_cancel_app_restore(a) {
      const opId = a.required('opId', str);
      const error = a.optional('error', str);
      const op = unsettledAppRestore(opId, 'committed');
      op.error = error ?? 'cancelled by the app';
      move(op, 'interrupted');
      return opOut(op);
    },
  };
}
