// The symbol-universe utilities shared by the pages that pick symbols.
export * from './filterQuery'
export * from './limitUp'
export * from './preview'
