// The shape of the built scripts that the embedded table has room for: the boot
// module, the application module and the settings module, and no other (a shared
// chunk would be a script the table's form has no place for). The initial two
// must stay under the brotli budget.
import { brotliCompressSync } from 'node:zlib'

export const initialScriptBudget = 250 * 1024

export interface BuiltScript {
  fileName: string
  code: string
}

const expected = [/^assets\/App-[\w-]{8}\.js$/, /^assets\/DesktopSettingsPanel-[\w-]{8}\.js$/, /^assets\/index-[\w-]{8}\.js$/]

// The refusal, or undefined when the scripts have the shape.
export function scriptShapeRefusal(scripts: BuiltScript[], budget = initialScriptBudget): string | undefined {
  const names = scripts.map((script) => script.fileName).sort()
  if (names.length !== expected.length || !expected.every((pattern, i) => pattern.test(names[i] ?? ''))) {
    return `the build must make exactly the boot, application and settings scripts, not: ${names.join(', ')}`
  }
  const initial = scripts.filter((script) => !script.fileName.includes('DesktopSettingsPanel-'))
  const size = initial.reduce((sum, script) => sum + brotliCompressSync(Buffer.from(script.code)).length, 0)
  if (size > budget) return `initial scripts are ${size} bytes of brotli, over ${budget}`
  return undefined
}
