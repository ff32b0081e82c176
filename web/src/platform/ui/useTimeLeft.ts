// The time left for a running progress bar: the clock starts when the work does and the text
// follows every new fraction.
import { useEffect, useRef, useState } from 'react';
import { WORKING_OUT_TIME_LEFT, secondsLeft, timeLeftText } from '../timeLeft';

export function useTimeLeft(fraction: number, running: boolean, now: () => number = Date.now) {
  const started = useRef<number | null>(null);
  const [text, setText] = useState(WORKING_OUT_TIME_LEFT);
  useEffect(() => {
    if (!running) {
      started.current = null;
      return;
    }
    started.current ??= now();
    setText(timeLeftText(secondsLeft(now() - started.current, fraction)));
  }, [fraction, running, now]);
  return running ? text : null;
}
