// The Auto-Sampler page: its view on the platform the interface runs on.
import { getPlatform } from '../../platform/appInfo';
import { AutoSamplerView } from './AutoSamplerView';

export default function AutoSamplerPage() {
  return <AutoSamplerView getPlatform={getPlatform} />;
}
