// Typed calls of the pairing, device and folder-access commands.
import { invoke } from '../bridge'

export interface PairingReply {
  pairing_url?: string | null
  pairing_code?: string | null
  pairing_code_expires_at?: string | null
  base_url?: string | null
}

export interface ProbeReply {
  status?: string
  service?: string
}

export interface DeviceEntry {
  client_device_id?: string | null
  client_device_name?: string | null
}

export const pairingCommands = {
  ensureBackupSpaceReceiver: (spaceId: string) => invoke<unknown>('ensure_backup_space_receiver', { spaceId }),
  setPairingInvitation: (spaceId: string, active: boolean) =>
    invoke<PairingReply | null>('set_backup_space_pairing_invitation', { spaceId, active }),
  refreshPairing: (spaceId: string) => invoke<PairingReply>('refresh_backup_space_pairing', { spaceId }),
  receiverProbe: (baseUrl: string) => invoke<ProbeReply>('receiver_probe', { baseUrl }),
  authorizeDesktop: (spaceId: string) => invoke<{ base_url: string }>('authorize_backup_space_desktop', { spaceId }),
  receiverDevices: (baseUrl: string) => invoke<{ devices?: DeviceEntry[] }>('receiver_devices', { baseUrl }),
  revokeDevice: (spaceId: string, clientDeviceId: string) =>
    invoke<{ revoked?: boolean }>('revoke_backup_space_device', { spaceId, clientDeviceId }),
  getDirectoryAccess: (spaceId: string, clientDeviceId: string) =>
    invoke<unknown>('get_backup_directory_access', { spaceId, clientDeviceId }),
  grantDirectoryAccess: (spaceId: string, clientDeviceId: string, pickerTitle: string) =>
    invoke<unknown>('grant_backup_directory_access', { spaceId, clientDeviceId, pickerTitle }),
  revokeDirectoryAccess: (spaceId: string, clientDeviceId: string) =>
    invoke<unknown>('revoke_backup_directory_access', { spaceId, clientDeviceId }),
}

export type PairingCommands = typeof pairingCommands
