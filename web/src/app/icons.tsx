// One icon per tool.
import {
  type Icon,
  IconAdjustmentsHorizontal,
  IconBox,
  IconChartBar,
  IconCpu,
  IconDeviceFloppy,
  IconEye,
  IconFolders,
  IconLayersSubtract,
  IconMicrophone,
  IconPackages,
  IconPlayerRecord,
  IconRobot,
  IconSettings,
  IconStack2,
  IconTrash,
  IconWaveSine,
  IconWorld,
} from '@tabler/icons-react';
import type { ToolPath } from '../shell/tools';

export const TOOL_ICONS: Record<ToolPath, Icon> = {
  '/device-info': IconCpu,
  '/sample-editor': IconWaveSine,
  '/stem-splitter': IconLayersSubtract,
  '/usb-recorder': IconPlayerRecord,
  '/batch-processor': IconAdjustmentsHorizontal,
  '/auto-sampler': IconRobot,
  '/file-manager': IconFolders,
  '/ep-2350': IconMicrophone,
  '/project-library': IconBox,
  '/project-sets': IconStack2,
  '/sample-packs': IconPackages,
  '/project-viewer': IconEye,
  '/insights': IconChartBar,
  '/vantorel-network': IconWorld,
  '/backup-restore': IconDeviceFloppy,
  '/settings': IconSettings,
  '/recycle-bin': IconTrash,
};

export function ToolIcon({ path, size = 18 }: { path: ToolPath; size?: number }) {
  const Glyph = TOOL_ICONS[path];
  return <Glyph size={size} stroke={1.6} />;
}

/** The product glyph: a 3 × 4 grid of squares with one accent square beside it. */
export function ProductMark({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 100 100" aria-hidden="true">
      <rect width="100" height="100" rx="22" fill="#1c1c1f" />
      <g fill="#ffffff">
        {[22, 38, 54, 70].flatMap((y) =>
          [38, 54, 70].map((x) => (
            <rect key={`${x}-${y}`} x={x} y={y} width="12" height="12" rx="3" />
          )),
        )}
      </g>
      <rect x="22" y="38" width="12" height="12" rx="3" fill="#f5921e" />
    </svg>
  );
}
