// The classes of a media-capture failure, by the error's name: the title and the body the page
// shows, the body naming the settings and tools of the user's system.
export type SystemName = 'macos' | 'windows' | 'linux' | 'unknown';

export interface MediaErrorClass {
  name: string;
  title: string;
  body: string;
  /** "Open Microphone Settings" is offered (Windows, when access was refused). */
  settingsButton: boolean;
}

const REFRESH = 'click "Refresh Devices"';

const ACCESS: Record<SystemName, string> = {
  macos:
    'Open System Settings then Privacy & Security then Microphone and enable Kestrin. If Kestrin is not listed, the OS may have silently denied access. Quit Kestrin, run `tccutil reset Microphone app.kestrin.desktop` in Terminal, then relaunch Kestrin to see the permission prompt again.',
  windows:
    'Open Settings then Privacy & Security then Microphone and turn on Microphone access for desktop apps. If Kestrin is not listed, Windows may have silently denied access. Quit Kestrin, turn Microphone access off and on again, then relaunch Kestrin.',
  linux:
    'Check that PipeWire, PulseAudio or ALSA lets Kestrin record: run `pactl list sources` to see the inputs. If Kestrin runs in a sandbox (Flatpak or Snap), the microphone permission may have been silently denied. Reset the sandbox permission for Kestrin, then relaunch it.',
  unknown:
    'Open your operating system’s privacy settings and allow Kestrin to use the microphone. If Kestrin is not listed, access may have been silently denied. Quit Kestrin, reset its microphone permission, then relaunch it.',
};

const NOT_FOUND: Record<SystemName, string> = {
  macos: `No microphone or audio interface is connected. Plug in a microphone or audio interface, then ${REFRESH}. If the device is connected but not detected, check System Settings then Sound then Input.`,
  windows: `No microphone or audio interface is connected. Plug in a microphone or audio interface, then ${REFRESH}. If the device is connected but not detected, check Settings then System then Sound then Input.`,
  linux: `No microphone or audio interface is connected. Plug in a microphone or audio interface, then ${REFRESH}. If the device is connected but not detected, run \`pactl list sources\` to see what PipeWire, PulseAudio or ALSA offers.`,
  unknown: `No microphone or audio interface is connected. Plug in a microphone or audio interface, then ${REFRESH}. If the device is connected but not detected, check your operating system’s privacy settings and sound settings.`,
};

const IN_USE_TAIL: Record<SystemName, string> = {
  macos:
    '  If the issue persists, quit the offending app from Activity Monitor and relaunch Kestrin.',
  windows: '  If the issue persists, end the offending app in Task Manager and relaunch Kestrin.',
  linux:
    '  If the issue persists, run `pactl list source-outputs` to find the app holding the input, quit it and relaunch Kestrin.',
  unknown: '  If the issue persists, quit the offending app and relaunch Kestrin.',
};

const OTHER: Record<SystemName, string> = {
  macos:
    'Could not access the microphone. Check System Settings then Privacy & Security then Microphone, then try again.',
  windows:
    'Could not access the microphone. Check Settings then Privacy & Security then Microphone, then try again.',
  linux:
    'Could not access the microphone. Check that PipeWire, PulseAudio or ALSA is running and lists the input (`pactl list sources`), then try again.',
  unknown:
    'Could not access the microphone. Check your operating system’s privacy settings, then try again.',
};

export function classifyMediaError(error: unknown, system: SystemName): MediaErrorClass {
  const raw = (error as { name?: unknown } | null)?.name;
  const name = typeof raw === 'string' && raw !== '' ? raw : 'UnknownError';
  const make = (title: string, body: string, settingsButton = false): MediaErrorClass => ({
    name,
    title,
    body,
    settingsButton,
  });
  switch (name) {
    case 'NotAllowedError':
    case 'PermissionDeniedError':
      return make('Microphone Access Blocked', ACCESS[system], system === 'windows');
    case 'NotFoundError':
    case 'DevicesNotFoundError':
      return make('No Audio Input Found', NOT_FOUND[system]);
    case 'NotReadableError':
    case 'TrackStartError':
      return make(
        'Microphone In Use',
        'The microphone is in use by another application. Close any other apps that may be recording (Zoom, Teams, Discord, your DAW, etc.) then click "Refresh Devices".' +
          IN_USE_TAIL[system],
      );
    case 'OverconstrainedError':
    case 'ConstraintNotSatisfiedError':
      return make(
        'Audio Input Not Compatible',
        'The selected audio input does not support the requested format. Pick a different input device from the list, or click "Refresh Devices" and try again. If you recently changed your audio interface settings, reset them to defaults.',
      );
    case 'SecurityError':
      return make(
        'Microphone Request Blocked',
        'The microphone request was blocked by a security policy. Quit Kestrin and relaunch it. If the problem persists, reinstall the app so the OS re-evaluates its permission state.',
      );
    case 'AbortError':
      return make(
        'Microphone Request Cancelled',
        'The microphone request was cancelled before it could complete. Click "Refresh Devices" to try again.',
      );
    default:
      return make('Audio Input Error', OTHER[system] + ' If it still fails, relaunch the app.');
  }
}

/** Whether an error is a media-capture failure of one of the named classes. */
export const isKnownMediaError = (error: unknown): boolean =>
  classifyMediaError(error, 'unknown').title !== 'Audio Input Error';
