// Colour-vision modes: each replaces the status colours (with its own values in the dark scheme).
import type { Scheme } from './themes';

export type ColorVisionMode =
  'default' | 'protanopia' | 'deuteranopia' | 'tritanopia' | 'high-contrast';

interface StatusSet {
  success: string;
  warning: string;
  error: string;
  info: string;
}

export interface ColorVisionDefinition {
  id: ColorVisionMode;
  label: string;
  description: string;
  light?: StatusSet;
  dark?: StatusSet;
}

export const COLOR_VISION_MODES: ColorVisionDefinition[] = [
  { id: 'default', label: 'Default', description: 'No colour adjustments' },
  {
    id: 'protanopia',
    label: 'Protanopia (Red-Blind)',
    description: 'Blue and yellow distinction for red colour vision deficiency',
    light: { success: '#0e7490', warning: '#a16207', error: '#7c2d12', info: '#1d4ed8' },
    dark: { success: '#0891b2', warning: '#facc15', error: '#ea580c', info: '#3b82f6' },
  },
  {
    id: 'deuteranopia',
    label: 'Deuteranopia (Green-Blind)',
    description: 'Blue and orange distinction for green colour vision deficiency',
    light: { success: '#0e7490', warning: '#a16207', error: '#9f1239', info: '#1d4ed8' },
    dark: { success: '#0891b2', warning: '#ca8a04', error: '#e11d48', info: '#60a5fa' },
  },
  {
    id: 'tritanopia',
    label: 'Tritanopia (Blue-Blind)',
    description: 'Red and cyan distinction for blue colour vision deficiency',
    light: { success: '#0e7490', warning: '#a16207', error: '#db2777', info: '#9333ea' },
    dark: { success: '#06b6d4', warning: '#facc15', error: '#ec4899', info: '#8b5cf6' },
  },
  {
    id: 'high-contrast',
    label: 'High Contrast',
    description: 'Maximum contrast and saturation for low vision',
    light: { success: '#15803d', warning: '#a16207', error: '#dc2626', info: '#0000ff' },
    dark: { success: '#16a34a', warning: '#ca8a04', error: '#dc2626', info: '#3b82f6' },
  },
];

export function colorVisionMode(id: string | null | undefined): ColorVisionDefinition | null {
  return COLOR_VISION_MODES.find((m) => m.id === id) ?? null;
}

/** The status colours a mode puts in place for a scheme, or null for no change. */
export function statusOverrides(mode: ColorVisionMode, scheme: Scheme): StatusSet | null {
  const m = colorVisionMode(mode);
  if (!m || !m.light) return null;
  return scheme === 'dark' ? (m.dark ?? m.light) : m.light;
}
