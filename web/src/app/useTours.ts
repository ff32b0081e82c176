// The frame's side of guided tours: where they navigate, what they may offer, the demo device,
// the Guide's own tour actions, and the replay entries of the Guide and Settings.
import { useEffect, useRef } from 'react';
import { flowRuns, isAutomation } from '../platform/automation';
import { settingsServices } from '../pages/settings/settingsServices';
import { useOptionalDeviceConnection } from '../shell/device/DeviceConnectionProvider';
import { isMobile, toolAvailability, type ToolContext, type ToolPath } from '../shell/tools';
import { ALL_TOURS, layout, tourForRoute } from '../tours/definitions';
import type { TourDefinition } from '../tours/types';
import { PAGES } from './pages';
import { onTourAction, tourHost, tours } from '../tours/service';
import { holdsAppModal, promptsStore, whenPrompts } from './prompts';
import { afterIntroSlots, frameSlots } from './slots';

export interface TourFrame {
  path: string;
  ctx: ToolContext;
  go: (path: string) => void;
  introRunning: boolean;
  guideSidePanel: boolean;
  guideOpen: boolean;
  setGuideOpen: (open: boolean) => void;
  setGuideSheet: (open: boolean) => void;
}

/** A tour of a tool whose page is not built yet would point at nothing: it is never offered. */
const pageBuilt = (t: TourDefinition) =>
  t.route === null || PAGES[t.route as ToolPath] !== undefined;

frameSlots.tourForRoute = (path) => {
  const t = tourForRoute(path);
  return t && pageBuilt(t) ? () => tours().startTour(t.id, true) : null;
};
settingsServices.afterToursReset = () => tours().forgetSession();
afterIntroSlots.tourOffers = async () => {
  // The welcome lap is for people: automation never gets it.
  if (isAutomation()) return;
  await whenPrompts((s) => !holdsAppModal(s));
  await tours().offerWelcome(() => !holdsAppModal(promptsStore.getState()));
};

export function useTours(f: TourFrame): void {
  const frame = useRef(f);
  useEffect(() => {
    frame.current = f;
    layout.guideSidePanel = () => frame.current.guideSidePanel;
  });
  const device = useOptionalDeviceConnection();
  const deviceRef = useRef(device);
  useEffect(() => {
    deviceRef.current = device;
    tours().refresh();
  }, [device?.state.isConnected, device?.state.isMockMode, device]);
  // The demo device ending with no real sampler connected or on its way is the user ending it.
  const demoBefore = useRef(false);
  const demoNow = !!device?.state.isMockMode;
  const realComing = !!device?.state.isConnected || !!device?.state.isConnecting;
  useEffect(() => {
    if (demoBefore.current && !demoNow && !realComing) tours().demoEnded();
    demoBefore.current = demoNow;
  }, [demoNow, realComing]);

  useEffect(() => {
    tourHost.path = () => frame.current.path;
    tourHost.navigate = (p) => frame.current.go(p);
    tourHost.phone = () => isMobile(frame.current.ctx.platform);
    tourHost.realConnected = () => {
      const s = deviceRef.current?.state;
      return !!s && s.isConnected && !s.isMockMode;
    };
    tourHost.setDemo = (on) => void deviceRef.current?.controller.setMockMode(on);
    settingsServices.tours = () =>
      ALL_TOURS.filter(
        (t) =>
          pageBuilt(t) &&
          (t.route === null ||
            toolAvailability(t.route as ToolPath, frame.current.ctx) !== 'hidden'),
      ).map((t) => ({
        id: t.id,
        label: t.label,
        description: t.description,
        replay: () => tours().startTour(t.id, true),
      }));
    // The Guide's own actions: open what is available, close what was opened.
    let opened: 'panel' | 'sheet' | null = null;
    const stopActions = onTourAction((action) => {
      const fr = frame.current;
      if (action === 'app.open-guide') {
        if (fr.guideSidePanel) {
          if (!fr.guideOpen) {
            fr.setGuideOpen(true);
            opened = 'panel';
          }
        } else {
          fr.setGuideSheet(true);
          opened = 'sheet';
        }
      } else if (action === 'app.close-guide') {
        if (opened === 'panel') fr.setGuideOpen(false);
        if (opened === 'sheet') fr.setGuideSheet(false);
        opened = null;
      }
    });
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') tours().pageHidden();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stopActions();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);

  // An offer on each change of path, once the intro is over.
  useEffect(() => {
    if (f.introRunning || !flowRuns('tours')) return;
    const t = tourForRoute(f.path);
    if (t && pageBuilt(t)) void tours().onPathChange(f.path);
  }, [f.path, f.introRunning]);
}
