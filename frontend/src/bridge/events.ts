// Named events pushed by the program, fanned out to the page's listeners in arrival order.

export type EventHandler = (payload: unknown) => void

export class EventHub {
  private readonly handlers = new Map<string, Set<EventHandler>>()

  on(name: string, handler: EventHandler): () => void {
    let set = this.handlers.get(name)
    if (!set) {
      set = new Set()
      this.handlers.set(name, set)
    }
    set.add(handler)
    return () => {
      set.delete(handler)
    }
  }

  dispatch(name: string, payload: unknown): void {
    const set = this.handlers.get(name)
    if (!set) return
    for (const handler of [...set]) {
      try {
        handler(payload)
      } catch (err) {
        // One listener's failure must not keep the event from the others.
        console.error(`event ${name}:`, err)
      }
    }
  }
}
