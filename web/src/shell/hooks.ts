// React bindings for the shell's plain registries.
import { useSyncExternalStore } from 'react';
import { sizeClass, subscribeSizeClass, type SizeClass } from '../platform/sizeClass';
import { BETA_EVENT, isBetaMode } from './betaMode';

export function useSizeClass(): SizeClass {
  return useSyncExternalStore(subscribeSizeClass, sizeClass);
}

export function useBetaMode(): boolean {
  return useSyncExternalStore((l) => {
    window.addEventListener(BETA_EVENT, l);
    return () => window.removeEventListener(BETA_EVENT, l);
  }, isBetaMode);
}
