// Contextual help: controls show a title and a text in the Guide while hovered or focused.
import { useValue } from './useValue';
import { valueStore } from './valueStore';

export interface HelpText {
  title: string;
  description: string;
}

const current = valueStore<HelpText | null>(null);
let lastTouch = -Infinity;
let showOnTouch = false;

const TOUCH_QUIET_MS = 800;

if (typeof window !== 'undefined') {
  window.addEventListener(
    'pointerdown',
    (e) => {
      if (e.pointerType === 'touch' || e.pointerType === 'pen') lastTouch = performance.now();
    },
    { capture: true, passive: true },
  );
}

export function setShowHelpOnTouch(on: boolean): void {
  showOnTouch = on;
}

export function showHelp(title: string, description: string): void {
  // A hover synthesised from a touch would flash help the user did not ask for.
  if (!showOnTouch && performance.now() - lastTouch < TOUCH_QUIET_MS) return;
  const shown = current.get();
  if (shown && shown.title === title && shown.description === description) return;
  current.set({ title, description });
}

export function clearHelp(): void {
  current.set(null);
}

export function currentHelp(): HelpText | null {
  return current.get();
}

export function subscribeHelp(l: () => void): () => void {
  return current.subscribe(l);
}

export function useCurrentHelp(): HelpText | null {
  return useValue(current);
}

/** Props that show help on hover and focus and clear it on leave and blur. */
export function helpProps(title: string, description: string) {
  return {
    onMouseEnter: () => showHelp(title, description),
    onFocus: () => showHelp(title, description),
    onMouseLeave: clearHelp,
    onBlur: clearHelp,
  };
}

export function useContextualHelp() {
  return { showHelp, clearHelp };
}
