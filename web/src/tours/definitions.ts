// Every guided tour: the welcome lap and one tour per main tool.
import type { Side, TourDefinition, TourStep } from './types';

/** The element a step points at, if the page has drawn it. */
export const targetElement = (target: string): HTMLElement | null =>
  typeof document === 'undefined'
    ? null
    : document.querySelector<HTMLElement>(`[data-tour="${CSS.escape(target)}"]`);

const present = (target: string) => () => targetElement(target) !== null;

function step(
  target: string,
  title: string,
  body: string,
  extra: Partial<TourStep> = {},
  side: Side = 'bottom',
): TourStep {
  return { target, title, body, side, align: 'center', ...extra };
}

/** The steps of a tool that shows its controls only with a sampler: the demo device stands in. */
const onDemo = (steps: TourStep[]): TourStep[] => steps.map((s) => ({ ...s, demo: true }));

function toolTour(
  id: string,
  label: string,
  description: string,
  steps: TourStep[],
  ready?: () => boolean,
): TourDefinition {
  const first = present(steps[0].target);
  return {
    id,
    route: `/${id}`,
    label,
    description,
    steps,
    isReady: ready ? () => first() && ready() : first,
  };
}

/** Where the Guide is: a side panel in the expanded layout, else a sheet. */
export const layout = { guideSidePanel: (): boolean => true };

const ROW_MENU =
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform) ? '⋯' : '⋮';
const MODE_DEMO = {
  beforeAction: 'sample-editor.demo-multisample',
  afterAction: 'sample-editor.end-mode-demo',
};

export const WELCOME_TOUR: TourDefinition = {
  id: 'welcome',
  route: null,
  label: 'Welcome Tour',
  description: 'A quick lap of the File Manager, the Sample Editor and the Guide.',
  demoDevice: 'steps',
  covers: ['file-manager', 'sample-editor'],
  dismissCompletes: true,
  doneText: 'Finish Tour',
  isReady: () => true,
  steps: [
    step(
      'welcome.connection',
      'Device Status',
      "This shows whether your EP is connected over USB. Let's look round the tools first. Plug it in whenever you're ready.",
      { route: '/device-info' },
    ),
    step(
      'file-manager.slots',
      'File Manager',
      "This is a demo EP. When yours is connected, every sample slot shows here, so you can see what's where.",
      {
        route: '/file-manager',
        demo: true,
        connectedBody: "Here are your EP's sample slots, so you can see what's where.",
      },
    ),
    step(
      'file-manager.upload',
      'Send to Your EP',
      "Drop sounds on a slot to send them to your EP over USB, or open the slot's menu and choose Send to This Slot.",
      {
        route: '/file-manager',
        demo: true,
        beforeAction: 'file-manager.demo-upload',
        afterAction: 'file-manager.end-demo-upload',
        touchBody: `To send sounds to your EP over USB, tap ${ROW_MENU} on a slot and choose Send to This Slot.`,
        touchSide: 'bottom',
      },
    ),
    step(
      'sample-editor.mode',
      'Sample Editor',
      'Make sounds for your EP here. Pick One Shot, Key, Loop or Multisample, then add any audio file.',
      { route: '/sample-editor' },
    ),
    step(
      'sample-editor.add-samples',
      'Add Samples',
      'Drag WAV, AIFF or MP3 files here, or browse for them. A multisample spreads them across the keys for you.',
      { route: '/sample-editor', ...MODE_DEMO },
    ),
    step(
      'welcome.guide',
      'The Guide',
      'The Guide explains the tool you are on. Each tool also has its own tour under Tour This Tool.',
      {
        route: '/sample-editor',
        beforeAction: 'app.open-guide',
        afterAction: 'app.close-guide',
        when: () => layout.guideSidePanel(),
      },
      'left',
    ),
    step(
      'welcome.guide-sheet',
      'The Guide',
      'The Guide explains the tool you are on. Each tool also has its own tour under Tour This Tool.',
      {
        route: '/sample-editor',
        beforeAction: 'app.open-guide',
        afterAction: 'app.close-guide',
        when: () => !layout.guideSidePanel(),
      },
      'top',
    ),
  ],
};

