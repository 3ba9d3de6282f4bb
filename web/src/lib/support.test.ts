import { describe, expect, it } from 'vitest'
import { acceptedAttachments, cardStatus, detailStatus, openableAttachment, requiredMessage, ticketFormData } from './support'

const file = (name: string, type: string) => new File(['x'], name, { type })

describe('ticket form', () => {
  it('attaches only pictures: a PDF and a PNG give the PNG', () => {
    expect(acceptedAttachments([file('a.pdf', 'application/pdf'), file('b.png', 'image/png')]).map((f) => f.name)).toEqual(['b.png'])
  })

  it('sends each attachment under its index and the texts as typed', () => {
    const data = ticketFormData({
      type: 'help', subject: ' Crash ', description: 'line 1\nline 2',
      attachments: [file('a.png', 'image/png'), file('b.gif', 'image/gif'), file('c.svg', 'image/svg+xml')],
    })
    expect([...data.keys()]).toEqual(['type', 'subject', 'description', 'images[0]', 'images[1]', 'images[2]'])
    expect(data.get('subject')).toBe(' Crash ')
    expect((data.get('images[2]') as File).name).toBe('c.svg')
  })

  it.each([
    ['subject', '   ', 'Subject is required'],
    ['description', '\n\t', 'Description is required'],
    ['subject', ' x ', null],
  ] as const)('%s %j: %s', (field, value, message) => {
    expect(requiredMessage(field, value)).toBe(message)
  })
})

describe('ticket status', () => {
  it.each([
    ['open', 'Open', 'open'],
    ['in_progress', 'In Progress', 'in_progress'],
    ['resolved', 'Resolved', 'resolved'],
    ['closed', 'Closed', 'closed'],
    ['escalated', '', 'escalated'],
    [null, '', 'pending'],
  ])('%s: the card reads %j, the detail %j', (status, card, detail) => {
    expect(cardStatus(status).text).toBe(card)
    expect(detailStatus(status).text).toBe(detail)
  })
})

describe('attachment addresses', () => {
  const base = 'https://api.example.test'
  it.each([
    ['https://files.example.test/a.png', 'https://files.example.test/a.png'],
    ['/storage/a.png', 'https://api.example.test/storage/a.png'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['data:text/html,<b>x</b>', null],
  ])('%s opens %s', (path, url) => {
    expect(openableAttachment(path, base)).toBe(url)
  })
})
