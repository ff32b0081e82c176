// The application frame: navigation in its adaptive form, the header, the Guide, the page body
// with scroll memory, the global keys, and the tasks that run once the frame is up.
import { Box, useComputedColorScheme, useMantineColorScheme } from '@mantine/core';
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from 'react';
import { useLocation, useNavigate } from 'react-router-dom';
import { useTheme } from '../appearance/ThemeContext';
import { isNativeShell } from '../platform/bridge';
import { flowRuns } from '../platform/automation';
import { isMacLike } from '../platform/appInfo';
import { NavigationGuard } from '../platform/frame/navigationGuard';
import { readLocal, writeLocal } from '../platform/localStore';
import { log } from '../platform/log';
import { track } from '../platform/analytics';
import { isShort, nextSizeClass, publishSizeClass, type SizeClass } from '../platform/sizeClass';
import { installOpenedFiles } from '../sampleEditor/sharedFiles';
import { useBetaMode } from '../shell/hooks';
import { scrollMemory, REAPPLY_FOR_MS } from '../shell/scrollMemory';
import {
  activeDestination,
  effectivePins,
  parsePins,
  railItems,
  serialisePins,
  toolByPath,
  toolDestinations,
  type ToolContext,
  type ToolPath,
} from '../shell/tools';
import { AppRoutes, LAST_TOOL_KEY } from './AppRoutes';
import { dismissStaticSplash } from './ErrorScreen';
import { FloatingHelpCard } from './FloatingHelpCard';
import { GuidePanel, GuideSheet } from './Guide';
import { DeviceStatus } from './DeviceStatus';
import { Header, headerActions } from './Header';
import { IntroSplash } from './IntroSplash';
import { AllToolsSheet, Rail, Sidebar, TabBar } from './Navigation';
import { installCommunityLinks } from '../community/frameLinks';
import { tours } from '../tours/service';
import { TourOverlay } from './TourOverlay';
import { useTours } from './useTours';
import { installGlobalKeys } from './globalKeys';
import { onFrameCommitted, runAfterIntro } from './startup';
import { frameSlots } from './slots';
import { ShellPrompts } from './ShellPrompts';
import { useBackupReminder } from '../shell/device/useBackupReminder';

const SIDEBAR_KEY = 'kestrin_sidebar';
const PINS_KEY = 'kestrin_mobile_tool_pins';
const GUIDE_KEY = 'help-sidebar-opened';

function storageSet(key: string, value: string) {
  // A refused write still holds the choice for this page.
  writeLocal(key, value);
}

/** `kestrin_sidebar`, set once from the older cookie when absent. */
export function readSidebarCollapsed(): boolean {
  let v = readLocal(SIDEBAR_KEY);
  if (v === null) {
    const m = /(?:^|;\s*)desktop-nav-opened=([^;]*)/.exec(document.cookie);
    if (m) {
      v = m[1] === 'false' ? 'collapsed' : 'expanded';
      storageSet(SIDEBAR_KEY, v);
    }
  }
  return v === 'collapsed';
}

export function navigationForm(size: SizeClass, short: boolean, collapsed: boolean) {
  if (short) return 'rail';
  if (size === 'compact') return 'tabs';
  if (size === 'medium' || collapsed) return 'rail';
  return 'sidebar';
}

