// The nine themes. Each gives its base colours per scheme; the design tokens are built from them
// and the contrast guard (contrastGuard.ts) derives the text and fill colours.
import { DEFAULT_THEME } from '@mantine/core';
import { mix, paletteFrom, withAlpha } from './color';

export type Scheme = 'light' | 'dark';
export type SchemeMode = 'auto' | Scheme;

export interface SchemeColors {
  body: string;
  bg: [string, string, string, string, string, string];
  surface: string;
  elevated: string;
  input: string;
  raised: string;
  border: string;
  textPrimary: string;
  textSecondary: string;
  textMuted: string;
  primary: string;
  primaryLight: string;
  primaryDark: string;
  secondary: string;
  success: string;
  warning: string;
  error: string;
  info: string;
  playhead: string;
  markerIn: string;
  markerOut: string;
  loop: string;
  selection: string;
  /** Background colours the theme's own component styles give (paper, card, modal, menu …). */
  componentBackgrounds?: string[];
  /** Theme-specific tokens for this scheme. */
  extra?: Record<string, string>;
}

export interface ThemeDefinition {
  metadata: {
    id: string;
    name: string;
    description: string;
    author: 'Vantorel';
    colorScheme: SchemeMode;
    swatchColors: [string, string, string, string];
  };
  primaryColor: string;
  palettes: Record<string, string[]>;
  primaryShade: { light: number; dark: number };
  white: string;
  black: string;
  fontFamily?: string;
  fontFamilyMonospace?: string;
  headings?: { fontFamily?: string; fontWeight?: string };
  radius: 'xs' | 'sm' | 'md' | 'lg' | '0';
  other?: {
    stateFills?: Partial<Record<Scheme, Record<string, string>>>;
  };
  schemes: Partial<Record<Scheme, SchemeColors>>;
  /** Tokens common to both schemes. */
  common?: Record<string, string>;
}

/** The component library's standard palettes, which every theme carries. */
export const STANDARD_PALETTES: Record<string, string[]> = Object.fromEntries(
  Object.entries(DEFAULT_THEME.colors).map(([k, v]) => [k, [...v]]),
);

const CYAN = [
  '#ecfeff',
  '#cffafe',
  '#a5f3fc',
  '#67e8f9',
  '#22d3ee',
  '#06b6d4',
  '#0891b2',
  '#0e7490',
  '#155e75',
  '#164e63',
];

function dark(
  c: Omit<
    SchemeColors,
    | 'bg'
    | 'surface'
    | 'elevated'
    | 'input'
    | 'raised'
    | 'primaryLight'
    | 'primaryDark'
    | 'selection'
  > & {
    bg?: SchemeColors['bg'];
    selection?: string;
  },
): SchemeColors {
  const bg = c.bg ?? [
    mix('#000000', c.body, 0.25),
    c.body,
    mix('#ffffff', c.body, 0.04),
    mix('#ffffff', c.body, 0.08),
    mix('#ffffff', c.body, 0.12),
    mix('#ffffff', c.body, 0.17),
  ];
  return {
    ...c,
    bg,
    surface: bg[2],
    elevated: bg[3],
    input: bg[2],
    raised: bg[3],
    primaryLight: mix('#ffffff', c.primary, 0.2),
    primaryDark: mix('#000000', c.primary, 0.2),
    selection: c.selection ?? withAlpha(c.primary, 0.35),
  };
}

function light(
  c: Omit<
    SchemeColors,
    | 'bg'
    | 'surface'
    | 'elevated'
    | 'input'
    | 'raised'
    | 'primaryLight'
    | 'primaryDark'
    | 'selection'
  > & {
    bg?: SchemeColors['bg'];
    selection?: string;
  },
): SchemeColors {
  const bg = c.bg ?? [
    '#ffffff',
    c.body,
    mix('#000000', c.body, 0.03),
    mix('#000000', c.body, 0.06),
    mix('#000000', c.body, 0.1),
    mix('#000000', c.body, 0.14),
  ];
  return {
    ...c,
    bg,
    surface: '#ffffff',
    elevated: '#ffffff',
    input: '#ffffff',
    raised: bg[2],
    primaryLight: mix('#ffffff', c.primary, 0.25),
    primaryDark: mix('#000000', c.primary, 0.2),
    selection: c.selection ?? withAlpha(c.primary, 0.25),
  };
}

