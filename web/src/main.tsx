import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { invoke, isNativeShell, listen } from './platform/bridge';

// Automation (Playwright) reaches the bridge through the page, exactly as the interface does.
if (navigator.webdriver) {
  (window as unknown as Record<string, unknown>).__kestrinBridge = {
    invoke,
    listen,
    isNativeShell,
  };
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
