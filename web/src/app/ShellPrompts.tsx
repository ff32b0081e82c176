// The app-level prompts, drawn over the frame.
import { useStore } from 'zustand';
import { analytics } from '../analytics';
import { WelcomeScreen } from '../analytics/WelcomeScreen';
import { acceptWelcome } from '../analytics/welcome';
import { getAppVersion } from '../platform/appInfo';
import { openExternal } from '../platform/links';
import { ShortcutReference } from '../shortcuts/ShortcutReference';
import { isMacPlatform } from '../shortcuts/shortcuts';
import { RecoveryDialog } from '../unsavedWork/RecoveryDialog';
import { discardSession, recoverSession } from '../unsavedWork/recovery';
import { UpdateDialog } from '../updates/UpdateDialog';
import {
  dismissUpdate,
  severityOf,
  updateDialogMode,
  type DownloadEntry,
} from '../updates/updateCheck';
import { downloadUpdate, openInstaller } from '../updates/updateDownload';
import { WhatsNewDialog } from '../updates/WhatsNewDialog';
import { markSeen } from '../updates/whatsNew';
import { isNativeShell } from '../platform/bridge';
import { prompts, promptsStore } from './prompts';
import { downloadEnv, updateEnv } from './shellFlows';

const open = (url: string) => void openExternal(url).catch(() => {});

export function ShellPrompts({
  platform,
  navigate,
  compact,
}: {
  platform: string;
  navigate: (path: string) => void;
  compact: boolean;
}) {
  const s = useStore(promptsStore);
  const mobile = platform === 'ios' || platform === 'android';
  const updateMode = updateDialogMode(platform, isNativeShell(), downloadEnv.publicKey);
  return (
    <>
      <WelcomeScreen
        opened={s.welcomeOpen}
        onContinue={async (share) => {
          await acceptWelcome(share, analytics);
          prompts.closeWelcome();
        }}
      />
      {s.recovery && (
        <RecoveryDialog
          opened
          record={s.recovery}
          now={s.recoveryFoundAt}
          fullScreen={mobile && compact}
          onRecover={() => {
            const record = s.recovery!;
            prompts.closeRecovery();
            void recoverSession(record, { autoSamplerAvailable: !mobile, navigate });
          }}
          onDelete={() => {
            const record = s.recovery!;
            prompts.closeRecovery();
            void discardSession(record);
          }}
        />
      )}
      {s.update && (
        <UpdateDialog
          opened
          info={s.update.info}
          entry={s.update.entry}
          mode={updateMode}
          download={(entry: DownloadEntry, version, onProgress) =>
            downloadUpdate(
              updateMode === 'browser' ? { ...downloadEnv, nativeShell: false } : downloadEnv,
              entry,
              version,
              onProgress,
            )
          }
          openInstaller={(path) => openInstaller(downloadEnv, path)}
          openUrl={(url) => openExternal(url)}
          onClose={() => {
            const info = s.update!.info;
            if (severityOf(info) !== 'critical') dismissUpdate(updateEnv, info.latestVersion);
            prompts.closeUpdate();
          }}
        />
      )}
      {s.whatsNew && (
        <WhatsNewDialog
          opened
          entries={s.whatsNew}
          openUrl={open}
          onClose={() => {
            void getAppVersion().then((v) => markSeen(window.localStorage, v));
            prompts.closeWhatsNew();
          }}
        />
      )}
      <ShortcutReference
        opened={s.shortcutsOpen}
        onClose={prompts.closeShortcuts}
        mac={isMacPlatform(navigator.platform ?? '')}
      />
    </>
  );
}
