import { MantineProvider } from '@mantine/core';
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { UpdateDialog, type UpdateDialogProps } from './UpdateDialog';
import { WhatsNewDialog } from './WhatsNewDialog';
import type { UpdateInfo } from './updateCheck';

const info = (severity?: string): UpdateInfo => ({
  updateAvailable: true,
  latestVersion: '1.10.0',
  currentVersion: '1.9.0',
  severity,
  message: 'Faster transfers.',
});
const entry = { url: 'https://downloads.kestrin.app/k.AppImage', sha256: 'ab', size: 3_145_728 };

function renderUpdate(over: Partial<UpdateDialogProps> = {}) {
  const props: UpdateDialogProps = {
    opened: true,
    info: info('recommended'),
    entry,
    mode: 'download',
    download: vi.fn(async () => ({
      success: true,
      verified: true,
      filePath: '/d/Kestrin-1.10.0.AppImage',
    })),
    openInstaller: vi.fn(async () => {}),
    openUrl: vi.fn(async () => {}),
    onClose: vi.fn(),
    ...over,
  };
  render(
    <MantineProvider>
      <UpdateDialog {...props} />
    </MantineProvider>,
  );
  return props;
}

describe('the update dialog', () => {
  it('downloads, says it verified, and opens the installer, closing itself', async () => {
    const p = renderUpdate();
    expect(screen.getByText('Version 1.10.0')).toBeInTheDocument();
    expect(screen.getByText('Recommended')).toBeInTheDocument();
    expect(screen.getByText('3.00 MB')).toBeInTheDocument();
    expect(screen.getByText('Currently installed: 1.9.0')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    expect(await screen.findByText('Download complete and verified!')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Open Installer' }));
    await vi.waitFor(() => expect(p.onClose).toHaveBeenCalled());
    expect(p.openInstaller).toHaveBeenCalledWith('/d/Kestrin-1.10.0.AppImage');
  });

  it('shows a failed verification with Retry Download, and no installer to open', async () => {
    renderUpdate({
      download: vi.fn(async () => ({
        success: false,
        verified: false,
        error: 'File signature verification failed - download may be corrupted or tampered',
      })),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    expect(await screen.findByText('Download failed')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Retry Download' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Open Installer' })).toBeNull();
  });

  it('a failed installer open keeps the dialog with its message', async () => {
    const p = renderUpdate({ openInstaller: vi.fn(async () => Promise.reject(new Error('no'))) });
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Open Installer' }));
    expect(
      await screen.findByText('Failed to open installer. Please check your Downloads folder.'),
    ).toBeInTheDocument();
    expect(p.onClose).not.toHaveBeenCalled();
  });

  it('a critical update cannot be dismissed', () => {
    const p = renderUpdate({ info: info('critical') });
    expect(screen.getByText('Critical Update')).toBeInTheDocument();
    expect(
      screen.getByText('Critical updates cannot be dismissed. Please update as soon as possible.'),
    ).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(p.onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: /close/i })).toBeNull();
  });

  it.each([
    [
      'where it cannot verify a download (browser mode)',
      { mode: 'browser' as const },
      async () => {},
    ],
    [
      'after its download failed',
      {
        download: vi.fn(async () => ({ success: false, verified: false, error: 'offline' })),
      },
      async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
        await screen.findByText('Download failed');
      },
    ],
    [
      'when its verified installer will not open',
      { openInstaller: vi.fn(async () => Promise.reject(new Error('no handler'))) },
      async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
        fireEvent.click(await screen.findByRole('button', { name: 'Open Installer' }));
        await screen.findByText('Failed to open installer. Please check your Downloads folder.');
      },
    ],
    ['when there is no download for this platform', { entry: null }, async () => {}],
  ])('a critical update can be closed %s', async (_, over, before) => {
    const p = renderUpdate({ info: info('critical'), ...over });
    await before();
    expect(
      screen.queryByText(
        'Critical updates cannot be dismissed. Please update as soon as possible.',
      ),
    ).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(p.onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
    expect(p.onClose).toHaveBeenCalledTimes(2);
  });

  it('without a download for this platform says so and offers no download', () => {
    renderUpdate({ entry: null, info: info(undefined) });
    expect(screen.getByText('Optional Update')).toBeInTheDocument();
    expect(screen.getByText('No download is available for this platform yet.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Download Update' })).toBeNull();
  });

  it('in the browser mode opens the address and closes', async () => {
    const p = renderUpdate({
      mode: 'browser',
      download: vi.fn(async () => ({ success: true, verified: false })),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    await vi.waitFor(() => expect(p.onClose).toHaveBeenCalled());
  });

  it('in the browser mode stays open with the failure when the address could not be opened', async () => {
    const p = renderUpdate({
      mode: 'browser',
      download: vi.fn(async () => ({ success: false, verified: false, error: 'blocked' })),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    expect(await screen.findByText('Download failed')).toBeInTheDocument();
    expect(screen.getByText('blocked')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Retry Download' })).toBeInTheDocument();
    expect(p.onClose).not.toHaveBeenCalled();
  });
});

describe("What's New", () => {
  it('shows feed texts as text, never as markup, and closes with Got It', () => {
    const onClose = vi.fn();
    const openUrl = vi.fn();
    render(
      <MantineProvider>
        <WhatsNewDialog
          opened
          onClose={onClose}
          openUrl={openUrl}
          entries={[
            {
              version: '1.9.0',
              date: '2 May 2026',
              highlight: '<img src=x onerror="window.hacked=1">',
              changes: [{ category: 'fixed', items: ['<b>bold</b> claims'] }],
              youtubeUrl: 'javascript:alert(1)',
            },
          ]}
        />
      </MantineProvider>,
    );
    expect(screen.getByText('<img src=x onerror="window.hacked=1">')).toBeInTheDocument();
    expect(screen.getByText('<b>bold</b> claims')).toBeInTheDocument();
    expect(document.querySelector('img[src=x]')).toBeNull();
    expect(screen.getByText('Fixed')).toBeInTheDocument();
    expect(screen.getByText('v1.9.0')).toBeInTheDocument();
    expect(screen.queryByText('Watch tutorial')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Full Changelog' }));
    expect(openUrl).toHaveBeenCalledWith('https://kestrin.app/changelog');
    fireEvent.click(screen.getByRole('button', { name: 'Got It' }));
    expect(onClose).toHaveBeenCalled();
  });

  it('with several entries shows a section per entry, headed by its highlight or version', () => {
    render(
      <MantineProvider>
        <WhatsNewDialog
          opened
          onClose={() => {}}
          openUrl={() => {}}
          entries={[
            { version: '1.10.0', date: 'June', highlight: 'Stems got faster', changes: [] },
            {
              version: '1.9.1',
              date: 'May',
              changes: [],
              youtubeUrl: 'https://youtube.com/watch?v=1',
            },
          ]}
        />
      </MantineProvider>,
    );
    expect(screen.getAllByText('Stems got faster').length).toBeGreaterThan(0);
    expect(screen.getByText('Version 1.9.1')).toBeInTheDocument();
    expect(screen.getByText('Watch tutorial')).toBeInTheDocument();
  });
});
