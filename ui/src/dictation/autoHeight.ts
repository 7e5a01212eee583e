import { useLayoutEffect } from 'react';

interface Fit {
  min: number;
  max: number;
  border: number;
  native: boolean;
}

const fits = new WeakMap<HTMLTextAreaElement, Fit>();

function supportsFieldSizing(): boolean {
  return typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('field-sizing', 'content');
}

// Grows a text area with its content from `minRows` up to `maxRows`.
// Where the engine can size a field to its content, the limits are set once
// and the browser does the rest within its own layout. Elsewhere the height
// is measured after each change, reading the style only once. (The component
// library's auto-size reads the whole computed style on every keystroke.)
export function useAutoHeight(
  element: () => HTMLTextAreaElement | null,
  value: string,
  minRows: number,
  maxRows: number,
): void {
  useLayoutEffect(() => {
    const el = element();
    if (!el) return;
    let fit = fits.get(el);
    if (!fit) {
      const cs = getComputedStyle(el);
      const lineHeight = parseFloat(cs.lineHeight) || 24;
      const padding = parseFloat(cs.paddingTop) + parseFloat(cs.paddingBottom);
      const border = parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
      fit = {
        min: minRows * lineHeight + padding + border,
        max: maxRows * lineHeight + padding + border,
        border,
        native: supportsFieldSizing(),
      };
      fits.set(el, fit);
      if (fit.native) {
        el.style.setProperty('field-sizing', 'content');
        el.style.minHeight = `${fit.min}px`;
        el.style.maxHeight = `${fit.max}px`;
        el.style.overflowY = 'auto';
      }
    }
    if (fit.native) return;
    // Shrinking the field for a moment must not scroll the page.
    const scroller = el.closest('main');
    const top = scroller?.scrollTop ?? 0;
    el.style.height = 'auto';
    const wanted = el.scrollHeight + fit.border;
    el.style.height = `${Math.min(Math.max(wanted, fit.min), fit.max)}px`;
    el.style.overflowY = wanted > fit.max ? 'auto' : 'hidden';
    if (scroller && scroller.scrollTop !== top) scroller.scrollTop = top;
  }, [element, value, minRows, maxRows]);
}
