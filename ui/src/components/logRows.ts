// The log panel's rows, drawn into its table body without the renderer's virtual
// nodes: a poll tick replaces up to all of the lines, and building, comparing and
// patching a node tree for every row cost more than the texts that changed. A row
// is kept by its entry's key: a line that stays keeps its row, its text nodes and
// its place; a new line takes the row of the line whose key it took; a row's texts
// are written only where they changed.
import type { LogEntry } from '../diagnostics/logEntries'

export interface LogRowForm {
  // Rows are built again when the form's name changes: the forms' cells differ.
  name: string
  // Each cell's class, in order. A cell's tooltip is its own text, shown when the
  // text is cut, unless ownTooltip gives it one.
  cells: readonly string[]
  ownTooltip?: (entry: LogEntry, cell: number) => string | undefined
  texts: (entry: LogEntry) => readonly string[]
  rowClass: (entry: LogEntry) => string
  level: (entry: LogEntry) => string
  // A new value (new labels) writes every row's texts again.
  labels: unknown
}

interface Row {
  element: HTMLTableRowElement
  entry: LogEntry | undefined
  labels: unknown
  texts: readonly string[]
}

export interface LogRows {
  draw: (entries: readonly LogEntry[], form: LogRowForm) => void
}

export function createLogRows(body: HTMLElement): LogRows {
  let rows = new Map<string, Row>()
  let formName: string | undefined

  function build(form: LogRowForm, entry: LogEntry): Row {
    const element = document.createElement('tr')
    element.setAttribute('role', 'row')
    form.cells.forEach((className, index) => {
      const cell = document.createElement('td')
      cell.setAttribute('role', 'cell')
      cell.className = className
      const own = form.ownTooltip?.(entry, index)
      if (own === undefined) {
        cell.setAttribute('data-corvanta-tooltip', '')
        cell.setAttribute('data-corvanta-overflow-tooltip', '')
      }
      cell.append('')
      element.append(cell)
    })
    return { element, entry: undefined, labels: undefined, texts: [] }
  }

  function update(row: Row, entry: LogEntry, form: LogRowForm) {
    if (row.entry === entry && row.labels === form.labels) return
    const texts = form.texts(entry)
    texts.forEach((text, index) => {
      const node = row.element.children[index]?.firstChild
      if (node && text !== row.texts[index]) node.nodeValue = text
    })
    form.cells.forEach((_, index) => {
      const own = form.ownTooltip?.(entry, index)
      const cell = row.element.children[index]
      if (own !== undefined && cell && cell.getAttribute('data-corvanta-tooltip') !== own) cell.setAttribute('data-corvanta-tooltip', own)
    })
    const rowClass = form.rowClass(entry)
    if (row.element.className !== rowClass) row.element.className = rowClass
    const level = form.level(entry)
    if (row.element.getAttribute('data-level') !== level) row.element.setAttribute('data-level', level)
    row.entry = entry
    row.labels = form.labels
    row.texts = texts
  }

  function draw(entries: readonly LogEntry[], form: LogRowForm) {
    if (form.name !== formName) {
      body.replaceChildren()
      rows = new Map()
      formName = form.name
    }
    const drawn = new Map<string, Row>()
    for (const entry of entries) {
      const row = rows.get(entry.id) ?? build(form, entry)
      rows.delete(entry.id)
      update(row, entry, form)
      drawn.set(entry.id, row)
    }
    for (const gone of rows.values()) gone.element.remove()
    rows = drawn
    // Placed from the last row up: lines arrive at the end, so a tick that drops
    // the oldest and adds the newest moves only the row that changed places.
    let next: Element | null = null
    for (let index = entries.length - 1; index >= 0; index -= 1) {
      const element = drawn.get(entries[index]!.id)!.element
      if (element.parentNode !== body || element.nextElementSibling !== next) body.insertBefore(element, next)
      next = element
    }
  }

  return { draw }
}
