// Small helpers the route modules share.

/** The element of a list whose id equals the given one, compared as text (path ids are texts). */
export const byId = (list, id) => list.find((x) => String(x.id) === String(id))
