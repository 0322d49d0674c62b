// Typed calls of the commands the frame uses. A failure rejects with the bridge's
// error text, a string.
import { invoke } from './bridge'
import type { BackupSpaceLocalStatus, DesktopSettings, ReceiverStartReply } from './types'

export const desktopSettings = () => invoke<unknown>('desktop_settings')

export const saveDesktopSettings = (settings: DesktopSettings, knownBackupSpaceIds: string[]) =>
  invoke<unknown>('save_desktop_settings', { settings, knownBackupSpaceIds })

export const revealMainWindow = () => invoke<null>('reveal_main_window')

export const openFilesystemPath = (path: string) => invoke<null>('open_filesystem_path', { path })

export const openFilesystemFile = (path: string) => invoke<null>('open_filesystem_file', { path })

export const backupSpaceLocalStatuses = () => invoke<BackupSpaceLocalStatus[]>('backup_space_local_statuses')

export const ensureBackupSpaceReceiver = (spaceId: string) =>
  invoke<ReceiverStartReply>('ensure_backup_space_receiver', { spaceId })

export const checkForAppUpdate = () => invoke<unknown>('check_for_app_update')

export const openPlatformSettings = (panel: string) => invoke<null>('open_platform_settings', { panel })

export const chooseBackupDirectory = (title: string) => invoke<string | null>('choose_backup_directory', { title })

export const removeBackupSpaceReceiverSession = (spaceId: string) =>
  invoke<null>('remove_backup_space_receiver_session', { spaceId })

export const openCorvantaDownloads = () => invoke<null>('open_corvanta_downloads')
