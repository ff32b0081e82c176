import '@testing-library/jest-dom/vitest';

// jsdom has no media queries or resize observers; the component library asks for both.
if (typeof window !== 'undefined' && !window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addEventListener: () => {},
      removeEventListener: () => {},
      addListener: () => {},
      removeListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
if (typeof window !== 'undefined' && !('ResizeObserver' in window)) {
  (window as unknown as Record<string, unknown>).ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}

// A loaded machine can take well over a second for a modal's closing transition or a chain of
// promises; the default one-second waits then fail tests that are right. A wait that never
// comes true still fails, only later.
{
  const { configure } = await import('@testing-library/dom');
  configure({ asyncUtilTimeout: 10_000 });
  const { vi } = await import('vitest');
  const waitFor = vi.waitFor.bind(vi);
  vi.waitFor = ((
    callback: Parameters<typeof waitFor>[0],
    options?: Parameters<typeof waitFor>[1],
  ) =>
    waitFor(
      callback,
      typeof options === 'number' ? options : { timeout: 10_000, ...options },
    )) as typeof vi.waitFor;
}
