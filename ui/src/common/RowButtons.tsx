import type { ComponentPropsWithRef, ReactNode } from 'react';

// Plain buttons for rows of long lists. A list may hold thousands of rows;
// the component library's buttons cost several milliseconds each to draw,
// these a few microseconds. The stylesheet gives them the library's look.

const ARROW_UP = 'M8 2.5 3 7.5l1 1 3.3-3.3V13.5h1.4V5.2L12 8.5l1-1z';
const ARROW_DOWN = 'M8 13.5 13 8.5l-1-1-3.3 3.3V2.5H7.3v8.3L4 7.5l-1 1z';

function Arrow({ path }: { path: string }) {
  return (
    <svg viewBox="0 0 16 16" width="1em" height="1em" fill="currentColor" aria-hidden="true">
      <path d={path} />
    </svg>
  );
}

export function RowSelectButton({
  disabled,
  onClick,
  children,
}: {
  disabled: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button type="button" className="row-select" disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

// Takes a ref and any further props, so that a pop-over can anchor itself
// to it and add its own handlers.
export function RowSmallButton({
  label,
  danger = false,
  icon,
  children,
  ...rest
}: {
  label?: string;
  danger?: boolean;
  icon?: 'up' | 'down';
  children?: ReactNode;
} & Omit<ComponentPropsWithRef<'button'>, 'children'>) {
  return (
    <button {...rest} type="button" className={danger ? 'row-small danger' : 'row-small'} aria-label={label} title={label}>
      {icon ? <Arrow path={icon === 'up' ? ARROW_UP : ARROW_DOWN} /> : children}
    </button>
  );
}
