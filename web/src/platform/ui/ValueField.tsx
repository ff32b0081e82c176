// A control's value as text that turns into a field: Enter or leaving it commits the typed
// text, Escape puts the text back.
import { Text, TextInput } from '@mantine/core';

export interface ValueFieldProps {
  label: string;
  text: string;
  /** The typed text while the field is open, else null. */
  editing: string | null;
  setEditing: (text: string | null) => void;
  onCommit: (typed: string) => void;
  canEdit: boolean;
  size?: 'xs' | 'sm';
  width: number;
}

export function ValueField(p: ValueFieldProps) {
  const commit = () => {
    if (p.editing !== null) p.onCommit(p.editing);
    p.setEditing(null);
  };
  if (p.editing !== null)
    return (
      <TextInput
        size="xs"
        w={p.width}
        autoFocus
        aria-label={`${p.label} value`}
        value={p.editing}
        onChange={(e) => p.setEditing(e.currentTarget.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
          if (e.key === 'Escape') p.setEditing(null);
        }}
      />
    );
  return (
    <Text
      size={p.size ?? 'xs'}
      c="dimmed"
      style={p.canEdit ? { cursor: 'text' } : undefined}
      onDoubleClick={() => p.canEdit && p.setEditing(p.text)}
    >
      {p.text}
    </Text>
  );
}
