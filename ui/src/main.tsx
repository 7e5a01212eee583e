import { createRoot } from 'react-dom/client';
import { Button } from 'antd';
import './styles.css';
createRoot(document.getElementById('root')!).render(<Button>hi</Button>);
