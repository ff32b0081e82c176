import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ActionBar } from './ActionBar';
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
