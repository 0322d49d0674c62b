// Folder comparison of the interface. Exact, after trimming and dropping trailing
// "/": on Linux two names that differ in case are two folders, and a backslash is
// a character of a name. The desktop side's canonical comparison is the authority.
function folderKey(path: string): string {
  const trimmed = path.trim()
  const stripped = trimmed.replace(/\/+$/, '')
  return stripped === '' && trimmed.startsWith('/') ? '/' : stripped
}

export function sameFolder(a: string, b: string): boolean {
  return folderKey(a) === folderKey(b)
}
