import type { StateSnapshot } from '../protocol';
import { documentSettings } from './settingsModel';

// The part of the snapshot the settings screens show. Selected as one small
// record so that the screen redraws only when one of these changes, never
// for a change of the document's lists.
export function selectSettingsState(s: StateSnapshot) {
  return {
    activity: s.activity,
    saveStatus: s.saveStatus,
    storagePath: s.storagePath,
    applied: documentSettings(s),
    modelOperation: s.modelOperation,
    downloadModel: s.downloadModel,
    downloadBytes: s.downloadBytes,
    models: s.models ?? [],
    credentialPresent: s.credentialPresent,
    stt: s.stt,
    micTest: s.micTest,
    microphone: s.microphone,
  };
}

export type SettingsState = ReturnType<typeof selectSettingsState>;
