import { randomBytes } from 'node:crypto'
import { describe, expect, it } from 'vitest'
import { scriptShapeRefusal } from '../scriptShape'

const script = (fileName: string, code = 'export {}') => ({ fileName, code })
const shaped = [script('assets/index-ubuu1GtK.js'), script('assets/App-RBOmWqbY.js'), script('assets/DesktopSettingsPanel-CCxY6tf2.js')]

describe('the built scripts', () => {
  it('takes the three scripts of the table', () => {
    expect(scriptShapeRefusal(shaped)).toBeUndefined()
  })

  it('refuses a fourth script or a missing one', () => {
    expect(scriptShapeRefusal([...shaped, script('assets/runtime-core-DPWch3ZG.js')])).toMatch(/exactly the boot/)
    expect(scriptShapeRefusal(shaped.slice(0, 2))).toMatch(/exactly the boot/)
  })

  it('refuses initial scripts over the budget, whatever the settings script weighs', () => {
    const noise = randomBytes(6000).toString('base64')
    expect(scriptShapeRefusal([shaped[0]!, script('assets/App-RBOmWqbY.js', noise), shaped[2]!], 4000)).toMatch(/over 4000/)
    expect(scriptShapeRefusal([shaped[0]!, shaped[1]!, script('assets/DesktopSettingsPanel-CCxY6tf2.js', noise)], 4000)).toBeUndefined()
  })
})
