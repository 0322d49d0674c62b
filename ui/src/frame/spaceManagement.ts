// Adding, renaming, removing and relinking backup spaces, the space context menu
// and the download link: the operations the sidebar, the toolbar, the overview and
// the issue actions call.
import { nextTick, reactive } from 'vue'
import type { BackupSpace, DesktopSettings } from '../types'
import type { Frame } from './frame'
import { keyboardMenuPoint } from './spaceMenu'

export const chooseFolderTitle = 'Choose a backup directory'

// The point the menu was asked for; the menu places itself from its own size.
export interface ContextMenuState {
  spaceID: string
  x: number
  y: number
}

export function createSpaceManagement(frame: Frame) {
  const commands = frame.commands
  const t = frame.translate
  const state = reactive({
    draftPath: '',
    draftName: '',
    editingID: '',
    editingName: '',
    pendingRemovalID: '',
    contextMenu: undefined as ContextMenuState | undefined,
  })
  let menuReturnFocus: Element | null = null
  // The components' focus points, set by the sidebar and the overview.
  const focus = {
    selectedRow: () => {},
    renameField: () => {},
    firstMenuItem: () => {},
  }

  const hasDraft = () => state.draftPath.trim() !== ''
  const heldSpaces = () => frame.spaces
  const sameFolderSpace = (path: string, except?: string) =>
    heldSpaces().find((space) => space.id !== except && frame.sameFolder(space.path, path))
  const cloneSettings = (): DesktopSettings => JSON.parse(JSON.stringify(frame.state.settings)) as DesktopSettings

  function clearBackupSpaceDraft() {
    state.draftPath = ''
    state.draftName = ''
  }

  function reportDuplicate(existing: BackupSpace, path: string) {
    clearBackupSpaceDraft()
    frame.reportDuplicateFolder(existing, path)
  }

  async function chooseBackupSpaceFolder() {
    if (!frame.canUseRuntime) return
    try {
      await frame.withTask('Choosing backup space folder', async () => {
        const chosen = await commands.chooseBackupDirectory(t(chooseFolderTitle))
        if (chosen === null || chosen === undefined || chosen.trim() === '') {
          frame.setNotice(t('Folder selection canceled.'))
          return
        }
        const existing = sameFolderSpace(chosen)
        if (existing) return reportDuplicate(existing, chosen)
        state.draftPath = chosen
        state.draftName = frame.defaultName(chosen)
        frame.setNotice(t('Folder selected. Name this backup space, then save it.'))
        frame.clearError()
      })
    } catch (error) {
      frame.handleError(error)
    }
  }

  async function addBackupSpace() {
    const path = state.draftPath.trim()
    if (path === '') {
      frame.setNotice(t('Choose a folder before saving a backup space.'))
      return
    }
    const existing = sameFolderSpace(path)
    if (existing) return reportDuplicate(existing, path)
    const now = frame.nowTimestamp()
    const space: BackupSpace = {
      id: frame.createID(path),
      name: state.draftName.trim() || frame.defaultName(path) || 'New backup space',
      path,
      created_at: now,
      updated_at: now,
    }
    const kept = cloneSettings()
    frame.state.settings = frame.normalizeSettings({ ...kept, backup_spaces: [...kept.backup_spaces, space] })
    if (!(await frame.saveSettings())) {
      frame.state.settings = kept
      frame.setNotice(t('Backup space was not saved. Keep this dialog open and try again.'))
      return
    }
    const saved = heldSpaces().find((candidate) => candidate.id === space.id)
    if (saved) frame.selectSpace(saved)
    clearBackupSpaceDraft()
    void frame.loadStatuses()
    frame.setNotice(t('Backup space saved and selected. Its panel is shown on the right.'))
  }

  async function startRenameBackupSpace(space: BackupSpace) {
    frame.selectSpace(space)
    state.editingID = space.id
    state.editingName = space.name
    await nextTick()
    focus.renameField()
  }

  async function endRename() {
    state.editingID = ''
    state.editingName = ''
    await nextTick()
    focus.selectedRow()
  }

  const cancelRenameBackupSpace = () => endRename()

  async function saveBackupSpaceName(space: BackupSpace) {
    const name = state.editingName.trim()
    if (name === '') {
      frame.setNotice(t('Backup space name cannot be empty.'))
      return
    }
    const kept = cloneSettings()
    const now = frame.nowTimestamp()
    frame.state.settings = frame.normalizeSettings({
      ...kept,
      backup_spaces: kept.backup_spaces.map((entry) => (entry.id === space.id ? { ...entry, name, updated_at: now } : entry)),
    })
    if (!(await frame.saveSettings())) {
      frame.state.settings = kept
      frame.setNotice(t('The new name was not saved. Keep editing and try again.'))
      return
    }
    void frame.loadStatuses()
    await endRename()
    frame.setNotice(t('Backup space renamed.'))
  }

  function openSpaceFolder(space: BackupSpace) {
    return frame.openPath('backup space folder', space.path)
  }

  function confirmRemoveSpace(space: BackupSpace) {
    frame.selectSpace(space)
    state.pendingRemovalID = space.id
  }

  async function cancelRemoval() {
    state.pendingRemovalID = ''
    await nextTick()
    focus.selectedRow()
  }

  async function removePendingSpace() {
    const removed = heldSpaces().find((space) => space.id === state.pendingRemovalID)
    if (!removed || !frame.canUseRuntime) return
    try {
      await frame.withTask('Removing backup space', async () => {
        await commands.removeBackupSpaceReceiverSession(removed.id)
        const knownIDs = heldSpaces().map((space) => space.id)
        const remaining = heldSpaces().filter((space) => space.id !== removed.id)
        const nextID = frame.state.selectedID === removed.id ? (remaining[0]?.id ?? '') : frame.state.selectedID
        const settings = frame.normalizeSettings({
          ...cloneSettings(),
          backup_spaces: remaining,
          backup_root: remaining[0]?.path ?? '',
          backup_root_confirmed: remaining.length > 0,
        })
        const saved = frame.normalizeSettings(await commands.saveDesktopSettings(settings, knownIDs))
        frame.state.settings = saved
        frame.state.selectedID = saved.backup_spaces.some((space) => space.id === nextID) ? nextID : (saved.backup_spaces[0]?.id ?? '')
        const selected = frame.selectedSpace
        frame.state.backupDirectoryLabel = selected?.path ?? 'Not selected'
        frame.state.backupRootText = selected?.path ?? ''
        frame.state.confirmedDirectory = selected?.path ?? ''
        frame.state.settingsLoaded = true
        frame.hooks.savedSettings(saved)
        state.pendingRemovalID = ''
        frame.hooks.setSettingsSaveNotice('Settings saved on this computer.')
        frame.setNotice(t('Backup space removed. The folder and files were not deleted.'))
        frame.clearError()
      })
    } catch (error) {
      frame.handleError(error)
      return
    }
    void frame.loadStatuses()
  }

  async function relinkFolder(space: BackupSpace) {
    if (!frame.canUseRuntime) return
    let relinked: BackupSpace | undefined
    try {
      await frame.withTask('Locating backup folder', async () => {
        const chosen = await commands.chooseBackupDirectory(t(chooseFolderTitle))
        if (chosen === null || chosen === undefined || chosen.trim() === '') {
          frame.setNotice(t('Folder selection canceled.'))
          return
        }
        const other = sameFolderSpace(chosen, space.id)
        if (other) return reportDuplicate(other, chosen)
        const current = cloneSettings()
        const settings = frame.normalizeSettings({
          ...current,
          backup_spaces: current.backup_spaces.map((entry) =>
            entry.id === space.id ? { ...entry, path: chosen, updated_at: frame.nowTimestamp() } : entry,
          ),
          backup_root: frame.state.selectedID === space.id ? chosen : current.backup_root,
        })
        const reply = await commands.saveDesktopSettings(settings, heldSpaces().map((entry) => entry.id))
        await commands.removeBackupSpaceReceiverSession(space.id)
        const saved = frame.normalizeSettings(reply)
        frame.state.settings = saved
        frame.state.settingsLoaded = true
        frame.hooks.savedSettings(saved)
        frame.state.backupDirectoryLabel = chosen
        frame.state.backupRootText = chosen
        frame.state.confirmedDirectory = chosen
        frame.clearError()
        frame.issues.resolveIssue('missing-folder', space.id)
        frame.setNotice(t('Backup folder location updated. Existing files were not moved or changed.'))
        relinked = saved.backup_spaces.find((entry) => entry.id === space.id)
      })
    } catch (error) {
      frame.handleError(error)
      return
    }
    if (!relinked) return
    await frame.loadStatuses()
    await frame.startBackupSpaceReceiver(relinked, true)
  }

  async function openMobileDownload() {
    if (!frame.canUseRuntime) return
    try {
      await commands.openCorvantaDownloads()
    } catch (error) {
      frame.handleError(error)
    }
  }

  async function openContextMenu(space: BackupSpace, x: number, y: number) {
    frame.selectSpace(space)
    menuReturnFocus = document.activeElement
    state.contextMenu = { spaceID: space.id, x, y }
    await nextTick()
    focus.firstMenuItem()
  }

  function openKeyboardContextMenu(space: BackupSpace, row: Element) {
    const point = keyboardMenuPoint(row.getBoundingClientRect())
    return openContextMenu(space, point.x, point.y)
  }

  function closeContextMenu(returnFocus: boolean) {
    if (!state.contextMenu) return
    state.contextMenu = undefined
    if (returnFocus && menuReturnFocus instanceof HTMLElement && menuReturnFocus.isConnected) menuReturnFocus.focus()
    menuReturnFocus = null
  }

  frame.hooks.chooseFolderForNewSpace = () => void chooseBackupSpaceFolder()
  frame.hooks.relinkFolder = (space) => void relinkFolder(space)
  frame.hooks.confirmRemoveSpace = confirmRemoveSpace

  return reactive({
    state,
    focus,
    hasDraft,
    chooseBackupSpaceFolder,
    addBackupSpace,
    startRenameBackupSpace,
    cancelRenameBackupSpace,
    saveBackupSpaceName,
    clearBackupSpaceDraft,
    openSpaceFolder,
    confirmRemoveSpace,
    cancelRemoval,
    removePendingSpace,
    relinkFolder,
    openMobileDownload,
    openContextMenu,
    openKeyboardContextMenu,
    closeContextMenu,
  })
}

export type SpaceManagement = ReturnType<typeof createSpaceManagement>