const sans = (f: string) => `${f}, 'Open Sans', sans-serif`;

export const THEMES: ThemeDefinition[] = [
  {
    metadata: {
      id: 'default',
      name: 'Default',
      description: 'The original Vantorel theme: clean, technical, reliable.',
      author: 'Vantorel',
      colorScheme: 'auto',
      swatchColors: ['#0e7490', '#0F1419', '#F1F5F9', '#22C55E'],
    },
    primaryColor: 'kestrin',
    palettes: { kestrin: CYAN },
    primaryShade: { light: 7, dark: 6 },
    white: '#ffffff',
    black: '#0F1419',
    radius: 'sm',
    schemes: {
      light: light({
        body: '#F8FAFC',
        border: '#CBD5E1',
        textPrimary: '#0F1419',
        textSecondary: '#334155',
        textMuted: '#5B6675',
        primary: '#0e7490',
        secondary: '#475569',
        success: '#22C55E',
        warning: '#EAB308',
        error: '#EF4444',
        info: '#0e7490',
        playhead: '#C026D3',
        markerIn: '#15803D',
        markerOut: '#DC2626',
        loop: '#1971C2',
      }),
      dark: dark({
        body: '#0F1419',
        border: '#2A3441',
        textPrimary: '#F1F5F9',
        textSecondary: '#CBD5E1',
        textMuted: '#94A3B8',
        primary: '#0891B2',
        secondary: '#64748B',
        success: '#22C55E',
        warning: '#EAB308',
        error: '#EF4444',
        info: '#22D3EE',
        playhead: '#E879F9',
        markerIn: '#22C55E',
        markerOut: '#EF4444',
        loop: '#228BE6',
      }),
    },
  },
  {
    metadata: {
      id: 'phosphor',
      name: 'Phosphor',
      description: 'CRT green-phosphor terminal aesthetic. Dark, sharp, monospaced.',
      author: 'Vantorel',
      colorScheme: 'dark',
      swatchColors: ['#0a0c0a', '#1abf49', '#33ff66', '#c1c8c3'],
    },
    primaryColor: 'phosphor',
    palettes: { phosphor: paletteFrom('#1abf49') },
    primaryShade: { light: 7, dark: 6 },
    white: '#e8ffe8',
    black: '#0a0c0a',
    fontFamily: "'JetBrains Mono', 'Fira Code', monospace",
    fontFamilyMonospace: "'JetBrains Mono', 'Fira Code', monospace",
    headings: { fontFamily: "'JetBrains Mono', monospace", fontWeight: '700' },
    radius: '0',
    schemes: {
      dark: dark({
        body: '#0a0c0a',
        border: '#1d3a24',
        textPrimary: '#c1c8c3',
        textSecondary: '#9fb5a6',
        textMuted: '#7d9485',
        primary: '#1abf49',
        secondary: '#33ff66',
        success: '#33ff66',
        warning: '#d4e157',
        error: '#ff5f56',
        info: '#4dd0e1',
        playhead: '#33ff66',
        markerIn: '#33ff66',
        markerOut: '#ff5f56',
        loop: '#4dd0e1',
        selection: withAlpha('#33ff66', 0.3),
        extra: { 'glow-subtle': '0 0 6px rgba(51, 255, 102, 0.35)' },
      }),
    },
  },
  {
    metadata: {
      id: 'tape-hiss',
      name: 'Tape Hiss',
      description:
        'Warm analogue aesthetic inspired by reel-to-reel tape machines, vintage VU meters and 1970s studio gear.',
      author: 'Vantorel',
      colorScheme: 'light',
      swatchColors: ['#FAF6F1', '#A2632B', '#8A8077', '#C0482A'],
    },
    primaryColor: 'tape',
    palettes: { tape: paletteFrom('#A2632B') },
    primaryShade: { light: 6, dark: 5 },
    white: '#FFFDF9',
    black: '#2A211A',
    fontFamily: sans("'DM Sans Variable', 'DM Sans', 'Segoe UI'"),
    fontFamilyMonospace: "'IBM Plex Mono', 'Fira Mono', monospace",
    headings: { fontFamily: "'Bitter Variable', Bitter, Georgia, serif", fontWeight: '600' },
    radius: 'md',
    schemes: {
      light: light({
        body: '#FAF6F1',
        border: '#D9CFC3',
        textPrimary: '#2A211A',
        textSecondary: '#4F4339',
        textMuted: '#6E6258',
        primary: '#A2632B',
        secondary: '#8A8077',
        success: '#4E7D3A',
        warning: '#C98A1B',
        error: '#C0482A',
        info: '#3E6E8E',
        playhead: '#C0482A',
        markerIn: '#4E7D3A',
        markerOut: '#C0482A',
        loop: '#3E6E8E',
        extra: {
          'color-vu-amber': '#E0A030',
          'color-vu-green': '#6A9A3A',
          'color-vu-red': '#C0482A',
          cream: '#FAF6F1',
        },
      }),
    },
  },
  {
    metadata: {
      id: 'neon-rack',
      name: 'Neon Rack',
      description:
        'High-energy dark theme with electric neon accents. Inspired by LED displays, Eurorack modules at night and Tokyo electronics.',
      author: 'Vantorel',
      colorScheme: 'dark',
      swatchColors: ['#00E5FF', '#FF00E5', '#E5FF00', '#0A0A14'],
    },
    primaryColor: 'neon',
    palettes: { neon: paletteFrom('#00B8CC') },
    primaryShade: { light: 7, dark: 6 },
    white: '#F5F7FF',
    black: '#0A0A14',
    fontFamily: sans("'Space Grotesk Variable', 'Space Grotesk', Inter"),
    fontFamilyMonospace: "'JetBrains Mono', 'Fira Code', monospace",
    headings: { fontFamily: "'Space Grotesk Variable', 'Space Grotesk'", fontWeight: '700' },
    radius: 'sm',
    schemes: {
      dark: dark({
        body: '#0A0A14',
        border: '#25254A',
        textPrimary: '#EDEDFF',
        textSecondary: '#C4C4E8',
        textMuted: '#9090B8',
        primary: '#00B8CC',
        secondary: '#FF00E5',
        success: '#39FF88',
        warning: '#E5FF00',
        error: '#FF3D6E',
        info: '#00E5FF',
        playhead: '#FF00E5',
        markerIn: '#39FF88',
        markerOut: '#FF3D6E',
        loop: '#00E5FF',
        extra: {
          'neon-cyan': '#00E5FF',
          'neon-magenta': '#FF00E5',
          'neon-yellow': '#E5FF00',
          'glow-cyan': '0 0 8px rgba(0, 229, 255, 0.45)',
          'glow-cyan-strong': '0 0 14px rgba(0, 229, 255, 0.7)',
          'glow-magenta': '0 0 8px rgba(255, 0, 229, 0.45)',
        },
      }),
    },
  },
  {
    metadata: {
      id: 'studio-daylight',
      name: 'Studio Daylight',
      description:
        'A warm, light theme inspired by professional recording studios: clean lines, natural materials and calm focus.',
      author: 'Vantorel',
      colorScheme: 'light',
      swatchColors: ['#FAFAF8', '#1A6B5C', '#D5D2CB', '#059669'],
    },
    primaryColor: 'studio',
    palettes: { studio: paletteFrom('#1A6B5C') },
    primaryShade: { light: 6, dark: 5 },
    white: '#ffffff',
    black: '#1C1B18',
    fontFamily: sans("'Plus Jakarta Sans Variable', 'Plus Jakarta Sans', 'Segoe UI'"),
    fontFamilyMonospace: "'JetBrains Mono', monospace",
    headings: {
      fontFamily: "'Plus Jakarta Sans Variable', 'Plus Jakarta Sans'",
      fontWeight: '700',
    },
    radius: 'sm',
    schemes: {
      light: light({
        body: '#FAFAF8',
        border: '#D5D2CB',
        textPrimary: '#1C1B18',
        textSecondary: '#45433D',
        textMuted: '#66635B',
        primary: '#1A6B5C',
        secondary: '#8C877C',
        success: '#059669',
        warning: '#D97706',
        error: '#DC2626',
        info: '#2563EB',
        playhead: '#9333EA',
        markerIn: '#047857',
        markerOut: '#DC2626',
        loop: '#2563EB',
      }),
    },
  },
  {
    metadata: {
      id: 'mono',
      name: 'Mono',
      description: 'Brutalist monochrome. No colour, no distraction. Just the work.',
      author: 'Vantorel',
      colorScheme: 'auto',
      swatchColors: ['#0C0C0C', '#FAFAFA', '#8A8A8A', '#FFFFFF'],
    },
    primaryColor: 'mono',
    palettes: { mono: paletteFrom('#3A3A3A') },
    primaryShade: { light: 8, dark: 2 },
    white: '#FFFFFF',
    black: '#0C0C0C',
    fontFamily: sans("'Manrope Variable', Manrope, system-ui"),
    fontFamilyMonospace: "'JetBrains Mono', 'Fira Code', monospace",
    headings: { fontFamily: "'Manrope Variable', Manrope", fontWeight: '700' },
    radius: '0',
    other: { stateFills: { light: { mono: '#0C0C0C' }, dark: { mono: '#FAFAFA' } } },
    schemes: {
      light: light({
        body: '#FAFAFA',
        border: '#C8C8C8',
        textPrimary: '#0C0C0C',
        textSecondary: '#333333',
        textMuted: '#5E5E5E',
        primary: '#0C0C0C',
        secondary: '#8A8A8A',
        success: '#2F7D32',
        warning: '#B7791F',
        error: '#C62828',
        info: '#333333',
        playhead: '#0C0C0C',
        markerIn: '#2F7D32',
        markerOut: '#C62828',
        loop: '#555555',
      }),
      dark: dark({
        body: '#0C0C0C',
        border: '#333333',
        textPrimary: '#FAFAFA',
        textSecondary: '#D0D0D0',
        textMuted: '#A0A0A0',
        primary: '#FAFAFA',
        secondary: '#8A8A8A',
        success: '#66BB6A',
        warning: '#FBC02D',
        error: '#EF5350',
        info: '#E0E0E0',
        playhead: '#FFFFFF',
        markerIn: '#66BB6A',
        markerOut: '#EF5350',
        loop: '#BDBDBD',
      }),
    },
  },
  {
    metadata: {
      id: 'oxide',
      name: 'Oxide',
      description:
        'Industrial oxidised-metal aesthetic. Warm charcoal, burnt orange, raw hardware.',
      author: 'Vantorel',
      colorScheme: 'dark',
      swatchColors: ['#1A1816', '#C45A2C', '#5A8C6F', '#E8E0D8'],
    },
    primaryColor: 'oxide',
    palettes: { oxide: paletteFrom('#C45A2C') },
    primaryShade: { light: 7, dark: 6 },
    white: '#F4EEE8',
    black: '#1A1816',
    fontFamily: sans("'IBM Plex Sans', 'Segoe UI'"),
    fontFamilyMonospace: "'IBM Plex Mono', monospace",
    headings: { fontFamily: "'IBM Plex Sans'", fontWeight: '700' },
    radius: 'xs',
    schemes: {
      dark: dark({
        body: '#1A1816',
        border: '#3A3430',
        textPrimary: '#E8E0D8',
        textSecondary: '#C9BFB5',
        textMuted: '#A0958B',
        primary: '#C45A2C',
        secondary: '#5A8C6F',
        success: '#6FAF8A',
        warning: '#E0A040',
        error: '#E5533D',
        info: '#7FA7C4',
        playhead: '#E07A3C',
        markerIn: '#6FAF8A',
        markerOut: '#E5533D',
        loop: '#7FA7C4',
      }),
    },
  },
  {
    metadata: {
      id: 'vapor',
      name: 'Vapor',
      description:
        'Vaporwave-inspired dark theme with hot pink and teal accents. Dreamy, nostalgic, surprisingly usable.',
      author: 'Vantorel',
      colorScheme: 'dark',
      swatchColors: ['#E84393', '#00CEC9', '#A29BFE', '#12081F'],
    },
    primaryColor: 'vapor',
    palettes: { vapor: paletteFrom('#E84393') },
    primaryShade: { light: 7, dark: 6 },
    white: '#FFF5FB',
    black: '#12081F',
    fontFamily: sans("'Outfit Variable', Outfit, 'Segoe UI'"),
    fontFamilyMonospace: "'JetBrains Mono', 'Fira Code', monospace",
    headings: { fontFamily: "'Outfit Variable', Outfit", fontWeight: '600' },
    radius: 'sm',
    schemes: {
      dark: dark({
        body: '#12081F',
        border: '#3A2552',
        textPrimary: '#F3E9FF',
        textSecondary: '#D6C6EE',
        textMuted: '#AB98C8',
        primary: '#E84393',
        secondary: '#00CEC9',
        success: '#00CEC9',
        warning: '#FDCB6E',
        error: '#FF6B81',
        info: '#A29BFE',
        playhead: '#00CEC9',
        markerIn: '#00CEC9',
        markerOut: '#FF6B81',
        loop: '#A29BFE',
      }),
    },
  },
  {
    metadata: {
      id: 'parchment',
      name: 'Parchment',
      description:
        'Manuscript-inspired theme with aged paper warmth, deep ink-blue accents and serif headings. Scholarly, artisanal, unhurried.',
      author: 'Vantorel',
      colorScheme: 'light',
      swatchColors: ['#F5F0E8', '#2B4570', '#6B4C3B', '#AA9C8A'],
    },
    primaryColor: 'ink',
    palettes: { ink: paletteFrom('#2B4570') },
    primaryShade: { light: 6, dark: 5 },
    white: '#FFFCF6',
    black: '#231C15',
    fontFamily: sans("'Source Sans 3 Variable', 'Source Sans 3', 'Segoe UI'"),
    fontFamilyMonospace: "'Source Code Pro Variable', 'Source Code Pro', 'Fira Mono', monospace",
    headings: { fontFamily: "'Libre Baskerville', Georgia, serif", fontWeight: '700' },
    radius: 'sm',
    schemes: {
      light: light({
        body: '#F5F0E8',
        border: '#D6CBBA',
        textPrimary: '#231C15',
        textSecondary: '#4A3E33',
        textMuted: '#6B5F52',
        primary: '#2B4570',
        secondary: '#6B4C3B',
        success: '#3F7A4A',
        warning: '#B7822B',
        error: '#A63A2B',
        info: '#2B4570',
        playhead: '#8A3B6B',
        markerIn: '#3F7A4A',
        markerOut: '#A63A2B',
        loop: '#2B4570',
        extra: { 'color-ink': '#2B4570', 'color-sepia': '#6B4C3B' },
      }),
    },
  },
];