const fileManagerNotLoading = () =>
  typeof document !== 'undefined' &&
  !document.querySelector('[data-tour="file-manager.slots"] [aria-busy="true"]');
const viewerNotLoading = () =>
  typeof document !== 'undefined' && !document.querySelector('[data-project-viewer-loading]');

export const TOOL_TOURS: TourDefinition[] = [
  toolTour(
    'device-info',
    'Device Info Tour',
    'Check your device health, storage and backups at a glance.',
    onDemo([
      step(
        'device-info.identity',
        'Device Health',
        "Your EP's model, firmware and connection at a glance.",
      ),
      step(
        'device-info.storage',
        'Storage Use',
        "How much of the device's memory your samples and projects use.",
      ),
      step(
        'device-info.backup',
        'Backup Status',
        'When this device was last backed up, and a way to back it up now.',
      ),
      step(
        'device-info.quick-actions',
        'Quick Actions',
        'Shortcuts to the jobs you do most with this device.',
      ),
    ]),
  ),
  toolTour(
    'sample-editor',
    'Sample Editor Tour',
    'Build a sample or multisample and save it for your EP device.',
    [
      step(
        'sample-editor.mode',
        'Editor Mode',
        'Choose what you are making: a one shot, a keyed sound, a loop or a multisample.',
      ),
      step(
        'sample-editor.multisample',
        'Multisample Creator',
        'A multisample spreads several recordings across the keys.',
        MODE_DEMO,
      ),
      step(
        'sample-editor.add-samples',
        'Add Samples',
        'Drag audio files here, or browse for them.',
        {
          ...MODE_DEMO,
          touchBody: 'Tap here to choose audio files.',
        },
      ),
      step('sample-editor.kit', 'Drum Kit Creator', 'A drum kit puts one sound on each pad.', {
        beforeAction: 'sample-editor.demo-kit',
        afterAction: 'sample-editor.end-mode-demo',
      }),
      step(
        'sample-editor.params',
        'Sound Parameters',
        'Set how the sound plays: root note, envelope and more.',
      ),
      step(
        'sample-editor.output',
        'Output Settings',
        'Pick the sample rate and form your EP expects.',
      ),
      step(
        'sample-editor.save',
        'Save Sample',
        'Save the result to your computer or send it to your EP.',
      ),
    ],
  ),
  toolTour(
    'batch-processor',
    'Batch Processor Tour',
    'Process a folder of audio with one set of settings.',
    [
      step('batch-processor.mode', 'Sample Mode', 'Choose how every file in the batch is treated.'),
      step(
        'batch-processor.upload',
        'Add Audio',
        'Drag a folder of audio files here, or browse for them.',
        {
          touchBody: 'Tap here to choose audio files.',
        },
      ),
      step(
        'batch-processor.parameters',
        'Sound Parameters',
        'These settings apply to every file in the batch.',
      ),
      step(
        'batch-processor.export',
        'Export Batch',
        'Save the processed files as a ZIP, or send them to your EP.',
      ),
    ],
  ),
  toolTour(
    'auto-sampler',
    'Auto-Sampler Tour',
    'Record a synth automatically across a range of notes.',
    [
      step(
        'auto-sampler.input',
        'Input Setup',
        'Choose the MIDI output that plays your synth and the audio input that records it.',
      ),
      step(
        'auto-sampler.range',
        'Notes and Timing',
        'Pick which notes to record and how long each one is held.',
      ),
      step(
        'auto-sampler.processing',
        'Audio Processing',
        'Trim silence and even out levels as each note is recorded.',
      ),
      step('auto-sampler.start', 'Start Recording', 'Start the run; each note becomes one sample.'),
    ],
  ),
  toolTour(
    'file-manager',
    'File Manager Tour',
    'Browse device slots, run bulk actions and filter your samples.',
    onDemo([
      step(
        'file-manager.slots',
        'Device Slots',
        'Every sample slot on your EP, with what is in it.',
      ),
      step('file-manager.select', 'Bulk Actions', 'Select several slots to act on them at once.'),
      step(
        'file-manager.context-menu',
        'Selection Actions',
        'Right-click a selection for what you can do with it.',
        {
          beforeAction: 'file-manager.demo-selection',
          afterAction: 'file-manager.end-demo-selection',
          touchBody: 'Press and hold a selection for what you can do with it.',
        },
      ),
      step(
        'file-manager.search',
        'Search And Filter',
        'Find samples by name, or show only some kinds.',
      ),
      step('file-manager.tabs', 'Sample Banks', 'Switch between the banks of slots.'),
    ]),
    fileManagerNotLoading,
  ),
  toolTour(
    'sample-packs',
    'Sample Packs Tour',
    'Build, tag and share curated bundles of samples.',
    [
      step('sample-packs.list', 'Your Packs', 'The packs you have made, newest first.'),
      step(
        'sample-packs.create',
        'Create And Import',
        'Start a new pack, or import one saved as a .zip file.',
      ),
      step(
        'sample-packs.actions',
        'Export and Send',
        'Save a pack as a .zip file, or send it to your EP.',
      ),
    ],
  ),
  toolTour(
    'project-viewer',
    'Project Viewer Tour',
    'Inspect the pads, patterns and settings inside a project.',
    [
      step(
        'project-viewer.tabs',
        'Pad And Timeline',
        'Switch between the pad view and the timeline.',
      ),
      step('project-viewer.load', 'Load A Project', 'Open a project from your library or a file.'),
      step('project-viewer.pads', 'Pad Grid', 'Each pad with the sample assigned to it.'),
      step('project-viewer.save', 'Save To Library', 'Keep this project in your library.'),
    ],
    viewerNotLoading,
  ),
  toolTour(
    'project-library',
    'Project Library Tour',
    'Copy projects from your device, import files and organise them.',
    [
      step(
        'project-library.pull',
        'Copy from Device',
        'Copy the projects on your EP into the library.',
      ),
      step(
        'project-library.import',
        'Import Projects',
        'Add project files saved on this computer.',
      ),
      step(
        'project-library.select',
        'Organise In Bulk',
        'Select several projects to tag, move or delete them together.',
      ),
      step('project-library.filters', 'Search And Filter', 'Find projects by name, tag or device.'),
      step(
        'project-library.context-menu',
        'Project Actions',
        'Right-click a project for everything you can do with it.',
        {
          touchBody: 'Press and hold a project for everything you can do with it.',
        },
      ),
    ],
  ),
  toolTour(
    'project-sets',
    'Project Sets Tour',
    'Group projects into a set to load onto your device for a gig.',
    [
      step('project-sets.new', 'New Set', 'Start an empty set.'),
      step(
        'project-sets.capture',
        'Save Device as Set',
        'Keep the projects on your EP now as a set.',
      ),
      step('project-sets.add', 'Add Projects', 'Add projects from your library in load order.'),
      step(
        'project-sets.load',
        'Back Up And Load',
        'Back up your EP, then load the whole set onto it.',
      ),
    ],
  ),
  toolTour(
    'insights',
    'Insights Tour',
    'Explore stats computed locally from your project library.',
    [
      step(
        'insights.tabs',
        'Explore Stats',
        'Your stats by kind: the sounds you use, how you mix, and when and how tight you play.',
      ),
      step('insights.wrapped', 'Year in Review', 'A look back at the projects you made this year.'),
      step(
        'insights.privacy',
        'Private By Default',
        'Everything here is worked out on this computer.',
      ),
    ],
  ),
  toolTour(
    'backup-restore',
    'Backup & Restore Tour',
    'Back up your device, restore a backup and export samples.',
    onDemo([
      step(
        'backup-restore.backup',
        'Device Backup',
        'Save everything on your EP to this computer.',
      ),
      step('backup-restore.restore', 'Restore Backup', 'Put a saved backup back on your EP.'),
      step(
        'backup-restore.export',
        'Export Samples',
        'Save the samples of a backup as audio files.',
      ),
      step(
        'backup-restore.device-management',
        'Erase Device',
        'Clear your EP when you want to start over.',
      ),
    ]),
  ),
];

export const ALL_TOURS: TourDefinition[] = [WELCOME_TOUR, ...TOOL_TOURS];

export const tourById = (id: string) => ALL_TOURS.find((t) => t.id === id);

/** The tour whose route is the path. */
export const tourForRoute = (path: string) => TOOL_TOURS.find((t) => t.route === path);
