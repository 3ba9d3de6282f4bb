// Front-end records for the core's log; the caller's function and position travel along.
import { writeLog, type LogLevel } from '@/platform'

function callerLocation(): string {
  const lines = (new Error().stack ?? '').split('\n').slice(1)
  // Skip this module's own frames.
  const frame = lines.find((l) => !/services\/log\.|callerLocation|logAt/.test(l)) ?? ''
  const m = frame.match(/at (?:(\S+) \()?(.*?):(\d+):\d+\)?$/) ?? frame.match(/^(.*?)@(.*?):(\d+):\d+$/)
  return m ? `${m[1] ?? 'anonymous'}@${m[2]?.split('/').pop()}:${m[3]}` : 'unknown'
}

function logAt(level: LogLevel, message: string): Promise<void> {
  return writeLog(level, message, callerLocation())
}

export const logInfo = (message: string) => logAt('info', message)
export const logWarn = (message: string) => logAt('warn', message)
export const logError = (message: string) => logAt('error', message)
