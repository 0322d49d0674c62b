// The navigation items of the selected space and the state its presentation shows.
import type { Component } from 'vue'
import { Activity, FolderOpen, HardDriveDownload, Images, FileText, Settings } from 'lucide-vue-next'
import type { Key } from '../i18n/keys'
import type { BackupSpaceLocalStatus } from '../types'

export type ViewID = 'overview' | 'progress' | 'photos' | 'freeSpace' | 'logs' | 'settings'

export interface NavigationItem {
  id: ViewID
  label: Key
  icon: Component
}

const allItems: readonly (NavigationItem & { when: (paired: boolean, verified: boolean, selected: boolean) => boolean })[] = [
  { id: 'overview', label: 'Overview', icon: FolderOpen, when: () => true },
  { id: 'progress', label: 'Progress', icon: Activity, when: (paired, _, selected) => selected && paired },
  { id: 'photos', label: 'Photos and videos', icon: Images, when: (paired, verified, selected) => selected && (paired || verified) },
  { id: 'freeSpace', label: 'Free Space', icon: HardDriveDownload, when: (paired, _, selected) => selected && paired },
  { id: 'logs', label: 'Logs', icon: FileText, when: (paired, _, selected) => selected && paired },
  { id: 'settings', label: 'Settings', icon: Settings, when: () => true },
]

export function navigationItems(selected: boolean, status: BackupSpaceLocalStatus | undefined): NavigationItem[] {
  const paired = (status?.device_count ?? 0) > 0
  const verified = (status?.verified_resource_count ?? 0) > 0
  return allItems
    .filter((item) => item.when(paired, verified, selected))
    .map(({ id, label, icon }) => ({ id, label, icon }))
}

export type PresentationState =
  | 'no-backup-spaces'
  | 'space-not-selected'
  | 'loading-space'
  | 'receiver-unavailable'
  | 'waiting-for-device'
  | 'paired-offline'
  | 'connected'
  | 'transferring'
  | 'needs-recovery'

export function presentationState(
  spaceCount: number,
  selected: boolean,
  status: BackupSpaceLocalStatus | undefined,
): PresentationState {
  if (spaceCount === 0) return 'no-backup-spaces'
  if (!selected) return 'space-not-selected'
  if (!status) return 'loading-space'
  if (!status.receiver_running) return 'receiver-unavailable'
  if (status.device_connected) {
    if (Math.max(status.active_upload_failed_resource_count, status.failed_resource_count) > 0) return 'needs-recovery'
    const uploading = status.active_upload_uploading_resource_count || status.uploading_resource_count
    return uploading > 0 ? 'transferring' : 'connected'
  }
  return status.device_count > 0 || (status.device_id ?? '').trim() !== '' ? 'paired-offline' : 'waiting-for-device'
}
