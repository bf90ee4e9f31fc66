// Collects items and hands them over once per animation frame, so that
// thousands of streamed pieces per second cost one render per frame. A timer
// stands in when frames do not come (a hidden window).
export function frameBatcher<T>(flush: (items: T[]) => void, fallbackMs = 100) {
  let queue: T[] = [];
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    if (frame) cancelAnimationFrame(frame);
    if (timer) clearTimeout(timer);
    frame = 0;
    timer = null;
    const items = queue;
    queue = [];
    if (items.length) flush(items);
  };
  return {
    push(item: T) {
      queue.push(item);
      if (!frame && !timer) {
        frame = typeof requestAnimationFrame === "function" ? requestAnimationFrame(run) : 0;
        timer = setTimeout(run, fallbackMs);
      }
    },
    flushNow: run,
  };
}
