// Typed calls of the commands that only the settings page and the update state use.
import { invoke } from './bridge'

export const installAppUpdate = () => invoke<null>('install_app_update')

export const corvantaLogStorageSummary = () => invoke<unknown>('corvanta_log_storage_summary')

export const clearCorvantaLogs = () => invoke<unknown>('clear_corvanta_logs')
