// A single-choice row of chips that scrolls sideways (the phone form of a segmented choice).
import { useEffect, useRef, useState } from 'react';
import { chipFades, chipKeyTarget, chipScroll } from './chipRowModel';

export interface Chip {
  label: string;
  value: string;
  disabled?: boolean;
}

export function ChipRow({
  data,
  value,
  onChange,
  label,
}: {
  data: readonly Chip[];
  value: string;
  onChange: (value: string) => void;
  label: string;
}) {
  const row = useRef<HTMLDivElement>(null);
  const chips = useRef<(HTMLButtonElement | null)[]>([]);
  const [fades, setFades] = useState({ start: false, end: false });
  const current = data.findIndex((c) => c.value === value);

  const measure = () => {
    const r = row.current;
    if (r) setFades(chipFades(r.scrollLeft, r.scrollWidth, r.clientWidth));
  };

  // The chosen chip is scrolled into view with room to spare.
  useEffect(() => {
    const r = row.current;
    const chip = chips.current[current];
    if (!r || !chip) return;
    const next = chipScroll(r.scrollLeft, r.clientWidth, chip.offsetLeft, chip.offsetWidth);
    if (next !== r.scrollLeft) r.scrollLeft = next;
    setFades(chipFades(r.scrollLeft, r.scrollWidth, r.clientWidth));
  }, [current]);

  const mask = `linear-gradient(to right, ${fades.start ? 'transparent' : '#000'}, #000 24px, #000 calc(100% - 24px), ${fades.end ? 'transparent' : '#000'})`;
  return (
    <div
      ref={row}
      role="radiogroup"
      aria-label={label}
      onScroll={measure}
      data-fade-start={fades.start || undefined}
      data-fade-end={fades.end || undefined}
      style={{
        display: 'flex',
        gap: 6,
        overflowX: 'auto',
        scrollbarWidth: 'none',
        WebkitMaskImage: mask,
        maskImage: mask,
      }}
      onKeyDown={(e) => {
        const rtl = getComputedStyle(e.currentTarget).direction === 'rtl';
        const next = chipKeyTarget(
          e.key,
          rtl,
          data.map((c) => !c.disabled),
          current,
        );
        if (next === null) return;
        e.preventDefault();
        onChange(data[next].value);
        chips.current[next]?.focus();
      }}
    >
      {data.map((c, i) => {
        const chosen = i === current;
        return (
          <button
            key={c.value}
            ref={(el) => {
              chips.current[i] = el;
            }}
            type="button"
            role="radio"
            aria-checked={chosen}
            disabled={c.disabled}
            tabIndex={chosen || (current < 0 && i === 0) ? 0 : -1}
            onClick={() => onChange(c.value)}
            style={{
              flex: '0 0 auto',
              padding: '4px 12px',
              borderRadius: 16,
              border: '1px solid var(--mantine-color-default-border)',
              background: chosen ? 'var(--kn-primary, #0e7490)' : 'transparent',
              color: chosen ? '#fff' : 'inherit',
              opacity: c.disabled ? 0.4 : 1,
              whiteSpace: 'nowrap',
            }}
          >
            {c.label}
          </button>
        );
      })}
    </div>
  );
}
