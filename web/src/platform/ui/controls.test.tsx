import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ActionBar, actionBarStatus, onScreenKeyboardOpen } from './ActionBar';
import { ValueSlider } from './ValueSlider';

const wrap = (ui: React.ReactElement) => render(<MantineProvider>{ui}</MantineProvider>);

describe('shared controls', () => {
  it('ValueSlider takes a typed value through its parser, clamped to the range', () => {
    const onChange = vi.fn();
    wrap(
      <ValueSlider
        label="Gain"
        position={0.5}
        valueText="0 dB"
        parse={(t) => (Number.isFinite(parseFloat(t)) ? parseFloat(t) / 10 + 0.5 : null)}
        onChange={onChange}
      />,
    );
    fireEvent.doubleClick(screen.getByText('0 dB'));
    const input = screen.getByLabelText('Gain value');
    fireEvent.change(input, { target: { value: '9' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith(1);
    fireEvent.doubleClick(screen.getByText('0 dB'));
    fireEvent.change(screen.getByLabelText('Gain value'), { target: { value: 'loud' } });
    fireEvent.keyDown(screen.getByLabelText('Gain value'), { key: 'Enter' });
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it('ActionBar runs enabled actions only', () => {
    const save = vi.fn();
    const cancel = vi.fn();
    wrap(
      <ActionBar
        primary={{ label: 'Save', onClick: save, disabled: true, reason: 'Nothing changed' }}
        secondary={{ label: 'Cancel', onClick: cancel }}
      />,
    );
    fireEvent.click(screen.getByText('Save'));
    fireEvent.click(screen.getByText('Cancel'));
    expect(save).not.toHaveBeenCalled();
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});

describe('horizontal slider', () => {
  it('steps with its own keys, resets on Ctrl-click and never lets the slider step a thousandth', () => {
    const onChange = vi.fn();
    const onDragEnd = vi.fn();
    wrap(
      <ValueSlider
        label="Sensitivity"
        position={0.5}
        valueText="50%"
        defaultPosition={0.3}
        onChange={onChange}
        onDragEnd={onDragEnd}
      />,
    );
    const thumb = screen.getByRole('slider', { name: 'Sensitivity' });
    fireEvent.keyDown(thumb, { key: 'ArrowRight' });
    expect(onChange).toHaveBeenLastCalledWith(0.51);
    fireEvent.keyDown(thumb, { key: 'PageDown' });
    expect(onChange).toHaveBeenLastCalledWith(0.4);
    fireEvent.pointerDown(thumb, { ctrlKey: true });
    expect(onDragEnd).toHaveBeenLastCalledWith(0.3);
    expect(onChange).toHaveBeenCalledTimes(3);
  });
});

describe('page action bar', () => {
  it.each([
    [
      { disabled: true, reason: 'Load a sample first.' },
      { disabled: true, reason: 'Busy' },
      'Load a sample first.',
    ],
    [{}, { disabled: true, reason: 'No device' }, 'No device'],
    [{}, {}, 'Ready'],
    [{ disabled: true }, {}, 'Ready'],
  ])('reads its status from the actions first (%#)', (p, s, expected) => {
    const primary = { label: 'Send to EP', onClick: () => {}, ...p };
    const secondary = { label: 'Save', onClick: () => {}, ...s };
    expect(actionBarStatus(primary, secondary, 'Ready')).toBe(expected);
  });

  it.each([
    [true, true, 800, 600, true],
    [true, true, 800, 700, false],
    [false, true, 800, 600, false],
    [true, false, 800, 600, false],
  ])('coarse %s, typing %s, %s px shrunk to %s: keyboard open %s', (coarse, typing, a, b, open) => {
    expect(onScreenKeyboardOpen({ coarse, typing, layoutHeight: a, visibleHeight: b })).toBe(open);
  });

  it('is a named group whose primary ignores a bounce and presses while busy', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const send = vi.fn();
      const leading = vi.fn();
      const view = wrap(
        <ActionBar
          primary={{ label: 'Send to EP', onClick: send }}
          secondary={{ label: 'Save', onClick: () => {} }}
          page={{
            label: 'Save Actions',
            leading: { label: 'Play Keys', icon: '♪', onClick: leading },
          }}
        />,
      );
      expect(screen.getByRole('group', { name: 'Save Actions' })).toBeTruthy();
      fireEvent.click(screen.getByText('Send to EP'));
      vi.advanceTimersByTime(299);
      fireEvent.click(screen.getByText('Send to EP'));
      expect(send).toHaveBeenCalledTimes(1);
      vi.advanceTimersByTime(1);
      fireEvent.click(screen.getByText('Send to EP'));
      expect(send).toHaveBeenCalledTimes(2);
      fireEvent.click(screen.getByRole('button', { name: 'Play Keys' }));
      expect(leading).toHaveBeenCalledTimes(1);
      view.rerender(
        <MantineProvider>
          <ActionBar primary={{ label: 'Send to EP', onClick: send }} page={{ busy: true }} />
        </MantineProvider>,
      );
      expect(screen.getByRole('group', { name: 'Page Actions' })).toBeTruthy();
      vi.advanceTimersByTime(1000);
      fireEvent.click(screen.getByRole('button', { name: /Send to EP/ }));
      expect(send).toHaveBeenCalledTimes(2);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('horizontal slider touches', () => {
  const at = (x: number, y: number) => ({ touches: [{ clientX: x, clientY: y }] });
  function setup() {
    const onChange = vi.fn();
    const onDragEnd = vi.fn();
    wrap(
      <ValueSlider
        label="Mix"
        position={0.5}
        valueText="50%"
        onChange={onChange}
        onDragEnd={onDragEnd}
      />,
    );
    const area = screen.getByRole('slider', { name: 'Mix' }).closest('[style*="pan-y"]')!;
    return { area, onChange, onDragEnd };
  }

  it('leaves a vertical swipe to the page and puts back a cancelled drag', () => {
    const { area, onChange, onDragEnd } = setup();
    fireEvent.touchStart(area, at(10, 10));
    fireEvent.touchMove(area, at(12, 40));
    fireEvent.touchMove(area, at(80, 40));
    fireEvent.touchEnd(area, { touches: [] });
    expect(onChange).not.toHaveBeenCalled();
    expect(onDragEnd).not.toHaveBeenCalled();

    fireEvent.touchStart(area, at(10, 10));
    fireEvent.touchMove(area, at(30, 10));
    expect(onChange).toHaveBeenCalledTimes(1);
    fireEvent.touchCancel(area, { touches: [] });
    expect(onChange).toHaveBeenLastCalledWith(0.5);
    expect(onDragEnd).toHaveBeenLastCalledWith(0.5);
  });

  it('arms after the touch stays 180 ms', () => {
    vi.useFakeTimers();
    try {
      const { area, onChange } = setup();
      fireEvent.touchStart(area, at(10, 10));
      vi.advanceTimersByTime(180);
      // The first 10 px after arming are ignored.
      fireEvent.touchMove(area, at(16, 10));
      expect(onChange).toHaveBeenLastCalledWith(0.5);
    } finally {
      vi.useRealTimers();
    }
  });
});
