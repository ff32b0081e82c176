// The help panel's texts for the Auto-Sampler's controls.
export const PAGE_HELP = {
  title: 'Auto-Sampler',
  text: 'Automatically record samples from hardware synths or VSTs by sending MIDI notes and capturing audio input. Configure note range and timing, then start recording. The Auto-Sampler will play each note, record the audio, process it (normalize, trim) and prepare it for export to the Multisample Editor.',
};
export const PAGE_HELP_MS = 10_000;

export const HELP: Record<string, string> = {
  'Audio Input Device':
    'The audio input to record from. For hardware synths, connect to your audio interface. For software synths (VSTs), use a loopback device like BlackHole (macOS) or VB-Cable (Windows).',
  'Input Gain':
    'Boost the recording level for quiet audio sources. Use this if your audio input level is too low. Higher values provide more gain but may introduce clipping if the source is already loud.',
  'Input level':
    'Live level from the selected audio input. Aim for peaks in the green/amber zone. Red means clipping is likely — turn down at the source or pull the gain slider back.',
  'Monitor input through speakers':
    'Routes the input signal to your speakers so you can hear what is being recorded live. Useful with headphones or virtual loopback devices. Risk of feedback howl if mic and speakers share a room — leave off if unsure.',
  'MIDI Output Device':
    'The MIDI output to send notes to. This should be connected to your synth or VST.',
  'MIDI Channel': 'MIDI channel to send notes on (1-16).',
  'Lowest Note':
    'The lowest MIDI note to record. The Auto-Sampler will start recording from this note and work upward.',
  'Highest Note':
    'The highest MIDI note to record. The Auto-Sampler will stop recording after this note.',
  Velocity: 'MIDI note velocity (1-127). Higher values = louder notes.',
  'Sustain Time (ms)':
    'How long to hold each MIDI note. Longer times capture more sustain and release.',
  'Pre-Roll Time (ms)':
    'Delay before sending MIDI note. Gives time for the recording buffer to stabilise.',
  'Post-Note Time (ms)':
    'How long to continue recording after MIDI note off. Captures release/reverb tail.',
  Normalise:
    'Automatically adjust the volume of each sample to a consistent peak level. Recommended for consistent loudness across all samples.',
  'Target Level':
    'Target peak level in dBFS (decibels relative to full scale). 0 dBFS is maximum volume. -6 dBFS provides headroom for further processing.',
  'Trim Silence':
    'Automatically remove silence from the start and end of each sample. Reduces file size and ensures clean sample starts.',
  Threshold:
    'Audio below this level is considered silence and will be trimmed. Lower values (e.g. -80 dBFS) preserve more quiet audio. Higher values (e.g. -40 dBFS) trim more aggressively.',
  'Sample Rate':
    '22050 Hz is the EP-40 Riddim default (smaller files). 44100 Hz provides higher quality for instruments with high harmonics. 11025 Hz creates a lo-fi sound.',
  Channels:
    'Mono is recommended for EP-40 multisamples (smaller files). Stereo preserves spatial effects from your synth but doubles file size.',
  'Start Recording':
    'Begin the automatic recording session. The Auto-Sampler will send MIDI notes and record audio for each note in your configured range.',
  'Export ZIP': 'Download all recorded samples as individual WAV files in a ZIP archive.',
  'Open in Sample Editor':
    'Load all recorded samples into the Multisample Editor for further editing, zone configuration and TNGE export.',
};
