import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { errorPageProps } from '@/composables/fatal'
import Error404 from './Error404.vue'
import Error500 from './Error500.vue'

describe('error pages', () => {
  it.each([
    ['not-found page on its own', Error404, {}, '404', 'Sorry, the page you are looking for could not be found.', 'Go back home', '404 - Not Found | Velmora'],
    ['error page on its own', Error500, {}, '500', 'This page is temporarily unavailable.', null, '500 - Server error | Velmora'],
    [
      'an unknown path',
      Error404,
      errorPageProps({ statusCode: 404, message: 'Page not found: /nowhere?x=1' }),
      '404',
      'Page not found: /nowhere?x=1',
      'Go back home',
      '404 - Page Not Found | Velmora',
    ],
    ['a failed start-up', Error500, errorPageProps({ message: 'store did not open' }), '500', 'store did not open', null, '500 - Internal Server Error | Velmora'],
    ['a status of its own', Error500, errorPageProps({ statusCode: 503, statusMessage: 'Unavailable', message: 'later' }), '503', 'later', null, '503 - Unavailable | Velmora'],
  ])('%s', (_name, page, props, code, description, link, title) => {
    document.title = 'Velmora app'
    const w = mount(page, { props })
    expect(w.get('h1').text()).toBe(code)
    expect(w.get('p').text()).toBe(description)
    expect(w.find('a.home').exists() ? w.get('a.home').text() : null).toBe(link)
    expect(document.title).toBe(title)
    w.unmount()
    expect(document.title).toBe('Velmora app')
  })
})
