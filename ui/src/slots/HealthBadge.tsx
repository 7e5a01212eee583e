import { memo } from 'react';
import { Button, Popover, Typography } from 'antd';
import { CheckCircleOutlined, CloseCircleOutlined, ExclamationCircleOutlined, MinusCircleOutlined } from '../common/icons';
import type { Health } from '../protocol';
import { healthWord, timeOfDay } from '../state/labels';

const ICONS = {
  green: <CheckCircleOutlined />,
  yellow: <ExclamationCircleOutlined />,
  red: <CloseCircleOutlined />,
  gray: <MinusCircleOutlined />,
} as const;

function HealthBadgeImpl({ health, label }: { health: Health; label: string }) {
  const color = ICONS[health.color] ? health.color : 'gray';
  return (
    <Popover
      trigger="click"
      title={label}
      content={
        <div className="health-detail">
          <p>{health.reason}</p>
          <Typography.Text type="secondary">확인 범위: {health.scope}</Typography.Text>
          <p>마지막 확인: {timeOfDay(health.checkedAt)}</p>
        </div>
      }
    >
      <Button type="text" size="small" className={`health health-${color}`} icon={ICONS[color]}>
        {`${label} · ${healthWord(health)}`}
      </Button>
    </Popover>
  );
}

// Redrawn only when what it shows changes, not on every snapshot.
export const HealthBadge = memo(
  HealthBadgeImpl,
  (a, b) =>
    a.label === b.label &&
    a.health.color === b.health.color &&
    a.health.reason === b.health.reason &&
    a.health.scope === b.health.scope &&
    a.health.checkedAt === b.health.checkedAt,
);
