// Support tickets: the form's rules and the words and colours of a ticket's type and status.

export const TICKET_TYPES = [
  { value: 'bug', label: 'Report a Bug' },
  { value: 'feature', label: 'Feature Request' },
  { value: 'help', label: 'Need Help' },
  { value: 'feedback', label: 'General Feedback' },
]

export const typeLabel = (type: string) => TICKET_TYPES.find((t) => t.value === type)?.label ?? type

export const ATTACHMENT_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp', 'image/svg+xml']

/** The chosen files that may be attached; the others are left out without a word. */
export const acceptedAttachments = (files: Iterable<File>) => [...files].filter((f) => ATTACHMENT_TYPES.includes(f.type))

export interface TicketForm {
  type: string
  subject: string
  description: string
  attachments: File[]
}

export const emptyTicketForm = (): TicketForm => ({ type: 'bug', subject: '', description: '', attachments: [] })

/** The field's message once it has been left empty; null while it holds text. */
export function requiredMessage(field: 'subject' | 'description', value: string): string | null {
  if (value.trim()) return null
  return field === 'subject' ? 'Subject is required' : 'Description is required'
}

/** The multipart body of a new ticket: the texts as typed and each picture as images[i]. */
export function ticketFormData(form: TicketForm): FormData {
  const data = new FormData()
  data.append('type', form.type)
  data.append('subject', form.subject)
  data.append('description', form.description)
  form.attachments.forEach((file, i) => data.append(`images[${i}]`, file))
  return data
}

/** The status mark of a ticket's card; no text for a status it does not know. */
export function cardStatus(status: string | null | undefined): { text: string; colour: string } {
  switch (status) {
    case 'open':
      return { text: 'Open', colour: 'blue' }
    case 'in_progress':
      return { text: 'In Progress', colour: 'yellow' }
    case 'resolved':
      return { text: 'Resolved', colour: 'green' }
    case 'closed':
      return { text: 'Closed', colour: 'grey' }
    default:
      return { text: '', colour: 'grey' }
  }
}

/** The raw status of the detail view ("pending" when there is none) and its colour. */
export function detailStatus(status: string | null | undefined): { text: string; colour: string } {
  const text = status || 'pending'
  const colour = { pending: 'yellow', in_progress: 'blue', resolved: 'green', closed: 'grey' }[text] ?? 'grey'
  return { text, colour }
}

/**
 * The address an attachment opens in the browser: the path as the server gave it, read against the
 * product API when it is relative; only web addresses are opened.
 */
export function openableAttachment(path: string, base: string): string | null {
  try {
    const url = new URL(path, `${base.replace(/\/+$/, '')}/`)
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null
  } catch {
    return null
  }
}
