import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import { installAudioArea } from './app/audioArea';
import { installLibraryArea } from './app/libraryArea';
import { installProjectsArea } from './app/projectsArea';
import { installStemsArea } from './app/stemsArea';
import { installSamplerArea } from './app/samplerArea';
import { dismissStaticSplash } from './app/ErrorScreen';
import { promptsStore } from './app/prompts';
import { installShellFlows } from './app/shellFlows';
import { listenToShellEvents } from './app/nativeEvents';
import { beforeRender } from './app/startup';
import { interceptWindowClose } from './app/windowClose';
import { flowRuns } from './platform/automation';
import { declaredSeams, unpluggedSeams } from './platform/frame/seams';
import { invoke, isNativeShell, listen } from './platform/bridge';
import { initTranslations } from './platform/i18n';
import { log } from './platform/log';
import { tours } from './tours/service';

// Automation (Playwright) reaches the bridge through the page, exactly as the interface does.
if (navigator.webdriver) {
  (window as unknown as Record<string, unknown>).__kestrinBridge = {
    invoke,
    listen,
    isNativeShell,
  };
  (window as unknown as Record<string, unknown>).__kestrinShell = {
    prompts: () => promptsStore.getState(),
    tourOffers: () => tours().decisions(),
    tourRunning: () => tours().isRunning(),
    seams: () => ({ declared: declaredSeams(), unplugged: unpluggedSeams() }),
  };
}

async function start() {
  installSamplerArea();
  installAudioArea();
  installLibraryArea();
  installProjectsArea();
  installStemsArea();
  installShellFlows();
  const platform = await beforeRender();
  void initTranslations();
  if (isNativeShell()) {
    void listenToShellEvents();
    const mobile = platform === 'ios' || platform === 'android';
    if (!mobile && flowRuns('window-close')) void interceptWindowClose();
  }
  window.addEventListener('error', (e) => {
    dismissStaticSplash();
    log('error', `Uncaught at the root: ${String(e.error ?? e.message)}`);
  });
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <AppRoot platform={platform} />
    </StrictMode>,
  );
}

void start();
