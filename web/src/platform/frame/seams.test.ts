// @vitest-environment node
// The seam registry names every member still at its default: a plain one, one inside a group,
// and a list nothing was added to; members whose default is the service are left out.
import { expect, it } from 'vitest';
import { seam, unpluggedSeams } from './seams';

it('names each member an area left at its default, and none once all are plugged in', () => {
  const probe = seam(
    'probe',
    {
      run: (): void => {},
      service: null as null | (() => void),
      group: { read: (): number => 0, write: () => {}, own: (): number => 1 },
      list: [] as (() => void)[],
      builtIn: () => 2,
    },
    ['builtIn', 'group.own'],
  );
  const mine = () => unpluggedSeams().filter((s) => s.startsWith('probe.'));
  expect(mine()).toEqual([
    'probe.run',
    'probe.service',
    'probe.group.read',
    'probe.group.write',
    'probe.list',
  ]);
  probe.run = () => {};
  probe.service = () => {};
  probe.group.read = () => 1;
  probe.list.push(() => {});
  expect(mine()).toEqual(['probe.group.write']);
  probe.group = { read: () => 2, write: () => {}, own: () => 3 };
  expect(mine()).toEqual([]);
});
