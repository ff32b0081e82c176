// @vitest-environment node
// The File Manager controller's hold on the device connection while the page is open.
import { describe, expect, it, vi } from 'vitest';
import { valueStore } from '../../platform/valueStore';
import {
  initialDeviceState,
  type DeviceConnectionController,
} from '../../sampler/deviceConnectionController';
import { FileManagerController, type FileManagerUi } from './fileManagerController';

const ui: FileManagerUi = {
  notify: () => {},
  track: () => {},
  playWav: () => ({ stop: () => {} }),
};

function fakeDevice(extra: object = {}) {
  const store = valueStore(initialDeviceState());
  return Object.assign(
    {
      store,
      get state() {
        return store.get();
      },
    },
    extra,
  ) as unknown as DeviceConnectionController;
}

describe('the background sample cache', () => {
  it('is held back from the moment the page opens until it is left, released once', () => {
    const suppress = vi.fn();
    const unsuppress = vi.fn();
    const fm = new FileManagerController(
      fakeDevice({ suppressCacheSync: suppress, unsuppressCacheSync: unsuppress }),
      ui,
    );
    expect(suppress).toHaveBeenCalledTimes(1);
    expect(unsuppress).not.toHaveBeenCalled();
    fm.leave();
    fm.dispose();
    expect(unsuppress).toHaveBeenCalledTimes(1);
  });

  it('opens over a connection without a background cache', () => {
    expect(() => new FileManagerController(fakeDevice(), ui).dispose()).not.toThrow();
  });
});

describe("the tours' demonstrations", () => {
  it('shows where dropped sounds go for the upload step and takes it away after', () => {
    const fm = new FileManagerController(fakeDevice(), ui);
    const demo = () => fm.store.get().uploadDemo;
    expect(demo()).toBe(false);
    fm.tourAction('file-manager.demo-upload');
    expect(demo()).toBe(true);
    fm.tourAction('file-manager.end-demo-upload');
    expect(demo()).toBe(false);
    fm.dispose();
  });
});
