// Devices: sightings, bindings and names.
import { compareBytes } from '../../../src/library/binRules';
import { UNASSIGNED_DEVICE } from '../../../src/library/constants';
import { trimName } from '../../../src/library/names';
import type { DeviceInstance } from '../../../src/library/types';
import { maybe, need, obj, str } from './args';
import { fail, requiredText } from './text';

import type { Core, Handler } from './core';

export function deviceCommands(core: Core): Record<string, Handler> {
  const { now, uuid, devices, clone, orderedDevice } = core;
  return {
    devices_list: () =>
      [...devices.values()]
        .sort((x, y) => x.createdAt - y.createdAt || compareBytes(x.id, y.id))
        .map((d) => clone(orderedDevice(d))),

    device_sighted(a) {
      const s = a.required('sighting', (v) => {
        const o = obj(v, 'struct DeviceSighting');
        return {
          familyId: need(o, 'familyId', str),
          modelId: need(o, 'modelId', str),
          name: need(o, 'name', str),
          serial: maybe(o, 'serial', str),
        };
      });
      const familyId = requiredText('familyId', s.familyId);
      const modelId = requiredText('modelId', s.modelId);
      const name = requiredText('name', s.name);
      const serial = s.serial !== undefined ? trimName(s.serial) : '';
      const t = now();
      if (serial === '')
        return clone(
          orderedDevice({
            schemaVersion: 1,
            id: UNASSIGNED_DEVICE,
            familyId,
            modelId,
            name,
            identity: 'unresolved',
            createdAt: t,
            lastSeenAt: t,
          }),
        );
      const all = [...devices.values()].filter(
        (d) => d.familyId === familyId && d.serial === serial,
      );
      // A sighting that knows only the family takes the one instance of that serial, if only one.
      const found =
        all.find((d) => d.modelId === modelId) ??
        (modelId === familyId
          ? all.length === 1
            ? all[0]
            : undefined
          : all.find((d) => d.modelId === d.familyId));
      if (found) {
        found.lastSeenAt = t;
        if (found.modelId === found.familyId && modelId !== familyId) found.modelId = modelId;
        return clone(orderedDevice(found));
      }
      const d: DeviceInstance = {
        schemaVersion: 1,
        id: uuid(),
        familyId,
        modelId,
        name,
        serial,
        identity: 'verified',
        createdAt: t,
        lastSeenAt: t,
      };
      devices.set(d.id, d);
      return clone(orderedDevice(d));
    },

    device_bind(a) {
      const familyId = requiredText('familyId', a.required('familyId', str));
      const modelId = requiredText('modelId', a.required('modelId', str));
      const name = requiredText('name', a.required('name', str));
      const t = now();
      const d: DeviceInstance = {
        schemaVersion: 1,
        id: uuid(),
        familyId,
        modelId,
        name,
        identity: 'user-bound',
        createdAt: t,
        lastSeenAt: t,
      };
      devices.set(d.id, d);
      return clone(orderedDevice(d));
    },

    device_rename(a) {
      const id = a.required('id', str);
      const requested = a.required('name', str);
      const d = devices.get(id);
      if (!d) throw fail('not-found', `device ${id}`);
      d.name = requiredText('name', requested);
      return clone(orderedDevice(d));
    },
  };
}
