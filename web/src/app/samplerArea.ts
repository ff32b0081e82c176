// Plugs the sampler protocol into the interface: its "[Device]", "[Transport]" … lines go to the
// session log (and on to the native log), and the debug switches reach its console traces.
import { setSessionLogSink, setDebugLogging as setProtocolDebug } from '../sampler/log';
import { log, type LogLevelName } from '../platform/log';
import { settingsServices } from '../pages/settings/settingsServices';

let installed = false;

export function installSamplerArea(): void {
  if (installed) return;
  installed = true;
  // Debug lines are kept at the session log's plain level, which the native log files as Debug.
  setSessionLogSink((level, message) =>
    log(level === 'debug' ? 'log' : (level satisfies LogLevelName), message),
  );
  // Settings' debug logging switch also turns the protocol's frame dumps and traces on or off.
  settingsServices.setProtocolDebug = (on) => setProtocolDebug(on);
  // The console switches a support conversation may ask the user to type.
  const w = window as unknown as Record<string, unknown>;
  w.enableDebug = () => setProtocolDebug(true);
  w.disableDebug = () => setProtocolDebug(false);
}

/** Tests start from a page whose sampler area is not installed. */
export function resetSamplerAreaForTests(): void {
  installed = false;
  setSessionLogSink(null);
  setProtocolDebug(null);
}
