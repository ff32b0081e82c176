// Test page script of the Insights flow: adds fixture projects to the page's library.
import { projectLibrary } from '../../src/projects/services';

(window as unknown as { insightsLibrary: unknown }).insightsLibrary = {
  async add(name: string, tar: readonly number[]) {
    const saved = await projectLibrary.add({
      name,
      tags: [],
      groups: [],
      tarData: new Uint8Array(tar),
      samples: [],
    });
    return saved.id;
  },
};
