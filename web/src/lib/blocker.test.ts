import { describe, expect, it } from 'vitest'
import { blockerDomains, expandBlockedDomains } from './blocker'

describe('domain list', () => {
  it.each([
    [['https://www.example.com/'], ['example.com', 'www.example.com']],
    [['example.com', 'www.example.com'], ['example.com', 'www.example.com']],
    [['http://news.example.com/world/'], ['news.example.com/world', 'www.news.example.com/world']],
    [['HTTPS://Example.com//'], ['HTTPS://Example.com/', 'www.HTTPS://Example.com/']],
    [['a.com', 'b.com', 'a.com'], ['a.com', 'www.a.com', 'b.com', 'www.b.com']],
  ])('%j gives %j', (given, domains) => {
    expect(expandBlockedDomains(given)).toEqual(domains)
  })

  // Which entries name a host is the core's to say: the list keeps the order the user gave,
  // paths and all; only blank entries, which are no address at all, are left out.
  it.each<[string, string[] | undefined, string[]]>([
    ['the order given, a path kept', ['site.org/a', 'example.com'], ['site.org/a', 'www.site.org/a', 'example.com', 'www.example.com']],
    ['blank entries left out', ['', '  ', 'https://', 'news.site.com/sport', ' youtube.com '], ['news.site.com/sport', 'www.news.site.com/sport', 'youtube.com', 'www.youtube.com']],
    ['a name too long for a certificate stays where it is', [`${'x'.repeat(70)}.com`, 'facebook.com'], [`${'x'.repeat(70)}.com`, `www.${'x'.repeat(70)}.com`, 'facebook.com', 'www.facebook.com']],
    ['no list', undefined, []],
  ])('%s', (_name, given, domains) => {
    expect(blockerDomains(given)).toEqual(domains)
  })
})
