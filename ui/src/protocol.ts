// The records the program sends to the page and the requests the page sends
// back. Member names and orders follow the program's JSON writer exactly; the
// page only reads these values and never writes a document itself.
//
// Unsigned 64-bit values (ids, revisions, sequence) arrive as JSON numbers.
// They stay far below 2^53 in any real document, so plain numbers are used.

export type HealthColor = 'green' | 'yellow' | 'red' | 'gray';

export interface Health {
  color: HealthColor;
  reason: string;
  checkedAt: number;
  scope: string;
}

export interface ModelEntry {
  id: string;
  bytes: number;
  sha256: string;
  installed: boolean;
}

export interface MicTestSnapshot {
  id: string | null;
  checkedAt: number;
  playId: number;
  phase: string;
  input: string;
  output: string;
  peak: number | null;
  sourceClipped: boolean;
  seconds: number | null;
  error: string;
}

export interface Transcript {
  raw: string;
  correction: string | null;
  edited: string;
  revision: number;
}

export interface Task {
  id: number;
  title: string;
  transcript: Transcript;
  slot: number | null;
  bindingRevision: number | null;
}

export interface Note {
  labels?: string[];
  id: number;
  title: string;
  body: string;
  tags: number[];
  revision: number;
}

export interface MicrophoneSettings {
  deviceId: string | null;
  deviceName: string;
  gainDb: number;
}

export interface CloudSettings {
  groqEnabled: boolean;
  azureEnabled: boolean;
  azureRegion: string;
}

export interface Rule {
  from: string;
  to: string;
}

export interface Shortcut {
  action: string;
  key: string;
}

export type ThemeSetting = 'system' | 'light' | 'dark';

export interface Settings {
  microphone: MicrophoneSettings;
  model: string;
  cloud: CloudSettings;
  correction: boolean;
  rules: Rule[];
  shortcuts: Shortcut[];
  theme: string;
}

export interface TargetLocator {
  program: string;
  window: string;
  automationId: string;
  name: string;
  className: string;
  kind: number;
}

export interface Slot {
  number: number;
  name: string;
  bindingRevision: number;
  locator: TargetLocator | null;
}

export interface Delivery {
  id: number;
  slot: number;
  textRevision: number;
  bindingRevision: number;
  status: string;
}

export interface HistoryEntry {
  id: number;
  createdAt: number;
  transcript: Transcript;
  target: Slot | null;
  targetInfo: string;
  status: string;
}

export interface Document {
  widgetPosition: [number, number] | null;
  alwaysOnTop: boolean;
  history: HistoryEntry[];
  schemaVersion: number;
  nextId: number;
  current: Transcript;
  tasks: Task[];
  notes: Note[];
  slots: Slot[];
  settings: Settings;
  delivery: Delivery | null;
}

export interface StateSnapshot {
  micTest: MicTestSnapshot;
  partialSeconds: number | null;
  widgetCollapsed: boolean;
  widget: boolean;
  widgetSlot: number;
  widgetStatus: string;
  widgetTarget: string;
  credentialPresent: [boolean, boolean];
  modelOperation: string | null;
  document: Document;
  sequence: number;
  activity: string;
  message: string;
  saveStatus: string;
  targets: Health[];
  microphone: Health;
  stt: Health;
  models: ModelEntry[];
  downloadBytes: number;
  downloadModel: string | null;
  storagePath: string;
  elapsedMs: number | null;
  dirtyDrafts: string[];
}

// Event payloads. Numbers that were not finite in the program arrive as null.
export interface WavePayload {
  peak: number | null;
  rms: number | null;
  seconds: number | null;
}

export interface MicMeterPayload extends WavePayload {
  id: string | null;
}

export interface MicrophoneList {
  default: string | null;
  devices: [string, string][];
}

