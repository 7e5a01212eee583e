import { Empty } from 'antd';

// Stands in for the screens that come later (next tasks, notes, history,
// settings) so the frame and its routing are complete.
export function Placeholder({ title }: { title: string }) {
  return (
    <section className="placeholder">
      <h1>{title}</h1>
      <Empty description="이 화면은 다음 버전에서 제공됩니다." />
    </section>
  );
}
