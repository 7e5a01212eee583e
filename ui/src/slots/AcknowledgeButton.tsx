import { useState } from 'react';
import { Button, Modal, Typography } from 'antd';
import type { Send } from '../state/store';
import { slotWord } from '../state/labels';

export function AcknowledgeButton({ slot, send, compact = false }: { slot: number; send: Send; compact?: boolean }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const word = slotWord(slot);
  const acknowledge = async () => {
    setBusy(true);
    try {
      await send({ op: 'acknowledge' });
      setOpen(false);
    } catch {
      // The store has shown the text; the dialog stays open to try again.
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Button type={compact ? 'default' : 'primary'} size={compact ? 'small' : 'middle'} onClick={() => setOpen(true)}>
        {`${word} 이전 입력 확인`}
      </Button>
      <Modal
        open={open}
        title="이전 입력 결과를 확인해 주세요"
        onCancel={() => {
          if (!busy) setOpen(false);
        }}
        footer={[
          <Button key="later" disabled={busy} onClick={() => setOpen(false)}>
            나중에 확인
          </Button>,
          <Button key="ok" type="primary" loading={busy} onClick={acknowledge}>
            대상에서 확인했음
          </Button>,
        ]}
      >
        <p>
          {`${word}에 보낸 이전 입력의 반영 여부가 확인되지 않아 새 입력을 보류하고 있습니다. 등록 상태가 만료되어 차단된 것은 아닙니다.`}
        </p>
        <p>
          해당 프로그램에서 글이 전부 들어갔는지, 일부만 들어갔는지 또는 들어가지 않았는지 확인하세요. 다시 등록한 경우에는
          이전에 사용한 창도 확인하세요.
        </p>
        <Typography.Paragraph type="secondary">
          확인 완료는 입력 차단만 해제합니다. 자동으로 다시 보내지 않으며 현재 편집 내용도 유지합니다. 일부만 들어갔다면
          중복되지 않도록 먼저 정리하세요.
        </Typography.Paragraph>
      </Modal>
    </>
  );
}
