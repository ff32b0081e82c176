import { MantineProvider } from '@mantine/core';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { KNOB_LONG_PRESS_MS, ParameterKnob } from './ParameterKnob';

function Knob({ onEnd }: { onEnd: (v: number) => void }) {
  const [v, setV] = useState(40);
  return (
    <ParameterKnob
      label="Release"
      min={0}
      max={100}
      defaultValue={15}
      value={v}
      onChange={setV}
      onChangeEnd={onEnd}
    />
  );
}

const touch = (x: number, y: number) => ({
  clientX: x,
  clientY: y,
  pointerId: 7,
  pointerType: 'touch',
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function setup() {
  const onEnd = vi.fn();
  render(
    <MantineProvider>
      <Knob onEnd={onEnd} />
    </MantineProvider>,
  );
  return { knob: screen.getByRole('slider', { name: 'Release' }), onEnd };
}

describe('knob touches', () => {
  it('a touch held still opens the menu and puts back what it moved; Reset then resets', () => {
    const { knob, onEnd } = setup();
    fireEvent.pointerDown(knob, touch(50, 50));
    fireEvent.pointerMove(knob, touch(50, 45));
    expect(knob.getAttribute('aria-valuenow')).toBe('42');
    act(() => vi.advanceTimersByTime(KNOB_LONG_PRESS_MS));
    expect(knob.getAttribute('aria-valuenow')).toBe('40');
    fireEvent.pointerUp(knob, touch(50, 45));
    expect(onEnd).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Reset' }));
    expect(knob.getAttribute('aria-valuenow')).toBe('15');
    expect(onEnd).toHaveBeenCalledWith(15);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('a touch that travels keeps dragging and opens no menu', () => {
    const { knob, onEnd } = setup();
    fireEvent.pointerDown(knob, touch(50, 50));
    fireEvent.pointerMove(knob, touch(65, 50));
    act(() => vi.advanceTimersByTime(KNOB_LONG_PRESS_MS));
    expect(screen.queryByRole('menu')).toBeNull();
    fireEvent.pointerUp(knob, touch(65, 50));
    expect(onEnd).toHaveBeenCalledWith(46);
  });

  it.each([
    [250, 10, '15', true],
    [350, 10, '40', false],
    [250, 40, '40', false],
  ])('two taps %s ms and %s px apart reset: %s', (gap, dx, expected, flashes) => {
    const { knob } = setup();
    fireEvent.pointerDown(knob, touch(50, 50));
    fireEvent.pointerUp(knob, touch(50, 50));
    act(() => vi.advanceTimersByTime(gap));
    fireEvent.pointerDown(knob, touch(50 + dx, 50));
    fireEvent.pointerUp(knob, touch(50 + dx, 50));
    expect(knob.getAttribute('aria-valuenow')).toBe(expected);
    expect(knob.hasAttribute('data-flash')).toBe(flashes);
    act(() => vi.advanceTimersByTime(600));
    expect(knob.hasAttribute('data-flash')).toBe(false);
  });
});
