import type { ComponentType } from 'react';
import {
  AimOutlined as Aim,
  AudioOutlined as Audio,
  CheckCircleOutlined as CheckCircle,
  CloseCircleOutlined as CloseCircle,
  CloseOutlined as Close,
  CopyOutlined as Copy,
  DeleteOutlined as Delete,
  DisconnectOutlined as Disconnect,
  DownloadOutlined as Download,
  ExclamationCircleOutlined as ExclamationCircle,
  ExpandAltOutlined as ExpandAlt,
  FileTextOutlined as FileText,
  LoadingOutlined as Loading,
  MenuOutlined as Menu,
  MinusCircleOutlined as MinusCircle,
  MinusOutlined as Minus,
  OrderedListOutlined as OrderedList,
  PlusOutlined as Plus,
  PushpinOutlined as Pushpin,
  ReloadOutlined as Reload,
  SaveOutlined as Save,
  SendOutlined as Send,
  SettingOutlined as Setting,
  SoundOutlined as Sound,
  UndoOutlined as Undo,
} from '@ant-design/icons';
import type { AntdIconProps } from '@ant-design/icons/lib/components/AntdIcon';

// The page's icons are decoration: the text or the aria-label beside them
// names the control. The library's icons name themselves ("ordered-list",
// "audio") and would otherwise be read as part of every button's and tab's
// name, so each icon here is hidden from assistive technology.
type IconProps = Omit<AntdIconProps, 'ref'>;

function decorative(Icon: ComponentType<IconProps>): ComponentType<IconProps> {
  return function DecorativeIcon(props: IconProps) {
    return <Icon role={undefined} aria-label={undefined} aria-hidden="true" {...props} />;
  };
}

export const AimOutlined = decorative(Aim);
export const AudioOutlined = decorative(Audio);
export const CheckCircleOutlined = decorative(CheckCircle);
export const CloseCircleOutlined = decorative(CloseCircle);
export const CloseOutlined = decorative(Close);
export const CopyOutlined = decorative(Copy);
export const DeleteOutlined = decorative(Delete);
export const DisconnectOutlined = decorative(Disconnect);
export const DownloadOutlined = decorative(Download);
export const ExclamationCircleOutlined = decorative(ExclamationCircle);
export const ExpandAltOutlined = decorative(ExpandAlt);
export const FileTextOutlined = decorative(FileText);
export const LoadingOutlined = decorative(Loading);
export const MenuOutlined = decorative(Menu);
export const MinusCircleOutlined = decorative(MinusCircle);
export const MinusOutlined = decorative(Minus);
export const OrderedListOutlined = decorative(OrderedList);
export const PlusOutlined = decorative(Plus);
export const PushpinOutlined = decorative(Pushpin);
export const ReloadOutlined = decorative(Reload);
export const SaveOutlined = decorative(Save);
export const SendOutlined = decorative(Send);
export const SettingOutlined = decorative(Setting);
export const SoundOutlined = decorative(Sound);
export const UndoOutlined = decorative(Undo);

// The stop square of the record buttons (the library has no filled square).
export function StopIcon() {
  return (
    <span className="anticon" aria-hidden="true">
      <svg viewBox="0 0 16 16" width="1em" height="1em" fill="currentColor">
        <rect x="3" y="3" width="10" height="10" rx="1.5" />
      </svg>
    </span>
  );
}
