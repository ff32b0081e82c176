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
// The page matchers and the page library load only where there is a page: test files that run
// in Node skip their cost.
if (typeof window !== 'undefined') {
  await import('@testing-library/jest-dom/vitest');
  const { configure, getConfig } = await import('@testing-library/dom');
  // Each failed try inside a wait printed the whole page into its error, on every tick and every
  // DOM change: on a busy machine that printing starved the work being waited for. A try's error
  // now says only what was missing; a wait that runs out still prints the page, once.
  const printPage = getConfig().getElementError;
  // Set by the library while a wait tries its callback.
  const trying = () =>
    (getConfig() as { _disableExpensiveErrorDiagnostics?: boolean })
      ._disableExpensiveErrorDiagnostics === true;
  configure({
    asyncUtilTimeout: 10_000,
    getElementError: (message, container) => {
      if (!trying()) return printPage(message, container);
      const error = new Error(message ?? '');
      error.name = 'TestingLibraryElementError';
      return error;
    },
  });
}
// The same longer wait for vi.waitFor, in every environment.
{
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

// Vitest fails the run on an error thrown in a page event listener only while the page listens
// for errors itself nowhere; the app's own listeners (usage analytics records uncaught errors)
// would hide every later one. This listener fails the run on each such error, except the ones
// React's development build throws again to the window while an error boundary catches them.
if (typeof window !== 'undefined') {
  const errorListeners = new Set<unknown>();
  const reactReplaying = () =>
    [...errorListeners].some(
      (l) => typeof l === 'function' && (l as { name?: string }).name === 'handleWindowError',
    );
  window.addEventListener('error', (e: Event) => {
    const event = e as ErrorEvent;
    // Vitest reported it already (it prevents the default when it does).
    if (event.defaultPrevented || event.error == null || reactReplaying()) return;
    event.preventDefault();
    process.emit('uncaughtException', event.error as Error);
  });
  // Vitest counts the page's error listeners through these two; ours is not the page's own, so
  // the count is taken back (removing a listener never added removes nothing).
  window.removeEventListener('error', () => {});
  const add = window.addEventListener.bind(window);
  const remove = window.removeEventListener.bind(window);
  window.addEventListener = ((...args: Parameters<typeof add>) => {
    if (args[0] === 'error') errorListeners.add(args[1]);
    return add(...args);
  }) as typeof add;
  window.removeEventListener = ((...args: Parameters<typeof remove>) => {
    if (args[0] === 'error') errorListeners.delete(args[1]);
    return remove(...args);
  }) as typeof remove;
}
