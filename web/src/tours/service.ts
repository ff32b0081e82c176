// The page's one tour controller, over the document, the preferences store and the frame.
import { track } from '../platform/analytics';
import { AppModalHolds } from '../platform/frame/appModalHolds';
import { log } from '../platform/log';
import { isTourFlagSet, setTourFlag } from '../platform/preferences';
import { createTourController, type TourController } from './controller';
import { targetElement } from './definitions';
import { coarsePointer } from '../platform/pointer';

export const TOUR_ACTION_EVENT = 'ks:tour-action';
export const TOUR_PROGRESS_EVENT = 'ks:tour-progress';

/** What the frame fills in once it is up. */
export const tourHost = {
  path: (): string => window.location.hash.replace(/^#/, '').split('?')[0] || '/',
  navigate: (_path: string): void => {},
  autoOffersHeld: (): boolean => false,
  phone: (): boolean => false,
  realConnected: (): boolean => false,
  setDemo: (_on: boolean): void => {},
};

function visible(el: HTMLElement): boolean {
  const r = el.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return false;
  return r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth;
}

let controller: TourController | null = null;

export function tours(): TourController {
  controller ??= createTourController({
    path: () => tourHost.path(),
    navigate: (p) => tourHost.navigate(p),
    hasTarget: (t) => targetElement(t) !== null,
    targetVisible: (t) => {
      const el = targetElement(t);
      if (!el) return false;
      if (!visible(el)) el.scrollIntoView({ block: 'center' });
      return visible(el);
    },
    appModalHeld: () => !AppModalHolds.empty,
    autoOffersHeld: () => tourHost.autoOffersHeld(),
    phone: () => tourHost.phone(),
    touch: coarsePointer,
    realConnected: () => tourHost.realConnected(),
    setDemo: (on) => tourHost.setDemo(on),
    fireAction: (action) =>
      window.dispatchEvent(new CustomEvent(TOUR_ACTION_EVENT, { detail: { action } })),
    progress: () => window.dispatchEvent(new Event(TOUR_PROGRESS_EVENT)),
    isFlagSet: isTourFlagSet,
    setFlag: setTourFlag,
    track,
    warn: (m) => log('warn', m),
  });
  return controller;
}

/** Calls `handler` with each tour action's name; returns the way to stop listening. */
export function onTourAction(handler: (action: string) => void): () => void {
  const listener = (e: Event) => {
    const action = (e as CustomEvent<{ action?: unknown }>).detail?.action;
    if (typeof action === 'string') handler(action);
  };
  window.addEventListener(TOUR_ACTION_EVENT, listener);
  return () => window.removeEventListener(TOUR_ACTION_EVENT, listener);
}
