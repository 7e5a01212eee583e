import { memo } from 'react';
import { Button, Radio } from 'antd';
import type { Shortcut } from '../protocol';
import {
  inCategory,
  keyTextForUser,
  SHORTCUT_CATEGORIES,
  shortcutActionLabel,
  type ShortcutCategory,
} from './shortcutModel';

// The shortcut tab: the fourteen system-wide shortcuts by category. Edits go
// to the pending settings; the default restore is applied at once.
export const ShortcutPanel = memo(function ShortcutPanel({
  shortcuts,
  category,
  applying,
  onCategory,
  onEdit,
  onUnset,
  onReset,
}: {
  shortcuts: Shortcut[];
  category: ShortcutCategory;
  applying: boolean;
  onCategory: (c: ShortcutCategory) => void;
  onEdit: (s: Shortcut) => void;
  onUnset: (action: string) => void;
  onReset: () => void;
}) {
  const shown = shortcuts.filter((s) => inCategory(s.action, category));
  return (
    <div className="settings-panel">
      <h2>전역 단축키</h2>
      <p className="hint">
        수정을 누른 뒤 원하는 키 조합을 직접 누르세요. 해제와 변경은 설정 적용 후 반영됩니다. 충돌 시 기존 키를 유지합니다.
      </p>
      <Radio.Group
        aria-label="단축키 분류"
        optionType="button"
        value={category}
        onChange={(e) => onCategory(e.target.value as ShortcutCategory)}
        options={SHORTCUT_CATEGORIES}
      />
      <div className="shortcut-list">
        {shown.map((s) => {
          const label = shortcutActionLabel(s.action);
          return (
            <div className="shortcut-row" key={s.action}>
              <span>{label}</span>
              <kbd title={s.key}>{s.key === '' ? '해제됨' : keyTextForUser(s.key)}</kbd>
              <div className="shortcut-actions">
                <Button size="small" aria-label={`${label} 단축키 수정`} disabled={applying} onClick={() => onEdit(s)}>
                  수정
                </Button>
                <Button
                  size="small"
                  aria-label={`${label} 단축키 해제`}
                  disabled={applying || s.key === ''}
                  onClick={() => onUnset(s.action)}
                >
                  해제
                </Button>
              </div>
            </div>
          );
        })}
      </div>
      <Button onClick={onReset}>단축키 기본값 복원</Button>
    </div>
  );
});
