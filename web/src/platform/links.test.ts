import { afterEach, describe, expect, it, vi } from 'vitest';
import { openExternal } from './links';

afterEach(() => vi.restoreAllMocks());

describe('openExternal outside the native shell', () => {
  it('resolves when the window opened, and cuts it off from this page', async () => {
    const opened = { opener: window } as unknown as Window;
    const open = vi.spyOn(window, 'open').mockReturnValue(opened);
    await expect(openExternal('https://kestrin.app/docs')).resolves.toBeUndefined();
    expect(open).toHaveBeenCalledWith('https://kestrin.app/docs', '_blank');
    expect(opened.opener).toBeNull();
  });

  it('rejects when the browser blocked the window, except for mail links', async () => {
    vi.spyOn(window, 'open').mockReturnValue(null);
    await expect(openExternal('https://kestrin.app/docs')).rejects.toThrow('blocked');
    await expect(openExternal('mailto:support@kestrin.app')).resolves.toBeUndefined();
  });
});
