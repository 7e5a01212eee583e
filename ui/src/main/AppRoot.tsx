import { useEffect, useLayoutEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { ConfigProvider } from 'antd';
import { LoadingOutlined } from '../common/icons';
import koKR from 'antd/locale/ko_KR';
import { isDarkTheme } from '../state/labels';
import { DesktopStateStore } from '../state/store';
import { StoreContext } from '../state/useSnapshot';
import { QuickWidget } from '../widget/QuickWidget';
import { MainShell } from './MainShell';
import { themeConfig } from './theme';
import { useMediaQuery } from './useMediaQuery';

// A button's loading spinner is decoration like every other icon: without
// this the library's own names itself and the button reads "loading 변경 저장".
const BUTTON = { loadingIcon: <LoadingOutlined /> };

export function isWidgetAddress(search: string): boolean {
  return new URLSearchParams(search).has('overlay');
}

// The page's root in both windows: owns the one store, applies the theme and
// shows either the widget or the main window's shell.
export function AppRoot() {
  const [store] = useState(() => new DesktopStateStore());
  // Only the theme is read here; each view selects its own part of the state.
  const themeSetting = useSyncExternalStore(store.subscribe, () => store.getState()?.document.settings?.theme);
  const systemDark = useMediaQuery('(prefers-color-scheme: dark)');
  const reducedMotion = useMediaQuery('(prefers-reduced-motion: reduce)');
  const dark = isDarkTheme(themeSetting, systemDark);
  const widget = useMemo(() => isWidgetAddress(window.location.search), []);

  useEffect(() => store.start(), [store]);

  useLayoutEffect(() => {
    document.documentElement.dataset.theme = dark ? 'dark' : 'light';
  }, [dark]);

  const config = useMemo(() => themeConfig(dark, reducedMotion), [dark, reducedMotion]);
  // The click ripple is drawn outside this provider and so ignores its motion
  // setting; it is motion all the same.
  const wave = useMemo(() => ({ disabled: reducedMotion }), [reducedMotion]);
  return (
    <StoreContext.Provider value={store}>
      <ConfigProvider locale={koKR} theme={config} button={BUTTON} wave={wave}>
        {widget ? <QuickWidget /> : <MainShell />}
      </ConfigProvider>
    </StoreContext.Provider>
  );
}
