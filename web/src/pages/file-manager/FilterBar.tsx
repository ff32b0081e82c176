// The filters of the File Manager: chips for the active ones and a small form to add another.
import {
  Button,
  CloseButton,
  Group,
  NumberInput,
  Pill,
  Popover,
  Select,
  Stack,
} from '@mantine/core';
import { useState } from 'react';
import {
  FILTER_COLUMNS,
  filterChip,
  type Filter,
  type FilterColumn,
  type FilterOperator,
} from '../../deviceTools/fileManager/view';

export function FilterBar({
  filters,
  onChange,
}: {
  filters: Filter[];
  onChange: (next: Filter[]) => void;
}) {
  const [open, setOpen] = useState(false);
  const [column, setColumn] = useState<FilterColumn>('type');
  const [operator, setOperator] = useState<FilterOperator>('is');
  const [value, setValue] = useState<string | number | null>(null);
  const [upper, setUpper] = useState<number | null>(null);
  const spec = FILTER_COLUMNS[column];

  const add = () => {
    if (value === null) return;
    const v =
      operator === 'between'
        ? ([Number(value), Number(upper ?? value)] as [number, number])
        : spec.values
          ? (spec.values.find((c) => String(c.value) === String(value))?.value ?? value)
          : Number(value);
    onChange([...filters, { column, operator, value: v }]);
    setOpen(false);
    setValue(null);
    setUpper(null);
  };

  return (
    <Group gap="xs">
      {filters.map((f, i) => (
        <Pill
          key={`${filterChip(f)}-${i}`}
          withRemoveButton
          onRemove={() => onChange(filters.filter((_, j) => j !== i))}
        >
          {filterChip(f)}
        </Pill>
      ))}
      <Popover opened={open} onChange={setOpen} position="bottom-start" withinPortal>
        <Popover.Target>
          <Button size="xs" variant="default" onClick={() => setOpen((o) => !o)}>
            Add Filter
          </Button>
        </Popover.Target>
        <Popover.Dropdown>
          <Stack gap="xs">
            <Group justify="flex-end">
              <CloseButton aria-label="Close" onClick={() => setOpen(false)} />
            </Group>
            <Select
              size="xs"
              label="Column"
              data={Object.entries(FILTER_COLUMNS).map(([k, c]) => ({ value: k, label: c.label }))}
              value={column}
              onChange={(v) => {
                if (!v) return;
                const next = v as FilterColumn;
                setColumn(next);
                setOperator(FILTER_COLUMNS[next].operators[0]);
                setValue(null);
              }}
            />
            <Select
              size="xs"
              label="Operator"
              data={spec.operators}
              value={operator}
              onChange={(v) => v && setOperator(v as FilterOperator)}
            />
            {spec.values ? (
              <Select
                size="xs"
                label="Value"
                data={spec.values.map((c) => ({ value: String(c.value), label: c.label }))}
                value={value === null ? null : String(value)}
                onChange={setValue}
              />
            ) : (
              <NumberInput
                size="xs"
                label={spec.unit ? `Value (${spec.unit})` : 'Value'}
                value={value ?? ''}
                onChange={(v) => setValue(v === '' ? null : Number(v))}
              />
            )}
            {operator === 'between' && (
              <NumberInput
                size="xs"
                label="And"
                value={upper ?? ''}
                onChange={(v) => setUpper(v === '' ? null : Number(v))}
              />
            )}
            <Button size="xs" onClick={add} disabled={value === null}>
              Add
            </Button>
          </Stack>
        </Popover.Dropdown>
      </Popover>
    </Group>
  );
}
