// The start-up read of the desktop settings: seven quiet attempts, spaced so that
// a settings file being replaced while the program starts is read once it is whole.
export const startupAttemptDelays = [0, 80, 140, 240, 400, 650, 1000] as const

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

// Resolves with the first reply, or undefined after every attempt failed;
// `failed` sees each failure.
export async function loadWithRetry<T>(
  attempt: () => Promise<T>,
  failed: (error: unknown) => void,
): Promise<{ value: T } | undefined> {
  for (const delay of startupAttemptDelays) {
    if (delay > 0) await sleep(delay)
    try {
      return { value: await attempt() }
    } catch (error) {
      failed(error)
    }
  }
  return undefined
}
