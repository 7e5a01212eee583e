import { useLayoutEffect } from 'react';

// Grows a text area with its content from its `rows` up to `maxRows`.
// The component library's own auto-size reads the whole computed style on
// every change, which cost several milliseconds per keystroke; this reads the
// style once and then only the scroll height.
export function useAutoHeight(element: () => HTMLTextAreaElement | null, value: string, maxRows: number): void {
  useLayoutEffect(() => {
    const el = element();
    if (!el) return;
    const fit = () => {
      const cs = getComputedStyle(el);
      const lineHeight = parseFloat(cs.lineHeight) || 24;
      const padding = parseFloat(cs.paddingTop) + parseFloat(cs.paddingBottom);
      const border = parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
      return { max: maxRows * lineHeight + padding + border, border };
    };
    const metrics = (el as HTMLTextAreaElement & { __fit?: ReturnType<typeof fit> }).__fit ?? fit();
    (el as HTMLTextAreaElement & { __fit?: ReturnType<typeof fit> }).__fit = metrics;
    // Shrinking the field for a moment must not scroll the page.
    const scroller = el.closest('main');
    const top = scroller?.scrollTop ?? 0;
    el.style.height = 'auto';
    const wanted = el.scrollHeight + metrics.border;
    el.style.height = `${Math.min(wanted, metrics.max)}px`;
    el.style.overflowY = wanted > metrics.max ? 'auto' : 'hidden';
    if (scroller && scroller.scrollTop !== top) scroller.scrollTop = top;
  }, [element, value, maxRows]);
}
