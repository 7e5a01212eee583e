import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { assignLabels, helpLine, KeyTipMachine, tipLabelText, tipPosition, visibleTips, type Tip } from './keytipModel';

const CANDIDATES = 'button, [role="tab"], input:not([type="hidden"]), textarea, select, summary';
const POPOVERS = '[role="dialog"], .ant-popover';

function isVisible(el: Element): boolean {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  if (getComputedStyle(el).visibility === 'hidden') return false;
  for (let a = el.parentElement; a; a = a.parentElement) {
    const cs = getComputedStyle(a);
    if (cs.display === 'none' || cs.visibility === 'hidden') return false;
    if (cs.overflowY === 'auto' || cs.overflowY === 'hidden' || cs.overflowY === 'scroll') {
      const ar = a.getBoundingClientRect();
      if (r.bottom <= ar.top || r.top >= ar.bottom) return false;
    }
  }
  return r.bottom > 0 && r.top < window.innerHeight && r.right > 0 && r.left < window.innerWidth;
}

function textOf(el: Element | null | undefined): string {
  return (el?.textContent ?? '').replace(/\s+/g, ' ').trim();
}

// The tip's tooltip name: the control's accessible label when it has one
// (the elements it names with aria-labelledby, its aria-label, its <label>),
// and only otherwise its own text: a text area or a select must not be
// named by what it holds.
function accessibleName(el: HTMLElement): string {
  const by = el.getAttribute('aria-labelledby');
  if (by) {
    const text = by
      .split(/\s+/)
      .map((id) => textOf(document.getElementById(id)))
      .filter((t) => t !== '')
      .join(' ');
    if (text) return text;
  }
  const label = el.getAttribute('aria-label')?.trim();
  if (label) return label;
  const labels = (el as HTMLInputElement).labels;
  if (labels && labels.length) {
    const text = Array.from(labels, textOf)
      .filter((t) => t !== '')
      .join(' ');
    if (text) return text;
  }
  const text = textOf(el);
  if (text) return text;
  return el.getAttribute('placeholder') || el.id || '';
}

function isDisabled(el: HTMLElement): boolean {
  return (
    (el as HTMLButtonElement).disabled === true ||
    el.getAttribute('aria-disabled') === 'true' ||
    el.closest('.ant-btn-loading') !== null
  );
}

function collectTips(): Tip<HTMLElement>[] {
  const scopes = Array.from(document.querySelectorAll(POPOVERS)).filter(isVisible);
  const scope = scopes.length ? scopes[scopes.length - 1]! : document.getElementById('root');
  if (!scope) return [];
  const elements = Array.from(scope.querySelectorAll<HTMLElement>(CANDIDATES)).filter(
    (el) => !el.closest('[data-keytip-ui]') && isVisible(el),
  );
  const labels = assignLabels(
    elements.map((el) => ({
      own: el.getAttribute('data-keytip'),
      nested: el.querySelector('[data-keytip]')?.getAttribute('data-keytip') ?? null,
      wrapper:
        el instanceof HTMLInputElement && el.type === 'checkbox'
          ? (el.closest('.ant-checkbox-wrapper, label')?.querySelector('[data-keytip]')?.getAttribute('data-keytip') ??
            el.closest('[data-keytip]')?.getAttribute('data-keytip') ??
            null)
          : null,
    })),
  );
  const viewport = { width: window.innerWidth, height: window.innerHeight };
  return elements.map((el, i) => {
    const pos = tipPosition(el.getBoundingClientRect(), viewport);
    return { key: labels[i]!, name: accessibleName(el), target: el, x: pos.x, y: pos.y, disabled: isDisabled(el) };
  });
}

function shortcutRecording(): boolean {
  if (document.querySelector('[data-shortcut-capture]')) return true;
  return Array.from(document.querySelectorAll('[role="dialog"]')).some(
    (d) => isVisible(d) && (d.textContent ?? '').includes('키 조합'),
  );
}

function act(el: HTMLElement): void {
  if (!el.isConnected || !isVisible(el) || isDisabled(el)) return;
  const focusable =
    el instanceof HTMLTextAreaElement ||
    el instanceof HTMLSelectElement ||
    (el instanceof HTMLInputElement && el.type !== 'checkbox' && el.type !== 'radio');
  if (focusable) el.focus();
  else el.click();
}

// The main window's key-tip layer: a Ctrl tap shows a label beside every
// visible control; typing a label clicks the control or focuses the field.
export function KeyTipOverlay() {
  const [, setVersion] = useState(0);
  const [machine] = useState(
    () => new KeyTipMachine<HTMLElement>({ collect: collectTips, blocked: shortcutRecording }, () => setVersion((v) => v + 1)),
  );

  useEffect(() => {
    const keydown = (e: KeyboardEvent) => {
      const d = machine.keyDown(e);
      if (d.kind === 'pass') return;
      e.preventDefault();
      e.stopImmediatePropagation();
      if (d.kind === 'act') act(d.tip.target);
    };
    const keyup = (e: KeyboardEvent) => machine.keyUp(e);
    const pointer = () => machine.pointerDown();
    const blur = () => machine.blur();
    const refresh = () => machine.refresh();
    const compStart = () => machine.compositionStart();
    const compEnd = () => machine.compositionEnd();
    window.addEventListener('keydown', keydown, true);
    window.addEventListener('keyup', keyup, true);
    window.addEventListener('pointerdown', pointer, true);
    window.addEventListener('blur', blur);
    window.addEventListener('resize', refresh);
    window.addEventListener('scroll', refresh, true);
    window.addEventListener('compositionstart', compStart, true);
    window.addEventListener('compositionend', compEnd, true);
    return () => {
      window.removeEventListener('keydown', keydown, true);
      window.removeEventListener('keyup', keyup, true);
      window.removeEventListener('pointerdown', pointer, true);
      window.removeEventListener('blur', blur);
      window.removeEventListener('resize', refresh);
      window.removeEventListener('scroll', refresh, true);
      window.removeEventListener('compositionstart', compStart, true);
      window.removeEventListener('compositionend', compEnd, true);
    };
  }, [machine]);

  if (!machine.open) return null;
  const shown = visibleTips(machine.tips, machine.prefix);
  return createPortal(
    <div className="keytips" data-keytip-ui="">
      {shown.map((t, i) => (
        <span
          key={`${t.key}-${i}`}
          className={t.disabled ? 'keytip disabled' : 'keytip'}
          style={{ left: t.x, top: t.y }}
          title={t.name + (t.disabled ? ' · 현재 사용 불가' : '')}
        >
          {tipLabelText(t.key)}
        </span>
      ))}
      <div className="keytip-help" role="status">
        {helpLine(machine.prefix)}
      </div>
    </div>,
    document.body,
  );
}
