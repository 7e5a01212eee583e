import { Select } from 'antd';
import type { Slot } from '../protocol';
import { isRegistered } from '../state/labels';

export interface SlotOption {
  value: number;
  label: string;
  disabled: boolean;
}

export function slotOptions(slots: Slot[] | undefined, optional: boolean): SlotOption[] {
  const options: SlotOption[] = optional ? [{ value: 0, label: '미배정', disabled: false }] : [];
  for (let n = 1; n <= 5; n++) {
    if (!slots) {
      options.push({ value: n, label: `슬롯 ${n}`, disabled: false });
      continue;
    }
    const slot = slots.find((s) => s.number === n);
    const registered = isRegistered(slot);
    options.push({
      value: n,
      label: `슬롯 ${n} · ${registered ? slot!.name : '미등록'}`,
      disabled: !registered,
    });
  }
  return options;
}

export function SlotSelect({
  value,
  onChange,
  optional = false,
  slots,
  disabled = false,
}: {
  value: number | null;
  onChange: (slot: number | null) => void;
  optional?: boolean;
  slots?: Slot[];
  disabled?: boolean;
}) {
  const options = slotOptions(slots, optional).map((o) => ({
    value: o.value,
    disabled: o.disabled,
    label: <span title={o.label}>{o.label}</span>,
  }));
  return (
    <Select
      className={slots ? 'registered-slot-select' : undefined}
      style={{ minWidth: 160 }}
      aria-label={optional ? '작업 배정 슬롯' : '입력할 슬롯'}
      value={value ?? 0}
      options={options}
      disabled={disabled}
      onChange={(v: number) => onChange(v === 0 ? null : v)}
      onKeyDown={(e) => {
        // Escape closes at most the list; an enclosing dialog stays open.
        if (e.key === 'Escape') e.stopPropagation();
      }}
    />
  );
}
