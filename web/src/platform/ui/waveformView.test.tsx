import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { panText, parsePan } from './knobModel';
import { ParameterKnob } from './ParameterKnob';
import { WaveformView } from './WaveformView';

const wrap = (ui: React.ReactElement) => render(<MantineProvider>{ui}</MantineProvider>);

// One second at 1 kHz, so a drawing 1000 px wide puts a millisecond on each pixel.
const second = {
  length: 1000,
  numberOfChannels: 1,
  sampleRate: 1000,
  duration: 1,
  getChannelData: () => new Float32Array(1000),
};

function Editable({ onDragEnd }: { onDragEnd: () => void }) {
  const [start, setStart] = useState(0.2);
  const [end, setEnd] = useState(0.6);
  return (
    <WaveformView
      audio={second}
      width={1048}
      inPoint={start}
      outPoint={end}
      onInChange={setStart}
      onOutChange={setEnd}
      onDragEnd={onDragEnd}
    />
  );
}

const pointer = (x: number) => ({ clientX: x, clientY: 0, pointerId: 1, pointerType: 'mouse' });

beforeAll(() => {
  // jsdom draws nothing; the drawing is checked through the page in a browser.
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
});

describe('waveform view', () => {
  it('shows "No audio" at the given size', () => {
    wrap(<WaveformView audio={null} width={320} height={90} />);
    const box = screen.getByText('No audio');
    expect(box.style.width).toBe('320px');
    expect(box.style.height).toBe('90px');
  });

  it('stops the start 1 ms before the end however far it is dragged, one drag end per drag', () => {
    const onDragEnd = vi.fn();
    wrap(<Editable onDragEnd={onDragEnd} />);
    const start = screen.getByRole('slider', { name: 'Start' });
    // The drawing starts 24 px in; the start sits at 200 px of it.
    fireEvent.pointerDown(start, pointer(224));
    fireEvent.pointerMove(start, pointer(900));
    fireEvent.pointerUp(window, pointer(900));
    expect(Number(start.getAttribute('aria-valuenow'))).toBeCloseTo(0.599, 9);
    expect(onDragEnd).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['End', 470, 0.446, 0.501],
    ['End', 700, 0.5, 0.677],
    ['Start', 700, 0.5, 0.677],
    ['Start', 470, 0.446, 0.501],
  ] as const)(
    'moves overlapping handles apart: %s pressed and moved to %s px',
    (pressed, to, start, end) => {
      function Overlap() {
        const [s, setS] = useState(0.5);
        const [e, setE] = useState(0.501);
        return (
          <WaveformView
            audio={second}
            width={1048}
            inPoint={s}
            outPoint={e}
            onInChange={setS}
            onOutChange={setE}
          />
        );
      }
      wrap(<Overlap />);
      const handle = screen.getByRole('slider', { name: pressed });
      fireEvent.pointerDown(handle, pointer(524));
      // Under 3 px of travel nothing moves.
      fireEvent.pointerMove(handle, pointer(526));
      expect(screen.getByRole('slider', { name: 'Start' }).getAttribute('aria-valuenow')).toBe(
        '0.5',
      );
      expect(screen.getByRole('slider', { name: 'End' }).getAttribute('aria-valuenow')).toBe(
        '0.501',
      );
      fireEvent.pointerMove(handle, pointer(to));
      fireEvent.pointerUp(window, pointer(to));
      const value = (name: string) =>
        Number(screen.getByRole('slider', { name }).getAttribute('aria-valuenow'));
      expect(value('Start')).toBeCloseTo(start, 6);
      expect(value('End')).toBeCloseTo(end, 6);
    },
  );

  it.each([
    [224, true],
    [240, true],
    [400, false],
    [600, false],
  ])('a touch starting at %s px keeps the page from scrolling: %s', (x, held) => {
    wrap(<Editable onDragEnd={() => {}} />);
    const drawing = screen.getByRole('img');
    const notPrevented = fireEvent.touchStart(drawing, { touches: [{ clientX: x, clientY: 5 }] });
    expect(!notPrevented).toBe(held);
  });

  it('shows the magnifier with the marker name and time while a handle is dragged', () => {
    wrap(<Editable onDragEnd={() => {}} />);
    const end = screen.getByRole('slider', { name: 'End' });
    expect(screen.queryByTestId('magnifier')).toBeNull();
    fireEvent.pointerDown(end, pointer(624));
    fireEvent.pointerMove(end, pointer(724));
    const card = screen.getByTestId('magnifier');
    expect(card.textContent).toBe('End0.700 s');
    fireEvent.pointerUp(window, pointer(724));
    expect(screen.queryByTestId('magnifier')).toBeNull();
  });

  it('moves a handle one pixel of time per key, reading its value in seconds', () => {
    wrap(<Editable onDragEnd={() => {}} />);
    const end = screen.getByRole('slider', { name: 'End' });
    fireEvent.keyDown(end, { key: 'ArrowRight' });
    fireEvent.keyDown(end, { key: 'PageDown' });
    expect(end.getAttribute('aria-valuetext')).toBe('0.591 seconds');
    fireEvent.keyDown(end, { key: 'Home' });
    expect(end.getAttribute('aria-valuetext')).toBe('0.201 seconds');
  });

  it('a read-only view has no handles and no inset', () => {
    wrap(<WaveformView audio={second} width={500} />);
    expect(screen.queryAllByRole('slider')).toHaveLength(0);
    expect(screen.getByRole('img').style.left).toBe('0px');
    expect(screen.getByRole('img').getAttribute('aria-label')).toBe(
      'Waveform visualization, 1.00 seconds duration',
    );
  });
});

