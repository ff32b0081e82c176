// The page's own splash over the static one: it stays until the fonts are loaded and a tool is
// open, at least 400 ms from navigation start, and gives up after 20 s.
import { useEffect, useState } from 'react';
import { log } from '../platform/log';
import { ProductMark } from './icons';

export const SPLASH_MIN_MS = 400;
export const SPLASH_BAR_MS = 600;
export const SPLASH_GIVE_UP_MS = 20_000;
const FADE_MS = 200;

export function IntroSplash({ ready, onDone }: { ready: boolean; onDone: () => void }) {
  const [bar, setBar] = useState(() => performance.now() >= SPLASH_BAR_MS);
  const [leaving, setLeaving] = useState(false);

  useEffect(() => {
    document.getElementById('vtl-splash-static')?.remove();
    const t = window.setTimeout(() => setBar(true), Math.max(0, SPLASH_BAR_MS - performance.now()));
    const giveUp = window.setTimeout(
      () => {
        log(
          'warn',
          `Splash left after ${Math.round(performance.now())} ms without the app being ready.`,
        );
        setLeaving(true);
      },
      Math.max(0, SPLASH_GIVE_UP_MS - performance.now()),
    );
    return () => {
      window.clearTimeout(t);
      window.clearTimeout(giveUp);
    };
  }, []);

  useEffect(() => {
    if (!ready) return;
    const t = window.setTimeout(
      () => setLeaving(true),
      Math.max(0, SPLASH_MIN_MS - performance.now()),
    );
    return () => window.clearTimeout(t);
  }, [ready]);

  useEffect(() => {
    if (!leaving) return;
    const t = window.setTimeout(onDone, FADE_MS);
    return () => window.clearTimeout(t);
  }, [leaving, onDone]);

  return (
    <div
      className={`vtl-splash${bar ? ' vtl-splash--bar' : ''}${leaving ? ' vtl-splash--leaving' : ''}`}
      aria-busy="true"
      style={{ ['--vtl-splash-accent' as string]: '#F5921E' }}
    >
      <div className="vtl-splash__center">
        <div className="vtl-splash__tile">
          <ProductMark size={128} />
        </div>
        <div className="vtl-splash__words">
          <div className="vtl-splash__name">Kestrin</div>
          <div className="vtl-splash__bar">
            <div className="vtl-splash__track">
              <div className="vtl-splash__block" />
            </div>
          </div>
          <div className="vtl-splash__sr" role="status" aria-live="polite">
            Loading Kestrin
          </div>
        </div>
      </div>
    </div>
  );
}