// The requests, one alternative per operation, in the program's fixed order.
// Optional fields are written as null, never left out, so the program reads
// exactly what the page meant.
export type Command =
  | { op: 'recordNote'; id: number }
  | { op: 'widgetCollapse'; collapsed: boolean }
  | { op: 'saveWidgetPosition' }
  | { op: 'widget'; enabled: boolean }
  | { op: 'widgetTarget'; slot: number }
  | { op: 'widgetRecord' }
  | { op: 'deleteModel'; model: string }
  | { op: 'saveCredential'; provider: string; key: string }
  | { op: 'deleteCredential'; provider: string }
  | { op: 'deleteHistory'; id: number }
  | { op: 'clearHistory' }
  | { op: 'alwaysOnTop'; enabled: boolean }
  | { op: 'snapshot' }
  | { op: 'draft'; key: string; dirty: boolean }
  | { op: 'record'; prepared: boolean }
  | { op: 'stop' }
  | { op: 'cancel' }
  | { op: 'capture'; slot: number }
  | { op: 'guidedCapture'; slot: number }
  | { op: 'unbind'; slot: number }
  | { op: 'checkTarget'; slot: number }
  | { op: 'edit'; text: string; revision: number }
  | { op: 'restore' }
  | { op: 'correct' }
  | { op: 'deliver'; slot: number; taskId: number | null; revision: number }
  | { op: 'acknowledge' }
  | { op: 'saveTask'; title: string; slot: number | null }
  | { op: 'updateTask'; id: number; title: string; text: string; slot: number | null; revision: number }
  | { op: 'moveTask'; id: number; offset: number }
  | { op: 'deleteTask'; id: number }
  | {
      op: 'saveNote';
      // The one member that may be left out: a missing list reads as empty,
      // while null would be refused. A new empty note is sent without it.
      labels?: string[];
      id: number | null;
      title: string;
      body: string;
      tags: number[];
      revision: number;
    }
  | { op: 'deleteNote'; id: number }
  | { op: 'transcribePartial' }
  | { op: 'micStart'; id: string; microphone: Partial<MicrophoneSettings> }
  | { op: 'micEnd'; id: string }
  | { op: 'micPlay'; id: string; gain: number }
  | { op: 'micStop'; id: string; playId: number }
  | { op: 'micClear'; id: string | null }
  | { op: 'settings'; settings: Settings }
  | { op: 'shortcutCapture'; active: boolean }
  | { op: 'resetShortcuts' }
  | { op: 'download'; model: string }
  | { op: 'retrySave' }
  | { op: 'export' }
  | { op: 'show' };

export type CommandOp = Command['op'];

// Every operation name in the program's order; kept beside the union so a
// test can check that the two agree.
export const COMMAND_OPS = [
  'recordNote',
  'widgetCollapse',
  'saveWidgetPosition',
  'widget',
  'widgetTarget',
  'widgetRecord',
  'deleteModel',
  'saveCredential',
  'deleteCredential',
  'deleteHistory',
  'clearHistory',
  'alwaysOnTop',
  'snapshot',
  'draft',
  'record',
  'stop',
  'cancel',
  'capture',
  'guidedCapture',
  'unbind',
  'checkTarget',
  'edit',
  'restore',
  'correct',
  'deliver',
  'acknowledge',
  'saveTask',
  'updateTask',
  'moveTask',
  'deleteTask',
  'saveNote',
  'deleteNote',
  'transcribePartial',
  'micStart',
  'micEnd',
  'micPlay',
  'micStop',
  'micClear',
  'settings',
  'shortcutCapture',
  'resetShortcuts',
  'download',
  'retrySave',
  'export',
  'show',
] as const satisfies readonly CommandOp[];

// The operations the widget window may send; the program refuses the rest.
export const WIDGET_OPS = [
  'widgetCollapse',
  'widget',
  'widgetTarget',
  'widgetRecord',
  'snapshot',
  'stop',
  'cancel',
  'show',
] as const satisfies readonly CommandOp[];

export type WidgetCommand = Extract<Command, { op: (typeof WIDGET_OPS)[number] }>;

// Fails to compile when an operation of the union is missing from the list.
type MissingOps = Exclude<CommandOp, (typeof COMMAND_OPS)[number]>;
export const ALL_OPS_LISTED: [MissingOps] extends [never] ? true : never = true;

// The longest text the program stores in one field (a transcript, a task's
// text, a note's body), counted in UTF-16 code units as the editors count.
export const MAX_CHARS = 32000;