describe('parameter knob', () => {
  it('takes a typed "R10" as pan 10 and shows L25 for -25', () => {
    const onChangeEnd = vi.fn();
    wrap(
      <ParameterKnob
        label="Pan"
        value={-25}
        min={-100}
        max={100}
        bipolar
        format={panText}
        parse={parsePan}
        onChange={() => {}}
        onChangeEnd={onChangeEnd}
      />,
    );
    expect(screen.getByText('L25')).toBeTruthy();
    fireEvent.keyDown(screen.getByRole('slider', { name: 'Pan' }), { key: 'Enter' });
    const field = screen.getByLabelText('Pan value');
    fireEvent.change(field, { target: { value: 'R10' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(onChangeEnd).toHaveBeenLastCalledWith(10);
  });

  it('commits a drag once at its end and puts a cancelled drag back', () => {
    const onChange = vi.fn();
    const onChangeEnd = vi.fn();
    wrap(
      <ParameterKnob
        label="Attack"
        value={0}
        min={0}
        max={255}
        onChange={onChange}
        onChangeEnd={onChangeEnd}
      />,
    );
    const knob = screen.getByRole('slider', { name: 'Attack' });
    const at = (y: number) => ({ clientX: 0, clientY: y, pointerId: 1, pointerType: 'mouse' });
    fireEvent.pointerDown(knob, at(300));
    fireEvent.pointerMove(knob, at(200));
    fireEvent.pointerUp(knob, at(200));
    expect(onChange).toHaveBeenLastCalledWith(127);
    expect(onChangeEnd).toHaveBeenCalledTimes(1);
    fireEvent.pointerDown(knob, at(300));
    fireEvent.pointerMove(knob, at(250));
    fireEvent.pointerCancel(knob, at(250));
    expect(onChange).toHaveBeenLastCalledWith(0);
    expect(onChangeEnd).toHaveBeenCalledTimes(1);
  });
});

describe('pointer zones of Sample Tools', () => {
  function Zoned({ onDoubleTap }: { onDoubleTap: () => void }) {
    const [t, setT] = useState({ start: 0.2, end: 0.6, loopStart: 0.3, loopEnd: 0.5 });
    const set = (k: keyof typeof t) => (v: number) => setT((o) => ({ ...o, [k]: v }));
    return (
      <WaveformView
        audio={second}
        width={1048}
        height={220}
        inPoint={t.start}
        outPoint={t.end}
        loopStart={t.loopStart}
        loopEnd={t.loopEnd}
        onInChange={set('start')}
        onOutChange={set('end')}
        onLoopStartChange={set('loopStart')}
        onLoopEndChange={set('loopEnd')}
        onDoubleTap={onDoubleTap}
        pointerZones
      />
    );
  }
  // The drawing sits 24 px in and 34 px down, 1000 x 200 px: a millisecond a pixel.
  const at = (ms: number, yFraction: number, pointerType = 'mouse') => ({
    clientX: 24 + ms,
    clientY: 34 + yFraction * 200,
    pointerId: 1,
    pointerType,
  });
  const value = (name: string) =>
    Number(screen.getByRole('slider', { name }).getAttribute('aria-valuenow'));
  const press = (drawing: HTMLElement, ms: number, y: number, type = 'mouse') => {
    fireEvent.pointerDown(drawing, at(ms, y, type));
    fireEvent.pointerUp(drawing, at(ms, y, type));
  };

  it.each([
    ['the bottom fifth moves the nearest of start and end', 700, 0.95, 'End', 0.7],
    ['the top fifth moves the nearest loop marker', 420, 0.05, 'Loop End', 0.42],
    ['a press near a marker grabs it without moving it', 330, 0.5, 'Loop Start', 0.3],
    ['the middle reaches every marker', 240, 0.5, 'Start', 0.24],
  ])('%s', (_, ms, y, name, expected) => {
    wrap(<Zoned onDoubleTap={() => {}} />);
    press(screen.getByRole('img'), ms, y);
    expect(value(name)).toBeCloseTo(expected, 6);
  });

  it('puts back what the first tap moved when a double tap zooms', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const onDoubleTap = vi.fn();
      wrap(<Zoned onDoubleTap={onDoubleTap} />);
      const drawing = screen.getByRole('img');
      press(drawing, 700, 0.95);
      expect(value('End')).toBeCloseTo(0.7, 6);
      vi.advanceTimersByTime(100);
      press(drawing, 700, 0.95);
      expect(onDoubleTap).toHaveBeenCalledTimes(1);
      expect(value('End')).toBeCloseTo(0.6, 6);
    } finally {
      vi.useRealTimers();
    }
  });

  it('moves a marker on a touch tap only when the finger stayed', () => {
    wrap(<Zoned onDoubleTap={() => {}} />);
    const drawing = screen.getByRole('img');
    fireEvent.pointerDown(drawing, at(700, 0.95, 'touch'));
    fireEvent.pointerMove(drawing, at(715, 0.95, 'touch'));
    fireEvent.pointerUp(drawing, at(715, 0.95, 'touch'));
    expect(value('End')).toBeCloseTo(0.6, 6);
    fireEvent.pointerDown(drawing, at(800, 0.95, 'touch'));
    fireEvent.pointerUp(drawing, at(805, 0.95, 'touch'));
    expect(value('End')).toBeCloseTo(0.805, 6);
  });
});
