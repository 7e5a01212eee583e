import { theme, type ThemeConfig } from 'antd';

export const FONT_FAMILY = 'Segoe UI Variable, Segoe UI, Malgun Gothic, system-ui, sans-serif';

export function themeConfig(dark: boolean): ThemeConfig {
  return {
    algorithm: dark ? theme.darkAlgorithm : theme.defaultAlgorithm,
    token: {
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
