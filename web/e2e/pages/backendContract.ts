// Test page of the desktop GUI suite: the audio backend's contract over WebKit's own Web Audio,
// the same cases the Node stand-in passes in Vitest.
import { webAudioBackend } from '../../src/audio/webAudioBackend';
import { runBackendContract } from '../../test-support/audio/backendContract';

const backendContractTest = {
  run: () => runBackendContract(webAudioBackend(), 'window'),
};

(window as unknown as { backendContractTest: typeof backendContractTest }).backendContractTest =
  backendContractTest;
