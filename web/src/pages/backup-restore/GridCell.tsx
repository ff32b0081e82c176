// One square of a slot or project grid on this page, coloured by its state.
import { Box } from '@mantine/core';
import type { CSSProperties } from 'react';

export function GridCell(props: {
  label: string;
  state: string;
  text?: string;
  colours: Record<string, string>;
  style?: CSSProperties;
}) {
  return (
    <Box
      aria-label={props.label}
      title={props.label}
      data-state={props.state}
      style={{
        minWidth: 14,
        height: 14,
        borderRadius: 3,
        fontSize: 10,
        background: props.colours[props.state],
        ...props.style,
      }}
    >
      {props.text}
    </Box>
  );
}
