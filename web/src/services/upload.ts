// A file sent with upload progress, straight to the product API (the API client reports no progress).

export interface UploadReply {
  url?: string
  data?: { url?: string; avatar?: string } | null
  [key: string]: unknown
}

/** Time after which an upload that got no answer is given up. */
export const UPLOAD_TIMEOUT_MS = 120_000

/** The whole-number percentage of a progress event that knows its total; null otherwise. */
export function uploadPercent(e: { lengthComputable: boolean; loaded: number; total: number }): number | null {
  if (!e.lengthComputable || e.total <= 0) return null
  return Math.round((e.loaded * 100) / e.total)
}

/** The picture address of an upload's reply: its `url`, else the `url` of its `data`. */
export const uploadedUrl = (reply: UploadReply | null | undefined): string | undefined =>
  (typeof reply?.url === 'string' && reply.url) || (typeof reply?.data?.url === 'string' && reply.data.url) || undefined

/**
 * Posts one file as a multipart form. Resolves with the parsed reply on a status from 200 to 299;
 * rejects with the status text, or "Upload failed" when there is none or the request failed.
 */
export function uploadFile(
  url: string,
  field: string,
  file: Blob,
  token: string,
  onPercent: (p: number) => void,
): Promise<UploadReply> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest()
    xhr.open('POST', url)
    xhr.setRequestHeader('Accept', 'application/json')
    xhr.setRequestHeader('Authorization', `Bearer ${token}`)
    xhr.timeout = UPLOAD_TIMEOUT_MS
    xhr.upload.onprogress = (e) => {
      const p = uploadPercent(e)
      if (p !== null) onPercent(p)
    }
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) {
        try {
          resolve(JSON.parse(xhr.responseText || 'null') ?? {})
        } catch {
          resolve({})
        }
      } else reject(xhr.statusText || 'Upload failed')
    }
    xhr.onerror = () => reject('Upload failed')
    xhr.ontimeout = () => reject('Upload failed')
    xhr.onabort = () => reject('Upload failed')
    const form = new FormData()
    form.append(field, file)
    xhr.send(form)
  })
}
