// Appearance: theme, colour-blind mode, font size and motion.
import { SegmentedControl, Select, Stack, Text } from '@mantine/core';
import { useSyncExternalStore } from 'react';
import { accessibility, fontScaleLabel } from '../../../appearance/accessibility';
import { COLOR_VISION_MODES, type ColorVisionMode } from '../../../appearance/colorVision';
import { notify } from '../notify';
import { ThemePicker } from '../ThemePicker';
import { helpProps } from '../../../platform/help';
import { PreferenceGroup, setting } from './PreferenceGroup';

export function AppearanceGroup() {
  const a = useSyncExternalStore(accessibility.subscribe, accessibility.getSnapshot);
  const mode = COLOR_VISION_MODES.find((m) => m.id === a.colorblindMode)!;
  const scales = [
    { value: '0.85', label: 'Small' },
    { value: '1', label: 'Default' },
    { value: '1.25', label: 'Large' },
    { value: '1.5', label: 'Extra Large' },
  ];
  return (
    <PreferenceGroup title="Appearance">
      <Text
        size="sm"
        {...helpProps(
          'App Theme',
          'Choose a visual theme for Kestrin. Each theme has its own colour palette, typography and personality. Your selection is saved and persists between sessions.',
        )}
      >
        Choose a visual theme for Kestrin. Each theme is designed for extended studio sessions.
      </Text>
      <ThemePicker onChange={(id) => setting('theme', id)} />
      <Select
        label="Colourblind Mode"
        data={COLOR_VISION_MODES.map((m) => ({ value: m.id, label: m.label }))}
        value={a.colorblindMode}
        allowDeselect={false}
        description={mode.description}
        {...helpProps(
          'Colourblind Mode',
          'Adjust colour palette for different types of colour vision deficiency. Changes apply immediately to all status indicators and visual elements.',
        )}
        onChange={(v) => {
          if (!v) return;
          accessibility.saveColorblindMode(v as ColorVisionMode);
          setting('colorblind_mode', v);
          window.dispatchEvent(new Event('accessibility-settings-changed'));
          notify(
            'Colourblind Mode Updated',
            `Switched to ${COLOR_VISION_MODES.find((m) => m.id === v)!.label}`,
            'blue',
          );
        }}
      />
      <Stack
        gap={4}
        {...helpProps(
          'Font Size',
          'Increase text size throughout the app for better readability. All interface elements scale proportionally.',
        )}
      >
        <Text size="sm" fw={500}>
          Font Size
        </Text>
        <SegmentedControl
          aria-label="Font Size"
          data={scales}
          value={String(a.fontScale)}
          onChange={(v) => {
            const s = Number(v);
            accessibility.saveFontScale(s);
            setting('font_scale', s);
            window.dispatchEvent(new Event('accessibility-settings-changed'));
            notify('Font Size Updated', `Font size set to ${fontScaleLabel(s)}`, 'blue');
          }}
        />
      </Stack>
    </PreferenceGroup>
  );
}
