// The chop analysis worker: one per open chop window.
import { analysisHandler, type AnalysisReply, type AnalysisRequest } from './analysisJob';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<AnalysisRequest>) => void) | null;
  postMessage(message: AnalysisReply): void;
};
const handle = analysisHandler((reply) => scope.postMessage(reply));
scope.onmessage = (event) => handle(event.data);
