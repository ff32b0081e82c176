// The library area plugged into the app: the samplers' profiles pass the kind registry's checks
// and are what the library is told, and the start-up slot runs the launch import.
import { fakeLibraryInvoke, recording } from '../../test-support/library/fakeLibrary';
import {
  configureLibraryBackend,
  libraryBackend,
  resetLibraryBackendForTests,
} from '../library/backend';
import { resetLaunchImportForTests } from '../library/launchImport';
import { kindsForRegistration } from '../sampler/profiles';
import { settingsServices } from '../pages/settings/settingsServices';
import { installLibraryArea } from './libraryArea';
import { frameSlots, startupSlots } from './slots';

afterEach(() => {
  resetLibraryBackendForTests();
  resetLaunchImportForTests();
});

it("registers the samplers' kinds with the library once the backend opens", async () => {
  installLibraryArea();
  const rec = recording(fakeLibraryInvoke());
  configureLibraryBackend({ available: () => true, invoke: rec.invoke });
  expect(await libraryBackend()).toBeDefined();
  expect(rec.calls[0]).toEqual({
    command: 'register_kinds',
    payload: { kinds: kindsForRegistration() },
  });
  expect(frameSlots.recycleBinCount()).toBeUndefined();
});

it('runs the launch import from its start-up slot without failing the start-up', async () => {
  installLibraryArea();
  const rec = recording(
    fakeLibraryInvoke({
      journal_list: () => {
        throw { code: 'io', message: 'io: gone' };
      },
    }),
  );
  configureLibraryBackend({ available: () => true, invoke: rec.invoke });
  await expect(startupSlots.recycleLaunchImport()).resolves.toBeUndefined();
  expect(rec.calls.map((c) => c.command)).toContain('journal_list');
});

it('makes a rescan wait for the older bin, without plugging in a rescan of its own', async () => {
  installLibraryArea();
  const rec = recording(fakeLibraryInvoke());
  configureLibraryBackend({ available: () => true, invoke: rec.invoke });
  expect(settingsServices.rescanLibrary).toBeNull();
  expect(settingsServices.beforeRescan).toHaveLength(1);
  await settingsServices.beforeRescan[0]();
  expect(rec.calls.map((c) => c.command)).toContain('journal_list');
});
