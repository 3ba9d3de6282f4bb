// The OKR service's huddles.
export function seed() {
  return { huddles: [{ id: 31, name: 'Weekly OKRs' }] }
}
