import { theme, type ThemeConfig } from 'antd';

export const FONT_FAMILY = 'Segoe UI Variable, Segoe UI, Malgun Gothic, system-ui, sans-serif';

// `reducedMotion`: the user asked for less motion. The library's motion is
// then off altogether: its pop-ups, dialogs and panels open and close at once
// instead of waiting for the end of an animation the stylesheet no longer
// runs.
export function themeConfig(dark: boolean, reducedMotion: boolean): ThemeConfig {
  return {
    algorithm: dark ? theme.darkAlgorithm : theme.defaultAlgorithm,
    token: {
      motion: !reducedMotion,
      colorPrimary: '#2457c5',
      colorText: dark ? '#e9edf5' : '#202b3e',
      colorTextSecondary: dark ? '#aeb9ca' : '#566277',
      fontFamily: FONT_FAMILY,
      fontSize: 14,
      borderRadius: 6,
      controlHeight: 36,
    },
  };
}
