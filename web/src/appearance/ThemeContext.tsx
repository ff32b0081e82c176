// The selected theme and the appearance around it: Mantine's theme model built from the theme
// definition, the `--kn-` tokens, the colour-vision mode, font scale and reduced motion.
import {
  MantineProvider,
  createTheme,
  localStorageColorSchemeManager,
  type CSSVariablesResolver,
  type MantineColorsTuple,
} from '@mantine/core';
import { useReducedMotion } from '@mantine/hooks';
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from 'react';
import { readLocal, writeLocal } from '../platform/localStore';
import { accessibility } from './accessibility';
import { prepareTheme } from './contrastGuard';
import { THEMES, bodyClass, themeById, type ThemeDefinition } from './themes';

export const THEME_KEY = 'kestrin_theme';
export const COLOR_SCHEME_KEY = 'kestrin_color_scheme';

export const colorSchemeManager = localStorageColorSchemeManager({ key: COLOR_SCHEME_KEY });

interface ThemeContextValue {
  activeTheme: ThemeDefinition;
  setThemeId: (id: string) => void;
  availableThemes: ThemeDefinition[];
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

export function useTheme(): ThemeContextValue {
  const v = useContext(ThemeContext);
  if (!v) throw new Error('useTheme must be used within ThemeContextProvider');
  return v;
}

function readThemeId(key: string, fallback: string): string {
  return readLocal(key) ?? fallback;
}

const FONT_SIZES = { xs: 0.75, sm: 0.875, md: 1, lg: 1.125, xl: 1.25 };
const HEADING_SIZES = { h1: 2.125, h2: 1.625, h3: 1.375, h4: 1.125, h5: 1, h6: 0.875 };

export function buildMantineTheme(t: ThemeDefinition, fontScale: number, reduceMotion: boolean) {
  const scaled = <T extends Record<string, number>>(m: T) =>
    Object.fromEntries(
      Object.entries(m).map(([k, v]) => [k, `calc(${v}rem * ${fontScale})`]),
    ) as Record<keyof T, string>;
  const colors: Record<string, MantineColorsTuple> = {};
  for (const [name, shades] of Object.entries(t.palettes))
    colors[name] = shades as unknown as MantineColorsTuple;
  const pill = t.radius === '0' ? 0 : 'xl';
  return createTheme({
    colors,
    primaryColor: t.primaryColor,
    primaryShade: { light: t.primaryShade.light, dark: t.primaryShade.dark } as never,
    white: t.white,
    black: t.black,
    fontFamily: t.fontFamily,
    fontFamilyMonospace: t.fontFamilyMonospace,
    defaultRadius: t.radius === '0' ? 0 : t.radius,
    respectReducedMotion: reduceMotion,
    fontSizes: scaled(FONT_SIZES),
    headings: {
      fontFamily: t.headings?.fontFamily,
      fontWeight: t.headings?.fontWeight,
      sizes: Object.fromEntries(
        Object.entries(scaled(HEADING_SIZES)).map(([k, v]) => [k, { fontSize: v }]),
      ),
    },
    components: Object.fromEntries(
      ['Button', 'ActionIcon', 'CloseButton', 'Chip', 'SegmentedControl', 'Badge'].map((c) => [
        c,
        { defaultProps: { radius: pill } },
      ]),
    ),
  });
}

export function cssResolver(
  t: ThemeDefinition,
  mode: Parameters<typeof prepareTheme>[1],
  fontScale: number,
): CSSVariablesResolver {
  const prepared = prepareTheme(t, mode);
  const tokens = (s: 'light' | 'dark') => {
    const p = prepared[s];
    const out: Record<string, string> = { ...p.mantine };
    for (const [k, v] of Object.entries(p.tokens)) out[`--kn-${k}`] = v;
    out['--mantine-color-body'] = p.tokens['bg-body'];
    out['--mantine-color-text'] = p.tokens['text-primary'];
    out['--mantine-color-dimmed'] = p.tokens['text-muted'];
    out['--mantine-color-default-border'] = p.tokens.border;
    return out;
  };
  return () => ({
    variables: { '--kn-font-scale': String(fontScale) },
    light: tokens('light'),
    dark: tokens('dark'),
  });
}

function applyBodyClass(t: ThemeDefinition) {
  try {
    const cls = bodyClass(t);
    for (const c of [...document.body.classList])
      if (c.startsWith('theme-') && c !== cls) document.body.classList.remove(c);
    if (cls) document.body.classList.add(cls);
  } catch {
    // No document body yet: the class is applied again when the theme next changes.
  }
}

export function ThemeContextProvider({
  storageKey = THEME_KEY,
  defaultThemeId = 'default',
  children,
}: {
  storageKey?: string;
  defaultThemeId?: string;
  children: ReactNode;
}) {
  const [themeId, setId] = useState(() => readThemeId(storageKey, defaultThemeId));
  const activeTheme = themeById(themeId);
  const settings = useSyncExternalStore(accessibility.subscribe, accessibility.getSnapshot);
  const systemReduced = useReducedMotion() ?? false;
  const reduceMotion = systemReduced || settings.reduceMotion === 'on';

  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === storageKey || e.key === null) setId(readThemeId(storageKey, defaultThemeId));
    };
    const onA11y = () => accessibility.refresh();
    window.addEventListener('storage', onStorage);
    window.addEventListener('accessibility-settings-changed', onA11y);
    return () => {
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('accessibility-settings-changed', onA11y);
    };
  }, [storageKey, defaultThemeId]);

  useEffect(() => applyBodyClass(activeTheme), [activeTheme]);

  const setThemeId = useCallback(
    (id: string) => {
      const next = themeById(id).metadata.id;
      // A refused write still holds the choice for this page.
      writeLocal(storageKey, next);
      setId(next);
      window.dispatchEvent(new CustomEvent('theme-changed', { detail: next }));
    },
    [storageKey],
  );

  const mantineTheme = useMemo(
    () => buildMantineTheme(activeTheme, settings.fontScale, reduceMotion),
    [activeTheme, settings.fontScale, reduceMotion],
  );
  const resolver = useMemo(
    () => cssResolver(activeTheme, settings.colorblindMode, settings.fontScale),
    [activeTheme, settings.colorblindMode, settings.fontScale],
  );
  const fixed = activeTheme.metadata.colorScheme;
  const value = useMemo(
    () => ({ activeTheme, setThemeId, availableThemes: THEMES }),
    [activeTheme, setThemeId],
  );

  return (
    <ThemeContext.Provider value={value}>
      <MantineProvider
        theme={mantineTheme}
        cssVariablesResolver={resolver}
        colorSchemeManager={colorSchemeManager}
        defaultColorScheme="auto"
        forceColorScheme={fixed === 'auto' ? undefined : fixed}
      >
        {children}
      </MantineProvider>
    </ThemeContext.Provider>
  );
}
