// The example strategies: the catalogue, its seeding into the local records and the card texts.
export * from './catalogue'
export * from './display'
export * from './seed'
