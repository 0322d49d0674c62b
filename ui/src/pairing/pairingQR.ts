// The pairing QR code: the plan of shapes over the encoder's module matrix (pure)
// and the painter that draws it on a 768 × 768 canvas.
import QRCode from 'qrcode'

export const qrCanvasSize = 768
const margin = 4
const dark = '#151b31'
const accent = '#3f5bd8'
const white = '#ffffff'

export interface RoundedSquare {
  x: number
  y: number
  size: number
  radius: number
  color: string
}

export interface QRPlan {
  modules: number
  squares: RoundedSquare[]
  initial: { text: string; x: number; y: number; size: number; color: string }
}

export interface ModuleMatrix {
  size: number
  get(row: number, col: number): number | boolean
}

export function badgeSize(n: number): number {
  let a = Math.round(n * 0.18)
  if (a % 2 === 0) a += 1
  return Math.min(11, Math.max(7, a))
}

function inCornerArea(row: number, col: number, n: number): boolean {
  const top = row < 8
  const left = col < 8
  return (top && left) || (top && col >= n - 8) || (row >= n - 8 && left)
}

// Every radius at most half the side.
const square = (x: number, y: number, size: number, radius: number, color: string): RoundedSquare => ({
  x,
  y,
  size,
  radius: Math.min(radius, size / 2),
  color,
})

export function qrPlan(matrix: ModuleMatrix): QRPlan {
  const n = matrix.size
  const a = badgeSize(n)
  const o = Math.floor((n - a) / 2)
  const inBadge = (row: number, col: number) => row >= o && row < o + a && col >= o && col < o + a
  const squares: RoundedSquare[] = []
  for (let y = 0; y < n; y += 1) {
    for (let x = 0; x < n; x += 1) {
      if (!matrix.get(y, x) || inCornerArea(y, x, n) || inBadge(y, x)) continue
      squares.push(square(x + margin + 0.1, y + margin + 0.1, 0.8, 0.2, dark))
    }
  }
  for (const [ex, ey] of [
    [0, 0],
    [n - 7, 0],
    [0, n - 7],
  ] as const) {
    const x = ex + margin
    const y = ey + margin
    squares.push(square(x, y, 7, 1.15, dark), square(x + 1, y + 1, 5, 0.75, white), square(x + 2, y + 2, 3, 0.5, accent))
  }
  squares.push(square(o + margin - 0.35, o + margin - 0.35, a + 0.7, 1.8, white))
  squares.push(square(o + margin + 1, o + margin + 1, a - 2, 1.2, accent))
  const centre = o + margin + a / 2
  return { modules: n, squares, initial: { text: 'C', x: centre, y: centre + a * 0.04, size: a * 0.6, color: white } }
}

export interface QRCanvas {
  width: number
  height: number
  getContext(kind: '2d'): CanvasRenderingContext2D | null
  toDataURL(type: string): string
}

export type QRResult = { dataURL: string; error?: string }

const defaultCanvas = (): QRCanvas => document.createElement('canvas')

export function paintQRPlan(plan: QRPlan, canvas: QRCanvas): QRResult {
  canvas.width = qrCanvasSize
  canvas.height = qrCanvasSize
  const context = canvas.getContext('2d')
  if (!context) return { dataURL: '', error: 'Pairing QR canvas is unavailable' }
  const scale = qrCanvasSize / (plan.modules + margin * 2)
  context.fillStyle = white
  context.fillRect(0, 0, qrCanvasSize, qrCanvasSize)
  for (const shape of plan.squares) {
    context.fillStyle = shape.color
    context.beginPath()
    context.roundRect(shape.x * scale, shape.y * scale, shape.size * scale, shape.size * scale, shape.radius * scale)
    context.fill()
  }
  const initial = plan.initial
  context.fillStyle = initial.color
  // On Linux the list resolves to the system's sans-serif.
  context.font = `800 ${initial.size * scale}px -apple-system, BlinkMacSystemFont, Arial, sans-serif`
  context.textAlign = 'center'
  context.textBaseline = 'middle'
  context.fillText(initial.text, initial.x * scale, initial.y * scale)
  return { dataURL: canvas.toDataURL('image/png') }
}

export function renderPairingQRCode(link: string, createCanvas: () => QRCanvas = defaultCanvas): QRResult {
  if (link === '') return { dataURL: '' }
  try {
    const code = QRCode.create(link, { errorCorrectionLevel: 'H' })
    return paintQRPlan(qrPlan(code.modules), createCanvas())
  } catch (error) {
    return { dataURL: '', error: error instanceof Error ? error.message : String(error) }
  }
}
