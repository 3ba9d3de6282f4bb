// Small helpers the route modules share.

/** The element of a list whose id equals the given one, compared as text (path ids are texts). */
export const byId = (list, id) => list.find((x) => String(x.id) === String(id))

/** The fields of a multipart request body (`body.multipart` of a route's context) as a FormData. */
export function formDataOf(req, body) {
  if (!body?.multipart) return Promise.resolve(new FormData())
  return new Request('http://sandbox/', { method: 'POST', headers: { 'content-type': req.headers['content-type'] }, body: body.multipart }).formData()
}

/** A picture as a data: address, which the pages' content security policy admits for images. */
export async function dataUrlOf(file) {
  return `data:${file.type || 'application/octet-stream'};base64,${Buffer.from(await file.arrayBuffer()).toString('base64')}`
}
