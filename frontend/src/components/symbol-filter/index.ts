// The symbol filter component with its catalogues and working-list rules.
export * from './catalogue'
export { default as SymbolFilter } from './SymbolFilter.vue'
