import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot, isWidgetAddress } from './main/AppRoot';
import './styles.css';

// The widget window loads the same page with "?overlay=1"; the stylesheet
// sizes it by this attribute.
document.documentElement.dataset.window = isWidgetAddress(window.location.search) ? 'widget' : 'main';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
