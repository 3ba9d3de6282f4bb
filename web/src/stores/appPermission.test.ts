import { describe, expect, it } from 'vitest'
import { cameraStateForError } from './appPermission'

describe('cameraStateForError', () => {
  it.each([
    ['NotAllowedError', 2],
    ['SecurityError', 2],
    ['NotFoundError', 3],
    ['NotReadableError', 3],
    ['OverconstrainedError', 3],
    ['AbortError', 0],
    [undefined, 0],
  ])('%s -> %i', (name, state) => expect(cameraStateForError(name)).toBe(state))
})
