import { memo, useState } from 'react';
import { Button, Modal, Typography } from 'antd';
import { AimOutlined, DisconnectOutlined, ReloadOutlined } from '../common/icons';
import type { Health, Slot, StateSnapshot } from '../protocol';
import { errorText } from '../shell';
import type { Send } from '../state/store';
import { useSnapshotSelector, useStore } from '../state/useSnapshot';
import { HealthBadge } from './HealthBadge';

const GRAY: Health = { color: 'gray', reason: '', checkedAt: 0, scope: '' };

interface SlotCardProps {
  slot: Slot;
  health: Health;
  selected: boolean;
  registering: boolean;
  onSelect: (n: number) => void;
  onRegister: (n: number) => void;
  send: Send;
}

function SlotCardImpl({ slot, health, selected, registering, onSelect, onRegister, send }: SlotCardProps) {
  const n = slot.number;
  return (
    <section className={selected ? 'slot selected' : 'slot'}>
      <Button
        className="slot-name"
        block
        type={selected ? 'primary' : 'text'}
        data-keytip={String(n)}
        title={`슬롯 ${n} · ${slot.name}`}
        onClick={() => onSelect(n)}
      >
        <strong>{`슬롯 ${n}`}</strong>
        <span>{slot.name}</span>
      </Button>
      <HealthBadge health={health} label="대상" />
      <div className="slot-actions">
        <Button size="small" icon={<AimOutlined />} disabled={registering} onClick={() => onRegister(n)}>
          등록
        </Button>
        <Button
          size="small"
          icon={<ReloadOutlined />}
          aria-label={`슬롯 ${n} 다시 확인`}
          title={`슬롯 ${n} 다시 확인`}
          onClick={() => send({ op: 'checkTarget', slot: n }).catch(() => {})}
        />
        <Button
          size="small"
          icon={<DisconnectOutlined />}
          aria-label={`슬롯 ${n} 연결 해제`}
          title={`슬롯 ${n} 연결 해제`}
          onClick={() => send({ op: 'unbind', slot: n }).catch(() => {})}
        />
      </div>
    </section>
  );
}

// One row per slot, redrawn only when its own slot, status or selection changes.
const SlotCard = memo(SlotCardImpl, (a, b) => {
  const sa = a.slot;
  const sb = b.slot;
  return (
    a.selected === b.selected &&
    a.registering === b.registering &&
    a.onSelect === b.onSelect &&
    a.onRegister === b.onRegister &&
    a.send === b.send &&
    sa.number === sb.number &&
    sa.name === sb.name &&
    sa.bindingRevision === sb.bindingRevision &&
    (sa.locator === null) === (sb.locator === null) &&
    a.health.color === b.health.color &&
    a.health.reason === b.health.reason &&
    a.health.scope === b.health.scope &&
    a.health.checkedAt === b.health.checkedAt
  );
});

interface Result {
  slot: number;
  info: string;
  ok: boolean;
}

function selectSlots(s: StateSnapshot) {
  return { slots: s.document.slots ?? [], targets: s.targets ?? [] };
}

export function SlotSidebar({ selected, onSelect }: { selected: number; onSelect: (n: number) => void }) {
  const { send } = useStore();
  const state = useSnapshotSelector(selectSlots)!;
  const [guide, setGuide] = useState<number | null>(null);
  const [registering, setRegistering] = useState<number | null>(null);
  const [result, setResult] = useState<Result | null>(null);

  const register = async (n: number) => {
    if (registering !== null) return;
    setGuide(null);
    setResult(null);
    setRegistering(n);
    try {
      const reply = await send({ op: 'guidedCapture', slot: n });
      onSelect(n);
      setResult({ slot: n, info: reply.targets?.[n - 1]?.reason ?? '', ok: true });
    } catch (e) {
      setResult({ slot: n, info: errorText(e), ok: false });
    } finally {
      setRegistering(null);
    }
  };

  const slots = state.slots;
  return (
    <aside className="slots" aria-label="입력 대상 슬롯">
      <h2>입력 대상</h2>
      <Typography.Text type="secondary">입력칸마다 따로 등록합니다.</Typography.Text>
      {slots.map((slot) => (
        <SlotCard
          key={slot.number}
          slot={slot}
          health={state.targets?.[slot.number - 1] ?? GRAY}
          selected={slot.number === selected}
          registering={registering !== null}
          onSelect={onSelect}
          onRegister={setGuide}
          send={send}
        />
      ))}
      <p className="hint">
        {registering !== null
          ? `슬롯 ${registering} 등록 중 · 입력칸을 클릭하세요.`
          : '등록 안내를 확인하면 창이 최소화됩니다. 3초 안에 대상 입력칸을 클릭하세요.'}
      </p>
      <Modal
        open={guide !== null}
        title={`슬롯 ${guide ?? ''} 등록`}
        okText="확인 · 최소화"
        cancelText="취소"
        onOk={() => {
          if (guide !== null) void register(guide);
        }}
        onCancel={() => setGuide(null)}
      >
        <p>
          <strong>입력 영역에 커서를 위치하세요</strong>
        </p>
        <p>확인을 누르면 이 창이 최소화됩니다. 3초 안에 등록할 프로그램의 입력칸을 클릭해 입력 커서를 놓으세요.</p>
        <Typography.Paragraph type="secondary">
          3초 후 포커스된 입력 영역을 확인하고, 이 창으로 돌아와 수집한 정보를 표시합니다.
        </Typography.Paragraph>
      </Modal>
      <Modal
        open={result !== null}
        title={result?.ok ? `슬롯 ${result.slot} 등록 완료` : '입력 대상을 등록하지 못했습니다'}
        onCancel={() => setResult(null)}
        footer={[
          <Button
            key="again"
            onClick={() => {
              const n = result?.slot ?? null;
              setResult(null);
              setGuide(n);
            }}
          >
            다시 등록
          </Button>,
          <Button key="close" type="primary" onClick={() => setResult(null)}>
            닫기
          </Button>,
        ]}
      >
        <p className="literal">{result?.info}</p>
        {result?.ok && (
          <Typography.Paragraph type="secondary">
            위치는 입력 영역의 화면 좌표입니다. 입력 직전에 대상을 다시 확인하며, 대상 AI 서비스 연결이나 실제 입력 성공을
            의미하지 않습니다.
          </Typography.Paragraph>
        )}
      </Modal>
    </aside>
  );
}