export function Frame({ platform }: { platform: string }) {
  const location = useLocation();
  const routerNavigate = useNavigate();
  const betaMode = useBetaMode();
  const { activeTheme } = useTheme();
  const { setColorScheme } = useMantineColorScheme();
  const computed = useComputedColorScheme('dark');
  const [introRunning, setIntroRunning] = useState(() => flowRuns('intro'));
  const [fontsReady, setFontsReady] = useState(
    () => !(document as Document & { fonts?: FontFaceSet }).fonts?.ready,
  );
  const rootRef = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<SizeClass>('expanded');
  const [short, setShort] = useState(false);
  const [collapsed, setCollapsed] = useState(readSidebarCollapsed);
  const [storedPins, setStoredPins] = useState(() => parsePins(readLocal(PINS_KEY)));
  const [guideOpen, setGuideOpen] = useState(() => readLocal(GUIDE_KEY) === 'true');
  const [guideSheet, setGuideSheet] = useState(false);
  const [allTools, setAllTools] = useState(false);
  useBackupReminder();

  const stemsAvailable = useSyncExternalStore(
    frameSlots.subscribeStemsAvailable,
    frameSlots.stemsAvailable,
  );
  const ctx: ToolContext = useMemo(
    () => ({
      platform,
      nativeShell: isNativeShell(),
      betaMode,
      stemsAvailable,
    }),
    [platform, betaMode, stemsAvailable],
  );
  const ctxRef = useRef(ctx);
  useEffect(() => {
    ctxRef.current = ctx;
  }, [ctx]);

  const go = useCallback(
    (path: string) => NavigationGuard.run(() => routerNavigate(path)),
    [routerNavigate],
  );

  // Links of the app's scheme: at start, while running and from a second launch.
  useEffect(() => {
    void installCommunityLinks(go, () => ctxRef.current).catch((e: unknown) =>
      log('warn', `Deep links not installed: ${String(e)}`),
    );
  }, [go]);

  // Sound files the program was opened with go to the Sample Editor.
  useEffect(() => {
    const off = installOpenedFiles(go);
    return () => void off.then((f) => f());
  }, [go]);

  // Size class from the frame's width, with hysteresis.
  useEffect(() => {
    const el = rootRef.current;
    if (!el) return;
    let current: SizeClass | null = null;
    const measure = () => {
      const w = el.getBoundingClientRect().width || window.innerWidth;
      current = nextSizeClass(current, w);
      setSize(current);
      publishSizeClass(current);
      setShort(isShort(window.innerWidth, window.innerHeight));
    };
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    window.addEventListener('resize', measure);
    return () => {
      ro?.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, []);

  // Once, when the frame is first committed.
  useEffect(() => {
    void onFrameCommitted();
    if (!flowRuns('intro')) dismissStaticSplash();
    const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
    if (fonts?.ready) void fonts.ready.then(() => setFontsReady(true));
  }, []);

  useEffect(() => {
    // While the intro runs the workspace takes no input.
    rootRef.current?.toggleAttribute('inert', introRunning);
    if (!introRunning) void runAfterIntro();
  }, [introRunning]);

  const fixedScheme = activeTheme.metadata.colorScheme !== 'auto';
  const toggleScheme = useCallback(() => {
    if (fixedScheme) return;
    setColorScheme(computed === 'dark' ? 'light' : 'dark');
  }, [fixedScheme, computed, setColorScheme]);

  const introRef = useRef(introRunning);
  useEffect(() => {
    introRef.current = introRunning;
  }, [introRunning]);
  useEffect(
    () =>
      installGlobalKeys({
        ctx: () => ctxRef.current,
        navigate: (p) => go(p),
        toggleScheme,
        openShortcuts: () => frameSlots.openShortcutReference(),
        isMac: isMacLike(),
        blocked: () => introRef.current,
      }),
    [go, toggleScheme],
  );

  // Navigation log, page views, last tool.
  const path = location.pathname;
  const viewStart = useRef<{ page: string; at: number } | null>(null);
  useEffect(() => {
    if (path !== '/' && path !== '/settings') storageSet(LAST_TOOL_KEY, path);
    if (introRunning) return;
    const page = path === '/' ? 'home' : path.slice(1);
    log('info', `Navigate: ${page}`);
    track('page_viewed', { page });
    const prev = viewStart.current;
    const now = Date.now();
    if (prev) {
      const secs = Math.floor((now - prev.at) / 1000);
      if (secs >= 3) track('view_time', { view: prev.page, durationSeconds: secs });
    }
    viewStart.current = { page, at: now };
  }, [path, introRunning]);
  useEffect(() => {
    const onUnload = () => {
      const v = viewStart.current;
      if (!v) return;
      const secs = Math.floor((Date.now() - v.at) / 1000);
      if (secs >= 3) track('view_time', { view: v.page, durationSeconds: secs });
    };
    window.addEventListener('pagehide', onUnload);
    return () => window.removeEventListener('pagehide', onUnload);
  }, []);

  // Scroll memory per path and query.
  const scrollRef = useRef<HTMLDivElement>(null);
  const scrollKey = location.pathname + location.search;
  useEffect(() => {
    const el = scrollRef.current;
    if (!el) return;
    const target = scrollMemory.recall(scrollKey);
    el.scrollTop = target;
    const onScroll = () => scrollMemory.remember(scrollKey, el.scrollTop);
    el.addEventListener('scroll', onScroll, { passive: true });
    if (target === 0) return () => el.removeEventListener('scroll', onScroll);
    // Content that loads late grows the page: keep the offset until the user takes over.
    let done = false;
    const stop = () => {
      done = true;
      ro?.disconnect();
    };
    const ro =
      typeof ResizeObserver !== 'undefined'
        ? new ResizeObserver(() => {
            if (!done) el.scrollTop = target;
          })
        : null;
    if (el.firstElementChild) ro?.observe(el.firstElementChild);
    const timer = window.setTimeout(stop, REAPPLY_FOR_MS);
    const events = ['pointerdown', 'wheel', 'keydown'] as const;
    events.forEach((e) => el.addEventListener(e, stop, { once: true, passive: true }));
    return () => {
      stop();
      window.clearTimeout(timer);
      el.removeEventListener('scroll', onScroll);
      events.forEach((e) => el.removeEventListener(e, stop));
    };
  }, [scrollKey]);

  const binCount = useSyncExternalStore(
    frameSlots.subscribeRecycleBinCount,
    frameSlots.recycleBinCount,
  );
  const destinations = useMemo(() => toolDestinations(ctx, binCount), [ctx, binCount]);
  const pins = useMemo(() => effectivePins(storedPins, destinations), [storedPins, destinations]);
  const active = activeDestination(
    path,
    destinations.map((d) => d.id),
  );
  const form = navigationForm(size, short, collapsed);
  const compact = size === 'compact';

  // A navigation item that had focus when the form changed hands it to the same destination in
  // the new form; its own element left the page and focus with it.
  const focusedNav = useRef<string | null>(null);
  useEffect(() => {
    const onFocus = (e: FocusEvent) => {
      const item = (e.target as HTMLElement | null)?.closest?.('nav [data-nav-id]');
      focusedNav.current = item?.getAttribute('data-nav-id') ?? null;
    };
    document.addEventListener('focusin', onFocus);
    return () => document.removeEventListener('focusin', onFocus);
  }, []);
  const shownForm = useRef(form);
  useLayoutEffect(() => {
    if (shownForm.current === form) return;
    shownForm.current = form;
    const id = focusedNav.current;
    const lost = !document.activeElement || document.activeElement === document.body;
    if (!id || !lost) return;
    document.querySelector<HTMLElement>(`nav [data-nav-id="${CSS.escape(id)}"]`)?.focus();
  }, [form]);
  const guideSidePanel = size === 'expanded' && !short;
  const tool = active ? toolByPath(active) : undefined;

  const setCollapsedStored = (c: boolean) => {
    setCollapsed(c);
    storageSet(SIDEBAR_KEY, c ? 'collapsed' : 'expanded');
  };
  const toggleGuide = () => {
    const visible = guideSidePanel ? !guideOpen : true;
    if (guideSidePanel) {
      setGuideOpen(visible);
      storageSet(GUIDE_KEY, String(visible));
    } else setGuideSheet(true);
    track('help_panel_toggled', { visible });
  };
  const actions = headerActions({
    compact,
    onSettings: path === '/settings',
    guideSidePanel,
    guideOpen,
    schemeFixed: fixedScheme,
    dark: computed === 'dark',
    openSettings: () => go('/settings'),
    toggleGuide,
    toggleScheme,
  });

  useTours({
    path,
    ctx,
    go,
    introRunning,
    guideSidePanel,
    guideOpen,
    setGuideOpen,
    setGuideSheet,
  });

  const pathRef = useRef(path);
  useEffect(() => {
    pathRef.current = path;
  }, [path]);
  useEffect(() => {
    if (guideSheet) track('help_sheet_opened', { route: pathRef.current });
  }, [guideSheet]);

  const goTool = (p: ToolPath) => go(p);
  const rail = railItems(pins, destinations);

  return (
    <>
      {introRunning && (
        <IntroSplash ready={fontsReady && path !== '/'} onDone={() => setIntroRunning(false)} />
      )}
      <Box
        ref={rootRef}
        data-nav-form={form}
        data-size-class={size}
        style={{ display: 'flex', flexDirection: 'column', height: '100vh', overflow: 'hidden' }}
      >
        <Box style={{ display: 'flex', flex: 1, minHeight: 0 }}>
          {form === 'sidebar' && (
            <Sidebar
              destinations={destinations}
              pins={pins}
              active={active}
              go={goTool}
              collapse={() => setCollapsedStored(true)}
            />
          )}
          {form === 'rail' && (
            <Rail
              destinations={destinations}
              pins={pins}
              active={active}
              go={goTool}
              items={rail.items}
              overflow={rail.overflow}
              openAll={() => setAllTools(true)}
              expand={
                size === 'expanded' && collapsed ? () => setCollapsedStored(false) : undefined
              }
            />
          )}
          <Box style={{ display: 'flex', flexDirection: 'column', flex: 1, minWidth: 0 }}>
            <Header
              title={tool?.title ?? 'Kestrin'}
              compactTitle={tool?.shortLabel ?? 'Kestrin'}
              compact={compact}
              actions={actions}
              end={<DeviceStatus compact={compact} path={path} />}
            />
            <Box style={{ display: 'flex', flex: 1, minHeight: 0 }}>
              <Box
                ref={scrollRef}
                component="main"
                style={{ flex: 1, overflowY: 'auto', minWidth: 0 }}
                data-testid="page-scroll"
              >
                <div key={path}>
                  <AppRoutes ctx={ctx} navigate={go} />
                </div>
              </Box>
              {guideSidePanel && guideOpen && <GuidePanel path={path} go={go} />}
            </Box>
          </Box>
        </Box>
        {form === 'tabs' && (
          <TabBar
            destinations={destinations}
            pins={pins}
            active={active}
            go={goTool}
            openAll={() => setAllTools(true)}
          />
        )}
      </Box>
      <AllToolsSheet
        opened={allTools}
        onClose={() => setAllTools(false)}
        destinations={destinations}
        pins={pins}
        active={active}
        go={goTool}
        editable={form === 'tabs'}
        openGuide={compact ? toggleGuide : undefined}
        savePins={(p) => {
          storageSet(PINS_KEY, serialisePins(p));
          setStoredPins(p);
        }}
      />
      <GuideSheet opened={guideSheet} onClose={() => setGuideSheet(false)} path={path} go={go} />
      <ShellPrompts platform={platform} navigate={go} compact={compact} />
      <FloatingHelpCard wide={size !== 'compact'} />
      <TourOverlay controller={tours()} />
    </>
  );
}
