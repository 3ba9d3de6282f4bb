// The AI facilitator persona shown wherever a session names its facilitator.
export const FACILITATOR = { name: 'Sage', initial: 'S' }