export function themeById(id: string | null | undefined): ThemeDefinition {
  return THEMES.find((t) => t.metadata.id === id) ?? THEMES[0];
}

/** The schemes a theme shows. */
export function themeSchemes(t: ThemeDefinition): Scheme[] {
  return t.metadata.colorScheme === 'auto' ? ['light', 'dark'] : [t.metadata.colorScheme];
}

export function bodyClass(t: ThemeDefinition): string | null {
  return t.metadata.id === 'default' ? null : `theme-${t.metadata.id}`;
}

/** The design tokens of one scheme, before the contrast guard adds its own. */
export function baseTokens(t: ThemeDefinition, scheme: Scheme): Record<string, string> {
  const c = t.schemes[scheme] ?? t.schemes[t.metadata.colorScheme as Scheme]!;
  const radius = t.radius === '0' ? '0px' : `var(--mantine-radius-${t.radius})`;
  return {
    primary: c.primary,
    'primary-light': c.primaryLight,
    'primary-dark': c.primaryDark,
    'primary-hover': scheme === 'light' ? c.primaryDark : c.primaryLight,
    'primary-glow': withAlpha(c.primary, 0.35),
    'primary-text': c.primary,
    secondary: c.secondary,
    success: c.success,
    warning: c.warning,
    error: c.error,
    info: c.info,
    'bg-0': c.bg[0],
    'bg-1': c.bg[1],
    'bg-2': c.bg[2],
    'bg-3': c.bg[3],
    'bg-4': c.bg[4],
    'bg-5': c.bg[5],
    'bg-body': c.body,
    'bg-surface': c.surface,
    'bg-elevated': c.elevated,
    'bg-input': c.input,
    'surface-raised': c.raised,
    'menu-item-hover': c.bg[3],
    border: c.border,
    'border-focus': c.primary,
    selection: c.selection,
    'scrollbar-track': c.bg[1],
    'scrollbar-thumb': c.bg[4],
    'scrollbar-thumb-hover': c.bg[5],
    'text-primary': c.textPrimary,
    'text-secondary': c.textSecondary,
    'text-muted': c.textMuted,
    'focus-ring': `0 0 0 2px ${withAlpha(c.primary, 0.6)}`,
    'focus-ring-on-accent': `0 0 0 2px ${c.textPrimary}`,
    'accent-focus': c.primary,
    'accent-active': c.primary,
    'accent-cyan': '#22D3EE',
    'accent-green': c.success,
    'accent-lavender': '#A78BFA',
    'accent-magenta': '#E879F9',
    'accent-red': c.error,
    'accent-yellow': c.warning,
    'color-accent-subtle': withAlpha(c.primary, 0.12),
    'group-a': '#4C6EF5',
    'group-b': '#51CF66',
    'group-c': '#FF922B',
    'group-d': '#9775FA',
    'pad-bg': c.bg[2],
    'pad-border': c.border,
    'pad-highlight': c.primary,
    'scene-highlight': withAlpha(c.primary, 0.2),
    'badge-sample': '#4C6EF5',
    'badge-loop': '#51CF66',
    'badge-synth': '#9775FA',
    playhead: c.playhead,
    'playhead-scrubber': c.playhead,
    'playhead-scrubber-end': withAlpha(c.playhead, 0.4),
    'marker-in': c.markerIn,
    'marker-out': c.markerOut,
    'marker-loop-start': c.loop,
    'marker-loop-end': c.loop,
    'marker-fade': c.warning,
    'marker-playback': c.playhead,
    'waveform-bg': c.bg[0],
    'waveform-bg-dim': c.bg[2],
    'key-zone-white': scheme === 'light' ? '#ffffff' : '#e9ecef',
    'key-zone-black': scheme === 'light' ? '#1c1c1c' : '#111111',
    'key-root-white': c.primaryLight,
    'key-root-black': c.primaryDark,
    'segment-selected': c.primary,
    'segment-track': c.bg[3],
    'tab-idle-color': c.textMuted,
    'toast-edge': c.border,
    'disabled-button-edge-mix': '30%',
    radius,
    'radius-default': radius,
    'radius-pill': t.radius === '0' ? '0px' : '999px',
    'shadow-sm': '0 1px 2px rgba(0, 0, 0, 0.2)',
    'shadow-md': '0 4px 12px rgba(0, 0, 0, 0.25)',
    'shadow-lg': '0 12px 32px rgba(0, 0, 0, 0.35)',
    'transition-speed': '150ms',
    'transition-glow': 'box-shadow 150ms ease',
    'font-body': t.fontFamily ?? 'var(--mantine-font-family)',
    'font-heading': t.headings?.fontFamily ?? t.fontFamily ?? 'var(--mantine-font-family)',
    'font-mono': t.fontFamilyMonospace ?? 'var(--mantine-font-family-monospace)',
    ...(t.common ?? {}),
    ...(c.extra ?? {}),
  };
}

/** Every palette a theme carries: the standard ones and its own. */
export function themePalettes(t: ThemeDefinition): Record<string, string[]> {
  return { ...STANDARD_PALETTES, ...t.palettes };
}
