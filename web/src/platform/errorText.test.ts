import { describe, expect, it } from 'vitest'
import { errorText } from '@/platform'

const circular: Record<string, unknown> = { field: 1 }
circular.self = circular

describe('errorText', () => {
  const error = Object.assign(new Error('no WebGL'), { stack: 'Error: no WebGL\n    at create (faceDetection.ts:3:9)' })
  it.each<[string, unknown, string, string]>([
    ['a rejection of the shell', 'Command foo not found', 'Command foo not found', 'Command foo not found'],
    ['an event', new Event('error'), 'Event type: error', 'Event type: error'],
    ['an error', error, 'no WebGL', 'no WebGL Error: no WebGL\n    at create (faceDetection.ts:3:9)'],
    ['a refusal of the product API', { message: 'The name field is required.', server_time: 5 }, 'The name field is required.', '{"message":"The name field is required.","server_time":5}'],
    ['an object without a message', { code: 3 }, '{"code":3}', '{"code":3}'],
    ['nothing at all', undefined, 'undefined', 'undefined'],
    ['an object that is no JSON', circular, '[object Object]', '[object Object]'],
  ])('%s', (_name, e, shown, logged) => {
    expect(errorText(e)).toBe(shown)
    expect(errorText(e, { forLog: true })).toBe(logged)
  })
})
