// Contextual help: controls show a title and a text in the Guide while hovered or focused.
import { useSyncExternalStore } from 'react';

export interface HelpText {
  title: string;
  description: string;
}

let current: HelpText | null = null;
let lastTouch = -Infinity;
let showOnTouch = false;
const listeners = new Set<() => void>();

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

function emit() {
  for (const l of listeners) l();
}

export function setShowHelpOnTouch(on: boolean): void {
  showOnTouch = on;
}

export function showHelp(title: string, description: string): void {
  // A hover synthesised from a touch would flash help the user did not ask for.
  if (!showOnTouch && performance.now() - lastTouch < TOUCH_QUIET_MS) return;
  if (current && current.title === title && current.description === description) return;
  current = { title, description };
  emit();
}

export function clearHelp(): void {
  if (current === null) return;
  current = null;
  emit();
}

export function currentHelp(): HelpText | null {
  return current;
}

export function subscribeHelp(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function useCurrentHelp(): HelpText | null {
  return useSyncExternalStore(subscribeHelp, currentHelp, currentHelp);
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
