// Every way out ends the real program promptly while a file dialog is open: the
// program under a virtual X display (run by under_session.sh, whose temporary
// HOME it uses), first on the first-run screen, then with one backup space whose
// receiver runs; a GTK file dialog shown for the page, then SIGTERM or the tray's
// "Quit Corvanta" (clicked over dbusmenu on the session bus, as a panel does). The
// program must end with 0 within 5 s and leave the space's receiver lock free.
//
// usage: node exit_window_test.mjs DESKTOP_PROGRAM
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import assert from 'node:assert/strict'
import { connectInspector } from './web_inspector.mjs'
import { bridgeCall, freePort, interfaceStarted, sleep, startProgram, waitFor } from './window_support.mjs'

const [program] = process.argv.slice(2)
const appId = 'app.corvanta.desktop'

const home = process.env.HOME
const folder = join(home, 'Pictures', 'Family')
const lockFile = join(folder, '.corvanta', 'receiver.lock')
// After the first-run scenario: one confirmed space, "Family photos", whose receiver runs.
function configureSpace() {
  mkdirSync(folder, { recursive: true })
  const settingsDir = join(home, 'Pictures', 'Corvanta Library', 'settings')
  mkdirSync(settingsDir, { recursive: true })
  const at = '2026-01-01T00:00:00Z'
  const space = { id: 'space-a', name: 'Family photos', path: folder, created_at: at, updated_at: at }
  writeFileSync(join(settingsDir, 'desktop-settings.json'), JSON.stringify({ backup_root: folder, backup_root_confirmed: true, backup_spaces: [space] }, null, 2))
}

const visibleWindow = (title) => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', title], { encoding: 'utf8' }).trim() !== ''
  } catch {
    return false
  }
}
const lockIsFree = () => {
  try {
    execFileSync('flock', ['--nonblock', lockFile, 'true'])
    return true
  } catch {
    return false
  }
}
const gdbus = (...args) => execFileSync('gdbus', ['call', '--session', '--dest', appId, ...args], { encoding: 'utf8' })

// The tray's "Quit Corvanta", clicked through the indicator's dbusmenu.
function clickTrayQuit() {
  const tree = execFileSync('gdbus', ['introspect', '--session', '--dest', appId, '--object-path', '/', '--recurse'], { encoding: 'utf8' })
  const menuPath = tree.match(/node (\/\S*\/Menu) \{/)?.[1]
  assert.ok(menuPath, `no dbusmenu on the bus:\n${tree}`)
  const layout = gdbus('--object-path', menuPath, '--method', 'com.canonical.dbusmenu.GetLayout', '0', '1', '[]')
  const id = layout.match(/\((\d+), \{[^}]*'label': <'Quit Corvanta'>/)?.[1]
  assert.ok(id, `no "Quit Corvanta" entry in ${layout}`)
  gdbus('--object-path', menuPath, '--method', 'com.canonical.dbusmenu.Event', id, 'clicked', '<0>', '0')
}

const scenarios = [
  // The first-run screen's own button, with a fresh HOME: no space, no receiver yet.
  { name: "the first-run screen's chooser, then SIGTERM", firstRun: true, title: 'Choose a backup directory', exit: 'SIGTERM' },
  { name: 'the folder chooser, then SIGTERM', command: 'choose_backup_directory', payload: { title: 'Folder for the exit test' }, title: 'Folder for the exit test', exit: 'SIGTERM' },
  { name: "the folder chooser, then the tray's Quit", command: 'choose_backup_directory', payload: { title: 'Folder for the exit test' }, title: 'Folder for the exit test', exit: 'tray' },
  { name: "the log export's save dialog, then SIGTERM", command: 'export_backup_space_logs', payload: { spaceId: 'space-a' }, title: 'Export Corvanta Logs', exit: 'SIGTERM' },
]

let failed = false
for (const scenario of scenarios) {
  console.log(`scenario: ${scenario.name}`)
  const inspectorPort = await freePort()
  const started = startProgram(program, inspectorPort)
  let page
  let exitedAfter
  try {
    page = await connectInspector(inspectorPort)
    await interfaceStarted(page)
    if (scenario.firstRun) {
      await waitFor(() => page.evaluate(`(() => {
        const button = [...document.querySelectorAll('.space-empty button')].find((element) => /Choose folder/.test(element.textContent))
        if (!button || button.disabled) return false
        button.click()
        return true
      })()`), 'the first-run screen\'s "Choose folder"')
    } else {
      await waitFor(async () => {
        const [ok, statuses] = await page.evaluate(bridgeCall('backup_space_local_statuses'))
        return ok && statuses.some((entry) => entry.receiver_running)
      }, 'the receiver running')
      assert.equal(lockIsFree(), false, 'the running receiver holds no lock')
      // The reply comes only once the dialog is answered: not waited for.
      await page.evaluate(`(() => { ${bridgeCall(scenario.command, scenario.payload)}.catch(() => {}); return true })()`)
    }
    await waitFor(() => visibleWindow(scenario.title), `the dialog "${scenario.title}"`)
    const asked = Date.now()
    if (scenario.exit === 'tray') clickTrayQuit()
    else started.child.kill(scenario.exit)
    const code = await Promise.race([started.ended, sleep(5000).then(() => 'still running after 5 s')])
    exitedAfter = Date.now() - asked
    assert.equal(code, 0)
    console.log(`ended with 0 after ${exitedAfter} ms`)
    if (!scenario.firstRun) assert.equal(lockIsFree(), true, 'the receiver lock is still held')
  } catch (error) {
    failed = true
    console.error(error)
    console.error(`program stderr (last part):\n${started.errors.slice(-4000)}`)
  } finally {
    page?.close()
    if (started.child.exitCode === null && started.child.signalCode === null) {
      started.child.kill('SIGKILL')
      await started.ended
    }
    if (scenario.firstRun) configureSpace()
  }
}
process.exit(failed ? 1 : 0)
