import { memo, useMemo, useState } from 'react';
import { Button, Collapse, Descriptions, Input, Modal, Table, Typography } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import type { Command, HistoryEntry, StateSnapshot } from '../protocol';
import { useSnapshotSelector, useStore } from '../state/useSnapshot';
import { ConfirmAction } from '../common/ConfirmAction';
import {
  entryProgram,
  entrySlotWord,
  entryTargetText,
  entryText,
  entryTime,
  entryWindow,
  HISTORY_PAGE_SIZE,
  newestFirst,
  NO_RECORD,
  sameHistory,
} from './historyModel';

const DETAIL_SIZE = { minRows: 5, maxRows: 12 };

function selectHistory(s: StateSnapshot): HistoryEntry[] {
  return s.document.history ?? [];
}

function Literal({ text, empty }: { text: string | null; empty: string }) {
  return text === null || text === '' ? <>{empty}</> : <span className="literal">{text}</span>;
}

const Detail = memo(function Detail({ entry, onClose }: { entry: HistoryEntry; onClose: () => void }) {
  const t = entry.transcript;
  return (
    <Modal
      open
      width={760}
      title="받아쓰기 이력 상세"
      onCancel={onClose}
      footer={[
        <Button key="close" onClick={onClose}>
          닫기
        </Button>,
      ]}
    >
      <Descriptions
        column={1}
        size="small"
        items={[
          { key: 'time', label: '저장 시각', children: entryTime(entry.createdAt) },
          { key: 'status', label: '처리 결과', children: entry.status },
          { key: 'target', label: '입력 대상', children: entryTargetText(entry) },
          { key: 'program', label: '프로그램', children: <Literal text={entryProgram(entry)} empty={NO_RECORD} /> },
          { key: 'window', label: '창', children: entryWindow(entry) ?? NO_RECORD },
          { key: 'info', label: '입력 영역', children: <Literal text={entry.targetInfo} empty={NO_RECORD} /> },
        ]}
      />
      <h3>저장·입력 내용</h3>
      <Input.TextArea readOnly aria-label="저장·입력 내용" value={t.edited} autoSize={DETAIL_SIZE} />
      <Collapse
        size="small"
        className="history-versions"
        items={[
          {
            key: 'versions',
            label: '원문 · 보정안',
            children: (
              <>
                <h3>원문</h3>
                <Literal text={t.raw} empty="없음" />
                <h3>보정안</h3>
                <Literal text={t.correction} empty="없음" />
              </>
            ),
          },
        ]}
      />
    </Modal>
  );
});

// The history view: every saved edit and every delivery, newest first, with
// a detail dialog per entry and deletion of one entry or all.
export const HistoryScreen = memo(function HistoryScreen() {
  const { send } = useStore();
  const entries = useSnapshotSelector(selectHistory, sameHistory)!;
  const [detailId, setDetailId] = useState<number | null>(null);
  const [busy, setBusy] = useState(false);

  const rows = useMemo(() => newestFirst(entries), [entries]);
  // The dialog closes by itself when its entry disappears.
  const detail = detailId === null ? undefined : entries.find((e) => e.id === detailId);

  const run = async (command: Command) => {
    setBusy(true);
    try {
      await send(command);
    } finally {
      setBusy(false);
    }
  };

  const columns: ColumnsType<HistoryEntry> = [
    { title: '저장 시각', key: 'time', width: 155, render: (_, e) => entryTime(e.createdAt) },
    {
      title: '내용',
      key: 'text',
      render: (_, e) => (
        <Button type="link" className="history-text" onClick={() => setDetailId(e.id)}>
          <span>{entryText(e)}</span>
        </Button>
      ),
    },
    { title: '대상', key: 'target', width: 90, render: (_, e) => entrySlotWord(e) },
    { title: '처리 결과', key: 'status', width: 170, render: (_, e) => e.status },
    {
      title: '관리',
      key: 'manage',
      width: 70,
      render: (_, e) => (
        <ConfirmAction
          title="이 이력을 삭제할까요?"
          okText="삭제"
          cancelText="취소"
          disabled={busy}
          onConfirm={() => run({ op: 'deleteHistory', id: e.id })}
        >
          <Button size="small" danger disabled={busy}>
            삭제
          </Button>
        </ConfirmAction>
      ),
    },
  ];

  return (
    <section className="editor history-screen">
      <h1>
        받아쓰기 이력 <Typography.Text type="secondary">{`${entries.length}개`}</Typography.Text>
      </h1>
      <div className="editor-tools">
        <Typography.Text type="secondary">저장·입력 당시의 내용입니다. 슬롯을 재등록해도 이전 정보는 유지됩니다.</Typography.Text>
        <ConfirmAction
          title="받아쓰기 이력을 모두 삭제할까요?"
          description="현재 전사·작업·메모는 유지됩니다. 삭제한 이력은 앱에서 복원할 수 없습니다."
          okText="전체 삭제"
          cancelText="취소"
          disabled={entries.length === 0 || busy}
          onConfirm={() => run({ op: 'clearHistory' })}
        >
          <Button danger disabled={entries.length === 0 || busy}>
            일괄 초기화
          </Button>
        </ConfirmAction>
      </div>
      <Table<HistoryEntry>
        size="small"
        rowKey="id"
        columns={columns}
        dataSource={rows}
        pagination={{ pageSize: HISTORY_PAGE_SIZE, showSizeChanger: false }}
        scroll={{ x: 650 }}
        locale={{ emptyText: '아직 저장·입력 이력이 없습니다.' }}
      />
      {detail && <Detail entry={detail} onClose={() => setDetailId(null)} />}
    </section>
  );
});
