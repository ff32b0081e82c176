// The Guide's help for each page, keyed by the first path segment; a page may give its current
// view's help instead.
import { useValue } from '../platform/useValue';
import { valueStore } from '../platform/valueStore';

export const PAGE_HELP: Record<string, { title: string; description: string }> = {
  '/device-info': {
    title: 'Device Info',
    description:
      'View information about your connected EP device including model, firmware version and storage capacity.',
  },
  '/sample-editor': {
    title: 'Sample Editor',
    description:
      'Create and edit TNGE multisamples for your EP-40 Riddim, with up to 8 zones on the device. Load up to 24 samples while you work, then choose which 8 to send.',
  },
  '/stem-splitter': {
    title: 'Stem Splitter',
    description:
      'Split a track into drums, bass, vocals and the rest on this device, with guitar and piano in the 6-stem splitter pack. Audition the results and save them to your sample library. Download a splitter pack once, then everything runs offline.',
  },
  '/usb-recorder': {
    title: 'USB Recorder',
    description:
      'Record what your device plays over USB straight to WAV, then trim and fade takes and save them to your library or the Sample Editor.',
  },
  '/auto-sampler': {
    title: 'Auto-Sampler',
    description:
      'Automatically record multiple notes from a MIDI-triggered hardware synth or VST via audio loopback. Records 2-8 samples for EP-40 Riddim multisamples.',
  },
  '/file-manager': {
    title: 'File Manager',
    description: 'Browse, upload and download files on your connected EP device via USB MIDI.',
  },
  '/ep-2350': {
    title: 'EP-2350 Mic',
    description:
      'Manage the four sample slots on an EP-2350, either the FX-MIC or the ting. Audio is converted to fit its 1 MB of storage, and the config is checked before anything is written.',
  },
  '/sample-packs': {
    title: 'Sample Packs',
    description:
      'Your favourite samples, kept together. Play any sample to hear it, or save a copy of a pack as a .zip file.',
  },
  '/project-viewer': {
    title: 'Project Viewer',
    description:
      'View projects pulled from your device. See pad assignments, patterns and export to MIDI.',
  },
  '/project-library': {
    title: 'Project Library',
    description:
      'Store unlimited projects locally. Organise with tags, search and push projects back to your device.',
  },
  '/project-sets': {
    title: 'Project Sets',
    description:
      "A set is up to 9 projects in load order, ready for a gig. Select a set to see what's in it, or save a copy of the whole set as a .zip file.",
  },
  '/insights': {
    title: 'Insights',
    description:
      'Library-wide stats for the projects I have made. Sample usage, BPM patterns and structural counts, all computed locally.',
  },
  '/batch-processor': {
    title: 'Batch Processor',
    description:
      'Process multiple audio files with consistent settings. Apply resampling, normalisation and effects to entire batches, then export as ZIP or upload directly to your EP device.',
  },
  '/backup-restore': {
    title: 'Backup & Restore',
    description: 'Create full backups of your EP device and restore from previous backups.',
  },
  '/settings': {
    title: 'Settings',
    description: 'Configure application preferences, check for updates and manage app settings.',
  },
};

type PageHelp = { title: string; description: string };

const viewHelp = valueStore<{ page: string; help: PageHelp } | null>(null);

/** A page's help for the view it shows, in place of its fixed help while set. */
export function setViewHelp(page: string, help: PageHelp | null): void {
  viewHelp.set(help ? { page, help } : null);
}

export function pageHelp(path: string): PageHelp | null {
  const first = `/${path.split('/')[1] ?? ''}`;
  const view = viewHelp.get();
  if (view && view.page === first) return view.help;
  return PAGE_HELP[first] ?? null;
}

/** `pageHelp`, again whenever a page changes its view's help. */
export function usePageHelp(path: string): PageHelp | null {
  useValue(viewHelp);
  return pageHelp(path);
}
