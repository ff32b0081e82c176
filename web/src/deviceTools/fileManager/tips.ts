// The File Manager's hover help: each control's title and text for the Guide.
import type { HelpText } from '../../platform/help';

const tip = (title: string, description: string): HelpText => ({ title, description });

export const FILE_MANAGER_TIPS = {
  autoPreview: tip(
    'Auto-Preview',
    'When enabled, selecting a sample row automatically plays a preview. Use arrow keys to browse through samples quickly.',
  ),
  showOnlyUsed: tip(
    'Filter by Project Usage',
    'When enabled, only shows samples that are currently used in one or more projects. Useful for identifying which samples are safe to delete without affecting your projects.',
  ),
  protect: tip(
    'Protect Project Samples',
    'When enabled, prevents deletion and overwriting of samples that are used in projects. Disable this to allow changes to project samples.',
  ),
  caching: tip(
    'Caching',
    'Loading file list from your device. This happens automatically when you connect or switch tabs.',
  ),
  loadingMetadata: tip(
    'Loading Metadata',
    'Reading sample information (channels, bit depth, duration) from device files. This may take a moment for large samples.',
  ),
  search: tip(
    'Search Samples',
    'Type to search by sample name or slot number across all tabs. Press Enter to jump to the next match, Shift+Enter for the previous match, Escape to clear.',
  ),
  refresh: tip(
    'Refresh',
    'Reload the file list and project data from your device. Use this after making changes directly on the device (e.g. assigning samples to projects, duplicating sounds).',
  ),
  sampleType: tip(
    'Sample Type',
    'Playback mode from TNGE metadata: One Shot (plays once), Key (chromatic pitch), Legato (monophonic glide), Loop (sustaining loop) or Multi (multisample with zones). Click to sort.',
  ),
  usedIn: tip(
    'Used In Projects',
    'Shows which projects use this sample. Samples used in projects display project badges (P01, P02, etc.). Deleting a sample used in projects will affect those projects.',
  ),
  deviceRequired: tip(
    'Device Required',
    'Connect your EP device via USB to browse and manage samples. The connection indicator in the top-right will turn green when connected.',
  ),
} as const;

export type ComputerPlace = 'Computer' | 'This Phone' | 'This Device';

const SPEAKERS: Record<ComputerPlace, string> = {
  Computer: 'your computer speakers',
  'This Phone': "your phone's speaker",
  'This Device': "this device's speakers",
};

/** The Playback Location tip, naming the computer's side as the choice labels it. */
export function playbackLocationTip(place: ComputerPlace): HelpText {
  return tip(
    'Playback Location',
    `Choose where to preview samples. "Device" plays through the device speaker. "${place}" downloads the sample and plays through ${SPEAKERS[place]}.`,
  );
}

/** A project-usage option's tip: its own text, or why it is off while projects are unknown. */
export function usageOptionTip(own: HelpText, disabledReason: string | undefined): HelpText {
  return disabledReason ? tip(own.title, disabledReason) : own;
}
