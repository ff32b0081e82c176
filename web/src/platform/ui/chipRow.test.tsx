import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { ChipRow } from './ChipRow';
import { chipFades, chipKeyTarget, chipScroll } from './chipRowModel';

const enabled = [true, false, true, true];

describe('chip row', () => {
  it.each([
    ['ArrowRight', false, 0, 2],
    ['ArrowRight', false, 3, 0],
    ['ArrowLeft', false, 0, 3],
    ['ArrowLeft', false, 2, 0],
    ['ArrowRight', true, 2, 0],
    ['ArrowLeft', true, 3, 0],
    ['Home', false, 3, 0],
    ['End', false, 0, 3],
    ['Enter', false, 0, null],
  ] as const)('%s (right-to-left %s) from chip %s chooses %s', (key, rtl, from, to) => {
    expect(chipKeyTarget(key, rtl, enabled, from)).toBe(to);
  });

  it.each([
    [0, 300, 100, 80, 0],
    [0, 300, 250, 80, 54],
    [200, 300, 210, 80, 186],
    [200, 300, 30, 80, 6],
  ])('scrolled %s in %s px shows a chip at %s (%s wide) from %s', (at, view, left, w, next) => {
    expect(chipScroll(at, view, left, w)).toBe(next);
  });

  it('fades only the edges beyond which more chips lie', () => {
    expect(chipFades(0, 600, 300)).toEqual({ start: false, end: true });
    expect(chipFades(150, 600, 300)).toEqual({ start: true, end: true });
    expect(chipFades(300, 600, 300)).toEqual({ start: true, end: false });
    expect(chipFades(0, 300, 300)).toEqual({ start: false, end: false });
  });

  it('moves the choice with the keys over enabled chips only', () => {
    function Row() {
      const [v, setV] = useState('single');
      return (
        <ChipRow
          label="Editor mode"
          value={v}
          onChange={setV}
          data={[
            { label: 'One Shot', value: 'single' },
            { label: 'Key', value: 'pitched', disabled: true },
            { label: 'Loop', value: 'loop' },
          ]}
        />
      );
    }
    render(<Row />);
    const chosen = () => screen.getByRole('radio', { checked: true }).textContent;
    fireEvent.keyDown(screen.getByRole('radio', { name: 'One Shot' }), { key: 'ArrowRight' });
    expect(chosen()).toBe('Loop');
    expect(document.activeElement?.textContent).toBe('Loop');
    fireEvent.keyDown(screen.getByRole('radio', { name: 'Loop' }), { key: 'ArrowRight' });
    expect(chosen()).toBe('One Shot');
    fireEvent.click(screen.getByRole('radio', { name: 'Loop' }));
    expect(chosen()).toBe('Loop');
  });
});
